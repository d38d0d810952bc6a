#include <velmora/browser_authority.h>

#include <velmora/base/set_once.h>
#include <velmora/base/strings.h>

#include <fmt/format.h>

#include <mutex>

namespace velmora::browser {

namespace {
base::SetOnce<nyapp::NativeControlPlaneAuthority>& authority_slot()
{
    static base::SetOnce<nyapp::NativeControlPlaneAuthority> slot;
    return slot;
}
}

std::expected<void, error::Error> install_native_control_authority(nyapp::NativeControlPlaneAuthority authority)
{
    if (!authority_slot().set(std::move(authority)))
        return std::unexpected(error::Error::internal("native browser control authority was already installed"));
    return {};
}

std::expected<std::reference_wrapper<nyapp::NativeControlPlaneAuthority const>, nyapp::NyAppError>
native_control_authority()
{
    auto const* authority = authority_slot().get();
    if (!authority)
        return std::unexpected(
            nyapp::NyAppError::unsupported_operation("native browser control authority is not initialized"));
    return std::cref(*authority);
}

}

namespace velmora::browser_menu {

bool is_web_url(std::string_view text)
{
    auto trimmed = base::trim(text);
    return trimmed.starts_with("http://") || trimmed.starts_with("https://");
}

}

namespace velmora::browser::page {

std::uint64_t fnv1a_64(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string page_script_version(std::string_view text) { return fmt::format("{:016x}", fnv1a_64(text)); }

PageScript build_page_script(std::string_view text)
{
    PageScript page { page_script_version(text), {} };
    page.script.reserve(text.size());
    for (;;) {
        auto at = text.find(VERSION_MARKER);
        page.script.append(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        page.script.append(page.version);
        text.remove_prefix(at + VERSION_MARKER.size());
    }
    return page;
}

namespace {
base::SetOnce<std::string>& source_slot()
{
    static base::SetOnce<std::string> slot;
    return slot;
}
}

bool install_page_script_source(std::string text) { return source_slot().set(std::move(text)); }

std::shared_ptr<PageScript const> page_script()
{
    static std::once_flag built;
    static std::shared_ptr<PageScript const> page;
    auto const* source = source_slot().get();
    if (!source)
        return nullptr;
    std::call_once(built, [&] { page = std::make_shared<PageScript const>(build_page_script(*source)); });
    return page;
}

}
