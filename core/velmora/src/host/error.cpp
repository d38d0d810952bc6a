/*
 * Builds the host's errors out of system error codes, failed tasks and platform errors, and
 * renders them as text. The factories store a kind and a bare message; to_string puts the prefix
 * for the kind in front, so a message built here should not repeat it.
 */
#include <velmora/host/error.h>

#include <velmora/platform/error.h>

#include <fmt/format.h>

namespace velmora::error {

Error Error::io(std::error_code code) { return { Kind::Io, code.message(), code }; }

Error Error::task_failed(std::string_view description)
{
    return internal(fmt::format("task failed: {}", description));
}

Error Error::from(platform::PlatformError const& error)
{
    using K = platform::PlatformError::Kind;
    switch (error.kind()) {
    case K::Platform:
        return platform(error.text());
    case K::NotSupported:
    case K::InvalidParameter:
        return invalid_request(error.text());
    case K::AssetNotFound:
        return not_found(error.text());
    case K::BusinessError:
        // Keeps the code alone, not the error's text: code 7 is stored as "business error: code 7"
        // and printed as "platform error: business error: code 7".
        return platform(fmt::format("business error: code {}", error.code()));
    case K::CallbackDropped:
        return internal("platform callback dropped");
    case K::PageChromePresenterNotMounted:
        return platform("page chrome presenter not mounted");
    }
    return internal(error.to_string());
}

std::string Error::to_string() const
{
    switch (m_kind) {
    case Kind::InvalidRequest:
        return fmt::format("invalid request: {}", m_text);
    case Kind::PermissionDenied:
        return fmt::format("permission denied: {}", m_text);
    case Kind::NotFound:
        return fmt::format("not found: {}", m_text);
    case Kind::Io:
        return fmt::format("I/O error: {}", m_text);
    case Kind::Platform:
        return fmt::format("platform error: {}", m_text);
    case Kind::Internal:
        return fmt::format("internal error: {}", m_text);
    }
    // Reached by a kind outside the cases above, which prints as an empty string.
    return {};
}

}
