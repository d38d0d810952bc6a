/*
 * Turns a platform error into one line of text chosen by its kind: most carry the stored text, a
 * business error its code, and the last two a fixed phrase.
 */
#include <velmora/platform/error.h>

#include <fmt/format.h>

namespace velmora::platform {

std::string PlatformError::to_string() const
{
    switch (m_kind) {
    case Kind::Platform:
        return fmt::format("Platform error: {}", m_text);
    case Kind::NotSupported:
        return fmt::format("Not supported: {}", m_text);
    case Kind::AssetNotFound:
        return fmt::format("Asset not found: {}", m_text);
    case Kind::InvalidParameter:
        return fmt::format("Invalid parameter: {}", m_text);
    case Kind::BusinessError:
        return fmt::format("Business error: code {}", m_code);
    case Kind::CallbackDropped:
        return "Callback dropped";
    case Kind::PageChromePresenterNotMounted:
        return "Page chrome presenter not mounted";
    }
    // Reached only when m_kind holds none of the listed values.
    return {};
}

}
