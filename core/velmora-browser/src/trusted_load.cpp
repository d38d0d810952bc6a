#include <velmora/browser/trusted_load.h>

#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/webview/session.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

namespace velmora::browser {

namespace {
// The browser's own pages speak the host's display language, as every page document does.
std::string display_language()
{
    auto const& hooks = nyapp::nyapp_host_hooks();
    return hooks.display_language ? hooks.display_language() : std::string();
}
}

std::expected<void, BrowserError> load_trusted_internal_document(std::shared_ptr<webview::WebView> const& webview,
    BrowserDocumentSessions& sessions, std::uint64_t session, std::uint64_t generation, std::string const& url,
    InternalPageTarget const& target, std::string const& page_html, TrustedDocumentPage const& page)
{
    auto reservation = webview::TrustedDataLoadReservation::reserve(webview);
    if (!reservation)
        return std::unexpected(BrowserError::web_view(reservation.error().message()));
    auto intent = *reservation->intent();
    if (!sessions.host_authority().validate())
        return std::unexpected(BrowserError::runtime(
            "failed to prepare trusted browser document: secure random generation for control document bootstrap failed"));
    auto authority = DocumentAuthority::generate();
    if (!authority)
        return std::unexpected(
            BrowserError::runtime(fmt::format("failed to prepare trusted browser document: {}", authority.error())));
    auto view = webview->native_id();
    DocumentMaterial replaced;
    {
        auto held = sessions.lock();
        replaced = sessions.registry(held).reserve(view, target, *authority, session, generation, intent);
    }
    if (replaced && page.revoke)
        page.revoke(replaced);

    auto undo = [&](BrowserError error) -> std::expected<void, BrowserError> {
        bool revoked = false;
        {
            auto held = sessions.lock();
            revoked = sessions.registry(held).revoke_if_matches(view, session, generation, intent);
        }
        if (revoked && page.detach && (!page.still_current || page.still_current(webview)))
            page.detach();
        return std::unexpected(std::move(error));
    };

    auto binding = (*authority)->control()->v3_inbound_binding();
    auto html = nyapp::inject_content_security_policy(page_html);
    auto configured = nyapp::inject_bridge_config_with_bootstrap(html, page.bridge_nonce,
        nyapp::ControlBinding { binding.session_id(), binding.secret() }, std::nullopt,
        nyapp::PageEnvironment::current(display_language(), nyapp::HostClass::Desktop));
    if (!configured)
        return undo(BrowserError::app(std::move(configured).error()));
    if (page.still_current && !page.still_current(webview))
        return undo(
            BrowserError::resource_not_found("browser webview was replaced before the internal page could bind"));
    if (page.attach)
        page.attach(webview);
    auto loaded = reservation->load(*configured, url);
    if (!loaded) {
        if (loaded.error().kind() == webview::WebViewError::Kind::Unsupported) {
            {
                auto held = sessions.lock();
                sessions.registry(held).revoke_if_matches(view, session, generation, intent);
            }
            if (auto plain = webview->load_url(url); !plain)
                return std::unexpected(BrowserError::web_view(plain.error().message()));
            return {};
        }
        return undo(BrowserError::web_view(loaded.error().message()));
    }
    return {};
}

}
