#pragma once

#include <string_view>

namespace velmora::webview {

// The script files end in a newline as text files do; what goes to the page is the script
// without it, so the bytes sent stay those of the script itself.
inline std::string_view script_text(char const* file)
{
    std::string_view text(file);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return text;
}

}
