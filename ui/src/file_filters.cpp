/*
 * Turns platform file filters into chooser filters whose glob patterns accept an extension in
 * either letter case, so that png becomes *.[pP][nN][gG] and 7z becomes *.7[zZ].
 */
#include <velmora/ui/file_dialogs.h>

#include <velmora/platform/file_service.h>

#include <cctype>

namespace velmora::ui {

std::vector<ChooserFilter> chooser_filters(std::vector<platform::FileFilter> const& filters)
{
    std::vector<ChooserFilter> out;
    for (auto const& filter : filters) {
        // A filter without extensions is dropped, so positions in the result need not match those
        // in the input.
        if (filter.extensions.empty())
            continue;
        ChooserFilter chooser { filter.name.empty() ? "Files" : filter.name, {} };
        for (auto const& extension : filter.extensions) {
            std::string pattern = "*.";
            // Read as unsigned char because isalpha, tolower and toupper are undefined for the
            // negative values that a signed char gives bytes above 127.
            for (unsigned char c : extension) {
                if (std::isalpha(c)) {
                    pattern += '[';
                    pattern += static_cast<char>(std::tolower(c));
                    pattern += static_cast<char>(std::toupper(c));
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
