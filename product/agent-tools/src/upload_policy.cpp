/*
 * Decides whether a file may go to a page's file input, and installs that decision as the
 * browser's policy. A path passes only as a regular file under the home folder with no hidden
 * component below it and no app-data folder directly below it. The result is the reason for
 * refusal, or nullopt when the file is allowed.
 */
#include <brevon/agent_tools/upload_policy.h>

#include <velmora/base/text/strings.h>
#include <velmora/browser/page.h>
#include <velmora/log/plain.h>

#include <cstdlib>

namespace brevon::agent_tools {

namespace fs = std::filesystem;

namespace {

// Follows symbolic links and removes dot segments, so a link inside the home folder is judged by
// where it points. A missing path gives nullopt.
std::optional<fs::path> resolved(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical;
}

}

std::optional<std::string_view> upload_refusal(std::string_view path, std::optional<fs::path> const& home)
{
    if (path.empty() || path.front() != '/')
        return "not an absolute path";
    auto file = resolved(fs::path(path));
    if (!file)
        return "no such file";
    std::error_code error;
    if (!fs::is_regular_file(*file, error) || error)
        return "not a file";
    auto folder = home ? resolved(*home) : std::nullopt;
    if (!folder)
        return "the home folder is unknown";

    // Whole components are compared, so /home/ann2 is not inside /home/ann.
    auto inside = file->begin();
    for (auto part = folder->begin(); part != folder->end(); ++part, ++inside) {
        if (part->empty())
            continue;
        if (inside == file->end() || *inside != *part)
            return "outside the home folder";
    }
    if (inside == file->end())
        return "outside the home folder";
    auto const first = inside->string();
    // Only the component directly below home is compared: with home /home/ann, /home/ann/Library/x
    // is refused here but /home/ann/docs/Library/x is not.
    if (first == "Library" || first == "AppData")
        return "in an app-data folder";
    for (; inside != file->end(); ++inside) {
        if (velmora::base::utf8_lossy(inside->string()).starts_with('.'))
            return "in a hidden folder or a hidden file";
    }
    return std::nullopt;
}

std::optional<fs::path> home_dir()
{
    char const* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    return fs::path(home);
}

bool restrict_uploads()
{
    // HOME is read again at each check, and an unset or empty one refuses every upload.
    bool const installed = velmora::browser::page::set_input_file_policy(
        [](fs::path const& path) { return !upload_refusal(path.string(), home_dir()); });
    if (!installed)
        VELMORA_LOG_WARN("brevon_agent_bridge", "an upload policy was already installed; Brevon's was not");
    return installed;
}

}
