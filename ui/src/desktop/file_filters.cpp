/*
 * Prepares file filters for a chooser and turns chosen paths into the answers a page receives.
 * Filter extensions become glob patterns that ignore the case of ASCII letters. Chosen paths pass
 * through media type detection, and those without a type are dropped. The result of a choice is a
 * first answer with the entries or an error code, followed by a closing one.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/file_dialogs.h>

#include <velmora/platform/file_service.h>

#include <nlohmann/json.hpp>

#include <cctype>

namespace velmora::ui {

std::vector<ChooserFilter> chooser_filters(std::vector<platform::FileFilter> const& filters)
{
    std::vector<ChooserFilter> out;
    for (auto const& filter : filters) {
        // Such a filter would reach the chooser without a single pattern, so it is left out.
        if (filter.extensions.empty())
            continue;
        ChooserFilter chooser { filter.name.empty() ? "Files" : filter.name, {} };
        for (auto const& extension : filter.extensions) {
            std::string pattern = "*.";
            for (unsigned char c : extension) {
                // Each letter becomes a set of both its cases: "Mp4" gives "*.[mM][pP]4".
                if (std::isalpha(c)) {
                    pattern += '[';
                    pattern += base::to_ascii_lower(static_cast<char>(c));
                    pattern += base::to_ascii_upper(static_cast<char>(c));
                    pattern += ']';
                } else if (c == '*' || c == '?' || c == '[' || c == ']') {
                    // Characters that would act as wildcards match only themselves.
                    pattern += '[';
                    pattern += static_cast<char>(c);
                    pattern += ']';
                } else {
                    pattern += static_cast<char>(c);
                }
            }
            chooser.patterns.push_back(std::move(pattern));
        }
        out.push_back(std::move(chooser));
    }
    return out;
}

}

namespace velmora::ui {

std::optional<std::string> detect_media_type(std::string const& path, std::string const& mode, MediaTypeOf const& type_of)
{
    // These two modes settle the type for each path, so the extension is not looked at.
    if (mode == "image" || mode == "video")
        return mode;
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
    // "/a/.png" has "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string extension = base::to_ascii_lower(path.substr(dot + 1));
    if (extension.empty())
        return std::nullopt;
    return type_of(extension);
}

std::vector<std::pair<bool, std::string>> media_answers(
    bool confirmed, std::vector<std::string> const& chosen, std::string const& mode, MediaTypeOf const& type_of)
{
    std::pair<bool, std::string> const done { true, R"({"done":true})" };
    if (!confirmed)
        return { { false, "2000" }, done };
    nlohmann::json entries = nlohmann::json::array();
    for (auto const& path : chosen) {
        // Only absolute paths are reported; others are skipped without an error.
        if (path.empty() || path.front() != '/')
            continue;
        if (auto type = detect_media_type(path, mode, type_of))
            entries.push_back({ { "uri", path }, { "fileType", *type }, { "isOriginal", true } });
    }
    if (entries.empty())
        return { { false, "1000" }, done };
    // dump() throws on a string that is not valid UTF-8, which a file path may be. One such path
    // turns the whole choice into the error answer.
    try {
        return { { true, entries.dump() }, done };
    } catch (nlohmann::json::exception const&) {
        return { { false, "1000" }, done };
    }
}

}
