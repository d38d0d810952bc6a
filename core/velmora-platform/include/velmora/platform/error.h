#pragma once

// The error of every platform operation.

#include <cstdint>
#include <string>

namespace velmora::platform {

// The error of every platform operation. Converters elsewhere key on the kind; the display
// text is fixed per kind.
class PlatformError {
public:
    enum class Kind : std::uint8_t {
        Platform,
        NotSupported,
        AssetNotFound,
        InvalidParameter,
        BusinessError,
        CallbackDropped,
        PageChromePresenterNotMounted,
    };

    static PlatformError platform(std::string text) { return { Kind::Platform, std::move(text) }; }
    static PlatformError not_supported(std::string text) { return { Kind::NotSupported, std::move(text) }; }
    static PlatformError asset_not_found(std::string text) { return { Kind::AssetNotFound, std::move(text) }; }
    static PlatformError invalid_parameter(std::string text) { return { Kind::InvalidParameter, std::move(text) }; }
    static PlatformError business(std::uint32_t code) { return { Kind::BusinessError, {}, code }; }
    static PlatformError callback_dropped() { return { Kind::CallbackDropped, {} }; }
    static PlatformError page_chrome_presenter_not_mounted() { return { Kind::PageChromePresenterNotMounted, {} }; }

    Kind kind() const { return m_kind; }
    // The carried text (empty for the kinds that carry none).
    std::string const& text() const { return m_text; }
    // The business code (0 unless the kind is BusinessError).
    std::uint32_t code() const { return m_code; }

    // "Platform error: {}", "Not supported: {}", ..., "Callback dropped".
    std::string to_string() const;

    bool operator==(PlatformError const&) const = default;

private:
    PlatformError(Kind kind, std::string text, std::uint32_t code = 0)
        : m_kind(kind)
        , m_text(std::move(text))
        , m_code(code)
    {
    }

    Kind m_kind;
    std::string m_text;
    std::uint32_t m_code;
};

}
