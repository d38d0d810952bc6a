#include <velmora/base/text/strings.h>
#include <velmora/nyapp/package/icon_reference.h>

namespace velmora::nyapp {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A URL scheme: a letter, then letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text)
{
    if (text.empty() || !is_ascii_letter(text.front()))
        return false;
    for (char c : text)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

}

bool is_declared_icon_reference(std::string_view text)
{
    text = base::trim(text);
    // Blank text names no file; as a path it would stand for the package root itself.
    if (text.empty())
        return false;
    if (text.starts_with("ny://"))
        return true;
    if (auto const colon = text.find(':'); colon != std::string_view::npos && is_scheme(text.substr(0, colon)))
        return false;
    if (text.starts_with('/'))
        return false;
    // Every component must stay inside the package: plain names and "." only.
    while (!text.empty()) {
        auto const slash = text.find('/');
        auto const component = text.substr(0, slash);
        if (component == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        text.remove_prefix(slash + 1);
    }
    return true;
}

}
