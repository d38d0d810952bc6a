/*
 * Turns a directory reference into a canonical path that exists, or into a cwd_invalid error.
 * resolve trims the text, picks a grant lookup or an absolute path by its prefix, then checks the
 * result against the file system. default_workspace creates its folder under home and passes it
 * through resolve, so both hand back the same form of path.
 */
#include "js/directory.h"

#include <brevon/agent_bridge/locate.h>

#include <fmt/format.h>

namespace brevon::agent_bridge::directory {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text)
{
    auto const space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

}

std::expected<std::string, AgentError> resolve(std::string_view given, GrantResolver const& grants)
{
    auto const invalid = [](std::string text) { return std::unexpected(AgentError::cwd_invalid(std::move(text))); };
    auto const reference = trim(given);
    if (reference.empty())
        return invalid("empty directory reference");
    // The operating system reads a path up to its first NUL, so the text checked here and the
    // folder opened could differ.
    if (reference.find('\0') != std::string_view::npos)
        return invalid("directory reference contains NUL");
    fs::path path;
    if (reference.starts_with("ny://")) {
        auto granted = grants ? grants(reference) : std::unexpected(std::string("not a grant"));
        if (!granted)
            return invalid(fmt::format("{} is not an accessible directory: {}", reference, granted.error()));
        path = *granted;
    } else if (reference.starts_with('/')) {
        path = std::string(reference);
    } else {
        return invalid(fmt::format("{} is neither an ny:// directory grant nor an absolute path", reference));
    }
    std::error_code error;
    // canonical needs an existing path and resolves links and dot segments: /srv/a/../b gives
    // /srv/b when no part is a link.
    auto const canonical = fs::canonical(path, error);
    if (error)
        return invalid(fmt::format("{} does not exist: {}", locate::display(path), error.message()));
    if (!fs::is_directory(canonical, error))
        return invalid(fmt::format("{} is not a directory", locate::display(canonical)));
    return locate::strip_verbatim(locate::display(canonical));
}

std::expected<std::string, AgentError> default_workspace(std::optional<fs::path> const& home)
{
    if (!home)
        return std::unexpected(AgentError::cwd_invalid("no home directory"));
    auto const path = *home / "Brevon" / "Agent";
    // A relative HOME is refused by the resolution below, before anything is created.
    if (home->is_absolute()) {
        std::error_code error;
        fs::create_directories(path, error);
        if (error)
            return std::unexpected(AgentError::cwd_invalid(fmt::format("cannot create {}: {}", locate::display(path), error.message())));
    }
    return resolve(locate::display(path), nullptr);
}

}
