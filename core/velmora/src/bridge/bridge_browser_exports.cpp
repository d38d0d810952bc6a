/*
 * Exposes the browser to the bridge as free functions: opening, closing and listing tabs, docking
 * one in the side panel, starting and watching downloads, building a tab's menu and reading typed
 * address text. A typical call checks its text arguments first, then does its work inside guarded,
 * which is handed a fallback result, and flattens the browser layer's expected value to an
 * optional, a bool or an empty string. Tab records belong to the browser layer and are read or
 * changed in place only while lock_state is held. The state kept here is the bookmark hooks,
 * behind their own mutex, and the pending flag of the download watcher.
 */
#include <velmora/bridge/browser_exports.h>

#include "bridge_guard.h"
#include "bridge_surface_records.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/authority.h>
#include <velmora/browser/downloads.h>
#include <velmora/browser/hooks.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/types.h>
#include <velmora/browser/webview.h>
#include <velmora/browser_shell/address_bar.h>
#include <velmora/bridge/hooks.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/platform.h>
#include <velmora/service/favicon.h>
#include <velmora/shell/surface_menu.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/open_surface.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/app_context/access.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/webview.h>
#include <velmora/host/browser_authority.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

namespace velmora::bridge {

namespace {

constexpr std::string_view EXPORT_TARGET = "velmora::apple";

using OpenResult = std::expected<std::string, browser::BrowserError>;

// Turns an open result into the optional the bridge hands out. The error text goes to the log and
// nowhere else, so a caller sees nullopt without a reason; name is used only to tell the log lines
// apart.
std::optional<std::string> opened(std::string_view name, OpenResult result)
{
    if (!result) {
        VELMORA_LOG_ERROR(EXPORT_TARGET, "{} failed: {}", name, result.error().to_string());
        return std::nullopt;
    }
    // The result was taken by value, so its string can be moved out instead of copied.
    return std::move(*result);
}

// Internal pages open only for a caller holding the live native authority.
std::expected<void, browser::BrowserError> require_authority()
{
    // VELMORA_TRY leaves with the error when there is no authority. The local keeps hold of the
    // authority while the pointer from get() is being checked.
    auto authority = VELMORA_TRY(browser::native_control_authority());
    return browser::require_native_control_authority(authority.get());
}

// Blank means empty after trimming, but text that passes is returned untrimmed: "   " gives
// nullopt, while " Home " keeps both of its spaces.
std::optional<std::string> non_blank(std::string_view text)
{
    if (base::trim(text).empty())
        return std::nullopt;
    return std::string(text);
}

// Where an aside docked at the side panel's edge sits.
surface::SurfacePosition side_panel_position(surface::SurfaceEdge edge)
{
    // There is no default label, so a compiler can warn when an edge is added and not handled.
    // Right, and a value outside the enumerators, fall through to the return at the end.
    switch (edge) {
    case surface::SurfaceEdge::Left:
        return surface::SurfacePosition::Left;
    case surface::SurfaceEdge::Top:
        return surface::SurfacePosition::Top;
    case surface::SurfaceEdge::Bottom:
        return surface::SurfacePosition::Bottom;
    case surface::SurfaceEdge::Right:
        break;
    }
    return surface::SurfacePosition::Right;
}

// The bookmark store of this build, for the pin state of a tab's page and the refresh of
// bookmark icons; without one no page is pinned and nothing listens.
std::mutex& bookmark_hooks_mutex()
{
    // A static inside the function is built on first use, and thread-safely, so the hooks can be
    // installed or read during start-up regardless of the order in which globals are initialised.
    static std::mutex s_mutex;
    return s_mutex;
}
BrowserBookmarkHooks& bookmark_hooks()
{
    // The reference is to shared state: hold bookmark_hooks_mutex for as long as it is used, as
    // the two readers below and install_browser_bookmark_hooks do.
    static BrowserBookmarkHooks s_hooks;
    return s_hooks;
}

bool pinned_bookmark_url(std::string const& url)
{
    // The hook is copied under the lock and called after the lock is released. The mutex is not
    // recursive, so a hook that installed new hooks while it was held would deadlock. The price is
    // that a hook just replaced may still run once more.
    std::function<bool(std::string const&)> pinned;
    {
        std::lock_guard lock(bookmark_hooks_mutex());
        pinned = bookmark_hooks().is_pinned_page;
    }
    // Calling an empty std::function throws, so an uninstalled hook is tested for first and counts
    // as "not pinned".
    return pinned && pinned(url);
}

void notify_bookmarks_changed()
{
    // Copied out and called unlocked for the same reason as in pinned_bookmark_url; with no hook
    // installed this does nothing.
    std::function<void()> changed;
    {
        std::lock_guard lock(bookmark_hooks_mutex());
        changed = bookmark_hooks().bookmarks_changed;
    }
    if (changed)
        changed();
}

}

std::optional<std::string> open_browser_tab(std::string_view owner_app_id, std::uint64_t session_id, std::string_view url)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, url);
    // The nullopt given to guarded is the same answer opened gives for an ordinary error, so a
    // caller has one failure value to handle.
    return guarded<std::optional<std::string>>("open_browser_tab", std::nullopt, [&] {
        return opened("open_browser_tab",
            browser::open_for_app(std::string(owner_app_id), session_id, std::string(url), std::nullopt));
    });
}

std::optional<std::string> open_browser_tab_with_id(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, std::string_view requested_tab_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, url, requested_tab_id);
    return guarded<std::optional<std::string>>("open_browser_tab_with_id", std::nullopt, [&] {
        // The requested id is passed on as a set optional even when its text is empty, which is
        // not the same as the nullopt passed by open_browser_tab.
        return opened("open_browser_tab_with_id", browser::open_for_app(std::string(owner_app_id), session_id,
                                                      std::string(url), std::string(requested_tab_id)));
    });
}

std::optional<std::string> open_aside_browser_tab(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, url);
    return guarded<std::optional<std::string>>("open_aside_browser_tab", std::nullopt, [&] {
        // The work sits in its own lambda because VELMORA_TRY_VOID returns from the function
        // around it. Here that puts the error into result, where opened can log it. The openers
        // below use the same shape.
        auto result = [&]() -> OpenResult {
            // This has to come before the open: the next call is the internal opener, and this
            // check is what turns away trusted control URLs on this path.
            VELMORA_TRY_VOID(browser::reject_trusted_control_url(url));
            return browser::open_internal_browser_tab_for_owner(
                std::string(owner_app_id), session_id, std::string(url), std::nullopt, { .aside = true });
        }();
        return opened("open_aside_browser_tab", std::move(result));
    });
}

std::optional<std::string> open_standalone_browser_tab(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, bool ephemeral_web_data, bool url_callback)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, url);
    return guarded<std::optional<std::string>>("open_standalone_browser_tab", std::nullopt, [&] {
        auto result = [&]() -> OpenResult {
            VELMORA_TRY_VOID(browser::reject_trusted_control_url(url));
            // These flags matter later. A standalone tab is left out of browser_tab_ids and
            // browser_current_tab_id, and a tab marked ephemeral or url_callback is refused by
            // move_browser_tab_to_side_panel.
            return browser::open_internal_browser_tab_for_owner(std::string(owner_app_id), session_id, std::string(url),
                std::nullopt, { .standalone = true, .ephemeral = ephemeral_web_data, .url_callback = url_callback });
        }();
        return opened("open_standalone_browser_tab", std::move(result));
    });
}

std::optional<std::string> open_trusted_browser_tab_with_id(std::string_view owner_app_id, std::uint64_t session_id,
    std::string_view url, std::string_view requested_tab_id)
{
    VELMORA_BRIDGE_TEXT(owner_app_id, url, requested_tab_id);
    return guarded<std::optional<std::string>>("open_trusted_browser_tab_with_id", std::nullopt, [&] {
        auto result = [&]() -> OpenResult {
            // Here the caller is checked and not the URL: once the authority holds, the URL goes
            // to the internal opener without the reject_trusted_control_url step used above.
            VELMORA_TRY_VOID(require_authority());
            return browser::open_internal_browser_tab_for_owner(
                std::string(owner_app_id), session_id, std::string(url), std::string(requested_tab_id), {});
        }();
        return opened("open_trusted_browser_tab_with_id", std::move(result));
    });
}

std::optional<std::string> open_unowned_browser_tab(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<std::optional<std::string>>("open_unowned_browser_tab", std::nullopt, [&] {
        auto result = [&]() -> OpenResult {
            // The scheme picks the route. The internal scheme needs the authority and uses the
            // internal opener; any other URL goes through the ordinary browser::open, with no
            // authority asked for.
            if (browser::extract_url_scheme(url) == browser::VELMORA_SCHEME) {
                VELMORA_TRY_VOID(require_authority());
                return browser::open_internal_browser_tab(std::string(url), std::nullopt);
            }
            return browser::open(std::string(url), std::nullopt);
        }();
        return opened("open_unowned_browser_tab", std::move(result));
    });
}

bool browser_tab_navigate(std::string_view tab_id, std::string_view url)
{
    VELMORA_BRIDGE_TEXT(tab_id, url);
    // The same browser::open that open_unowned_browser_tab calls without an id; passing the id
    // aims it at that tab. A failure is returned as false and is not logged here.
    return guarded<bool>("browser_tab_navigate", false,
        [&] { return browser::open(std::string(url), std::string(tab_id)).has_value(); });
}

bool browser_tab_show_own_page(std::string_view tab_id, std::string_view url)
{
    VELMORA_BRIDGE_TEXT(tab_id, url);
    // The internal opener is reached only with the internal scheme; any other URL, including one
    // without a scheme, is answered with false before guarded is entered.
    if (browser::extract_url_scheme(url) != browser::VELMORA_SCHEME)
        return false;
    return guarded<bool>("browser_tab_show_own_page", false,
        [&] { return browser::open_internal_browser_tab(std::string(url), std::string(tab_id)).has_value(); });
}

bool browser_tab_close(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>("browser_tab_close", false, [&] { return browser::close(std::string(tab_id)).has_value(); });
}

std::string browser_reopen_closed_tab()
{
    return guarded<std::string>("browser_reopen_closed_tab", std::string(), [] {
        auto reopened = browser::reopen_closed(std::nullopt);
        // An error becomes an empty string and is not logged, so a caller must test for empty
        // before using the id.
        return reopened ? *reopened : std::string();
    });
}

void browser_tab_activate(std::string_view tab_id)
{
    // The function returns nothing, so void() stands in as the value to leave with.
    VELMORA_BRIDGE_TEXT_OR(void(), tab_id);
    // guarded is given a bool to return although this function has no result; the value is
    // dropped.
    guarded<bool>("browser_tab_activate", false, [&] {
        auto id = browser::normalize_runtime_tab_id(tab_id);
        // The order of the tests matters: the text must normalize to an id, the tab must be known,
        // and only then is it made active. Listeners are told only when set_active_browser_tab
        // returns true. A malformed or unknown id is ignored silently.
        if (id && browser::browser_tab_info(*id) && browser::set_active_browser_tab(*id))
            browser::notify_tabs_changed();
        return true;
    });
}

void browser_tab_deactivate()
{
    guarded<bool>("browser_tab_deactivate", false, [] {
        // Listeners hear of it only when clear_active_tab reports true, so a repeated call need
        // not cause another refresh.
        if (browser::clear_active_tab())
            browser::notify_tabs_changed();
        return true;
    });
}

bool browser_tab_discard(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>("browser_tab_discard", false, [&] { return browser::discard_tab(std::string(tab_id)).has_value(); });
}

bool browser_tab_reactivate(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>(
        "browser_tab_reactivate", false, [&] { return browser::reactivate_tab(std::string(tab_id)).has_value(); });
}

bool browser_tab_exists(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>("browser_tab_exists", false, [&] { return browser::browser_tab_info(tab_id).has_value(); });
}

bool browser_tab_is_aside(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>("browser_tab_is_aside", false, [&] { return browser::is_aside_tab(tab_id); });
}

std::string browser_tab_path_for_id(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<std::string>("browser_tab_path_for_id", std::string(), [&] { return browser::browser_tab_path_for_id(tab_id); });
}

std::vector<std::string> browser_tab_ids()
{
    return guarded<std::vector<std::string>>("browser_tab_ids", {}, [] {
        std::vector<std::string> ids;
        // Aside and standalone tabs are skipped, and the rest keep the order browser_tabs gives.
        // With three tabs of which one is aside, two ids come back.
        for (auto const& tab : browser::browser_tabs())
            if (!browser::is_aside_tab(tab.tab_id) && !browser::is_standalone_tab(tab.tab_id))
                ids.push_back(tab.tab_id);
        return ids;
    });
}

std::string browser_current_tab_id()
{
    return guarded<std::string>("browser_current_tab_id", std::string(), [] {
        auto current = browser::browser_current_tab();
        // Applies the same filter as browser_tab_ids, so an aside or standalone tab that is
        // current is reported as an empty string, just as when no tab is current.
        if (!current || browser::is_aside_tab(current->tab_id) || browser::is_standalone_tab(current->tab_id))
            return std::string();
        return current->tab_id;
    });
}

bool browser_url_is_hidden(std::string_view url)
{
    // Both fallbacks here are true, unlike the false of the other checks: a URL that cannot be
    // judged is treated as hidden.
    VELMORA_BRIDGE_TEXT_OR(true, url);
    return guarded<bool>("browser_url_is_hidden", true, [&] {
        auto trimmed = base::trim(url);
        if (trimmed.empty())
            return true;
        // Schemes are matched without regard to case and after trimming, so "  Data:text/plain,x"
        // becomes "data:text/plain,x" and is hidden.
        auto lowered = base::to_ascii_lower(trimmed);
        for (std::string_view prefix : { "ny:", "data:", "javascript:", "blob:" })
            if (lowered.starts_with(prefix))
                return true;
        // about:blank must match as a whole, not as a prefix. The start-up check gets the trimmed
        // text in its original case.
        return lowered == "about:blank" || browser::is_velmora_startup_url(trimmed);
    });
}

PageBindingResult browser_tab_binding(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<PageBindingResult>("browser_tab_binding", PageBindingResult {}, [&] {
        // The one path serves three purposes: finding the page, building the webview tag and
        // filling in the result.
        auto path = browser::browser_tab_path_for_id(tab_id);
        auto apps = nyapp::registry_manager();
        // Without a registry, or while the browser app is not live, the caller gets an empty
        // binding and not an error.
        auto app = apps ? apps->live(browser::BROWSER_APP_ID) : nullptr;
        if (!app)
            return PageBindingResult {};
        auto binding = page_binding_of(nyapp::NyApps::get_page(*app, path));
        // Zero means the page record names no webview. The view is then looked up by a tag made
        // from app id, path and session id. If that finds nothing the pointer stays zero, so
        // callers must expect a binding without a view.
        if (binding.webview_ptr == 0) {
            auto tag = webview::WebTag::make(browser::BROWSER_APP_ID, path, app->session().id());
            if (auto view = webview::find_webview(tag.text()))
                binding.webview_ptr = static_cast<std::uintptr_t>(view->native_id());
        }
        return PageBindingResult { .page_instance_id = binding.page_instance_id, .path = path, .webview_ptr = binding.webview_ptr };
    });
}

std::optional<SurfaceMenuSnapshot> browser_tab_menu(std::vector<MainAreaRow> const& main_rows, std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<std::optional<SurfaceMenuSnapshot>>("browser_tab_menu", std::nullopt, [&]() -> std::optional<SurfaceMenuSnapshot> {
        // A menu is built only for a tab that has a row in the main area; for any other id the
        // answer is nullopt, before any tab state is read.
        if (std::ranges::none_of(main_rows, [&](MainAreaRow const& row) { return row.id == tab_id; }))
            return std::nullopt;
        // Stays empty when the tab is not in the browser's list or has no current URL; the row
        // alone does not prove that the tab still exists.
        std::string url;
        for (auto const& tab : browser::browser_tabs())
            if (tab.tab_id == tab_id) {
                url = tab.current_url.value_or(std::string());
                break;
            }
        shell::SurfaceMenuContext context { .surface_id = std::string(tab_id), .revision = 0, .closable = true };
        context = context.with_rows(rows_of(main_rows));

        shell::SurfaceMenuParts parts;
        // For anything but a web URL the parts stay empty, and the menu is composed from the
        // context alone.
        if (browser_menu::is_web_url(url)) {
            auto item = [](shell::BrowserSurfaceMenuAction action) {
                return shell::SurfaceMenuItem { .action = shell::SurfaceMenuAction::of(action) };
            };
            // A page is pinned through a pinned bookmark of the same page; the bookmark store
            // answers which pages those are.
            bool const pinned = pinned_bookmark_url(url);
            // Pin and Unpin share one place, so a menu holds one or the other, followed by
            // CopyLink. The pin hook has already answered by now, before the tab state lock is
            // taken below.
            parts.content.push_back({ item(pinned ? shell::BrowserSurfaceMenuAction::Unpin : shell::BrowserSurfaceMenuAction::Pin),
                item(shell::BrowserSurfaceMenuAction::CopyLink) });
            // Mirrors the tests in move_browser_tab_to_side_panel, so OpenInSide is not offered
            // for a tab that the move would refuse. The answer can be out of date by the time the
            // item is chosen, which is why the move tests again.
            bool may_move = false;
            if (auto id = browser::normalize_runtime_tab_id(tab_id)) {
                // tabs and found refer into the locked state, so held must outlive them. The lock
                // ends with this block, before the menu is composed.
                auto held = browser::lock_state();
                auto const& tabs = browser::browser_state(held).tabs;
                if (auto found = tabs.find(*id); found != tabs.end())
                    may_move = !found->second.standalone && !found->second.url_callback->load() && !found->second.ephemeral;
            }
            if (may_move)
                parts.placement.push_back(item(shell::BrowserSurfaceMenuAction::OpenInSide));
        }
        return menu_record(shell::compose_surface_menu_parts(context, parts));
    });
}

bool browser_favicon_store(std::string_view url, std::span<std::uint8_t const> icon)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<bool>("browser_favicon_store", false, [&] {
        auto platform = nyapp::runtime_registry::get_platform();
        // Icons are stored under the cache directory, so without a platform or a directory there
        // is nowhere to put them and the call returns false.
        if (!platform || platform->cache_dir().empty())
            return false;
        // The string is only a byte container here. Passing the size explicitly keeps zero bytes
        // inside the icon from cutting it short.
        std::string bytes(reinterpret_cast<char const*>(icon.data()), icon.size());
        auto stored = service::favicon::store_for_url(std::filesystem::path(platform->cache_dir()), url, bytes);
        if (!stored)
            return false;
        // Told only after the store succeeded, so a listener that reloads its icons does so when
        // the new one is already in place.
        notify_bookmarks_changed();
        return true;
    });
}

bool update_browser_tab_info(std::string_view tab_id, std::string_view url, std::string_view title)
{
    VELMORA_BRIDGE_TEXT(tab_id, url, title);
    return guarded<bool>("update_browser_tab_info", false, [&] {
        // These locals own the text that the string views in the call below point into, so they
        // must live until it returns. A blank value is passed as nullopt: a title of " " sends the
        // URL alone.
        auto url_text = non_blank(url);
        auto title_text = non_blank(title);
        return browser::browser_update_tab_info(tab_id, url_text ? std::optional<std::string_view>(*url_text) : std::nullopt,
            title_text ? std::optional<std::string_view>(*title_text) : std::nullopt);
    });
}

// Failure is reported in two ways. A refusal before the download starts is the returned error, and
// failed is not called for it. Once the host has taken the request the function returns success,
// and a later failure arrives through failed.
std::expected<void, std::string> start_browser_tab_download_reporting(std::string_view tab_id, std::string_view url,
    std::string_view user_agent, std::string_view suggested_filename, std::string_view source_page_url,
    std::string_view cookie, BrowserDownloadFailed failed)
{
    using Outcome = std::expected<void, std::string>;
    // The text is the same as in the fallback given to guarded, so both kinds of early exit look
    // alike to the caller.
    VELMORA_BRIDGE_TEXT_OR(std::unexpected(std::string("the download could not start")), tab_id, url, user_agent,
        suggested_filename, source_page_url, cookie);
    return guarded<Outcome>("start_browser_tab_download", std::unexpected(std::string("the download could not start")), [&]() -> Outcome {
        auto trimmed_url = std::string(base::trim(url));
        // The checks run in a fixed order: tab id, URL, scheme, tab, host, session. The first to
        // fail decides the error text. Nothing has been started by then, so there is nothing to
        // undo.
        auto started = [&]() -> std::expected<void, browser::BrowserError> {
            auto id = browser::normalize_runtime_tab_id(tab_id);
            if (!id)
                return std::unexpected(browser::BrowserError::invalid_parameter("tab_id must be a valid runtime browser tab id"));
            if (trimmed_url.empty())
                return std::unexpected(browser::BrowserError::invalid_parameter("url is required"));
            auto scheme = browser::extract_url_scheme(trimmed_url);
            if (scheme != "http" && scheme != "https")
                return std::unexpected(browser::BrowserError::invalid_parameter("browser download url must be http(s)"));
            auto info = browser::browser_tab_info(*id);
            // A source page given by the caller wins; otherwise the tab's current URL is used.
            // info may still be empty here, hence the test before it is read.
            auto source = browser::normalize_optional_string(source_page_url);
            if (!source && info)
                source = info->current_url;
            if (!info)
                return std::unexpected(browser::BrowserError::resource_not_found(fmt::format("browser tab not found: {}", *id)));
            auto host = browser::browser_tab_host();
            if (!host)
                return std::unexpected(browser::BrowserError::runtime("the browser is not linked"));
            // The session value is not used. The call is made for its error, so that a missing
            // session ends the request before the host is asked to start it.
            VELMORA_TRY_VOID(host->browser_session());
            webview::DownloadRequest request;
            request.url = trimmed_url;
            request.user_agent = browser::normalize_optional_string(user_agent);
            request.suggested_file_name = browser::normalize_optional_string(suggested_filename);
            request.source_page_url = source;
            // The cookie text travels in the field named eighth.
            request.eighth = browser::normalize_optional_string(cookie);
            browser::DownloadEnded ended;
            // The shared_ptr lets the ended callback and the task posted to the main thread own
            // one callable, so it is still alive when the task runs even if the ended callback is
            // gone. Without a failed callback, ended stays empty. An end without a failure posts
            // nothing.
            if (failed)
                ended = [failed = std::make_shared<BrowserDownloadFailed>(std::move(failed))](std::optional<std::string> failure) {
                    // The user interface hears it where the person is: on its own thread.
                    if (failure)
                        platform::post_to_main([failed, reason = std::move(*failure)]() mutable { (*failed)(std::move(reason)); });
                };
            host->start_download(*id, request, std::move(ended));
            return {};
        }();
        if (!started) {
            VELMORA_LOG_WARN(EXPORT_TARGET, "start_browser_tab_download failed tab_id={} url={} error={}", tab_id, url,
                started.error().to_string());
            return std::unexpected(started.error().to_string());
        }
        VELMORA_LOG_INFO(EXPORT_TARGET, "start_browser_tab_download accepted tab_id={} url={}", tab_id, trimmed_url);
        return {};
    });
}

// Works on its own snapshot from downloads_now, which is why the strings can be moved out of it.
// last_ended is left unset when the snapshot has none.
BrowserDownloadsNow browser_downloads_now()
{
    auto now = browser::downloads_now();
    BrowserDownloadsNow out;
    for (auto& running : now.running)
        out.running.push_back(
            { std::move(running.task_id), std::move(running.file_name), running.downloaded_bytes, running.total_bytes });
    if (auto& ended = now.last_ended) {
        auto const end = [&] {
            switch (ended->end) {
            case browser::DownloadEnd::Completed:
                return BrowserDownloadEnd::Completed;
            case browser::DownloadEnd::Failed:
                return BrowserDownloadEnd::Failed;
            case browser::DownloadEnd::Paused:
                return BrowserDownloadEnd::Paused;
            case browser::DownloadEnd::Canceled:
                return BrowserDownloadEnd::Canceled;
            }
            // Reached only by a value outside the four enumerators, which is then reported as
            // Failed.
            return BrowserDownloadEnd::Failed;
        }();
        out.last_ended = EndedBrowserDownload { ended->serial, std::move(ended->file_name), end, std::move(ended->reason) };
    }
    return out;
}

void watch_browser_running_downloads(std::function<void()> changed)
{
    // Owned jointly by the installed watcher and the tasks it posts, so a task still in the queue
    // finds its callback and flag even after another watcher has taken over.
    struct Watch {
        std::function<void()> changed;
        std::atomic<bool> pending = false;
    };
    auto watch = std::make_shared<Watch>();
    watch->changed = std::move(changed);
    // An empty callback means stop watching: an empty function is installed and the new Watch is
    // dropped.
    if (!watch->changed) {
        browser::watch_running_downloads({});
        return;
    }
    // A download reports every 64 KB: the window hears of a burst once, on its own thread.
    browser::watch_running_downloads([watch] {
        // exchange returns the old value, so only the first report of a burst sees false and
        // posts. If 640 KB arrive as ten reports before the main thread gets to run, one task is
        // posted and nine reports return here.
        if (watch->pending.exchange(true))
            return;
        platform::post_to_main([watch] {
            // Cleared before the callback runs, not after. A report that comes in during changed()
            // then posts a fresh task; clearing afterwards would swallow it, and the last progress
            // of a download could go unseen.
            watch->pending = false;
            watch->changed();
        });
    });
}

bool start_browser_tab_download(std::string_view tab_id, std::string_view url, std::string_view user_agent,
    std::string_view suggested_filename, std::string_view source_page_url, std::string_view cookie)
{
    VELMORA_BRIDGE_TEXT(tab_id, url, user_agent, suggested_filename, source_page_url, cookie);
    // Passes an empty failure callback, so true means that the download was accepted, not that it
    // finished, and a later failure is not reported to this caller.
    return start_browser_tab_download_reporting(tab_id, url, user_agent, suggested_filename, source_page_url, cookie, {})
        .has_value();
}

// Claims the tab for the side panel first and opens its surface second, undoing the claim if the
// opening fails. Returns the id of the new surface, or an empty string with the reason in the log.
std::string move_browser_tab_to_side_panel(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<std::string>("move_browser_tab_to_side_panel", std::string(), [&]() -> std::string {
        auto moved = [&]() -> std::expected<std::string, browser::BrowserError> {
            // A copy taken before anything changes. Its current URL is needed for the surface
            // further down, after the state lock has been released.
            std::optional<browser::BrowserTabInfo> info;
            for (auto const& tab : browser::browser_tabs())
                if (tab.tab_id == tab_id) {
                    info = tab;
                    break;
                }
            if (!info)
                return std::unexpected(browser::BrowserError::resource_not_found(fmt::format("browser tab {}", tab_id)));
            auto apps = nyapp::registry_manager();
            auto home_id = app_context::home_app_id();
            // The docked tab will belong to the home app and its session, so that app must be live
            // before the tab is touched.
            auto home = apps && home_id ? apps->live(*home_id) : nullptr;
            if (!home)
                return std::unexpected(browser::BrowserError::resource_not_found("shell owner nyapp"));
            auto id = browser::normalize_runtime_tab_id(tab_id);
            if (!id)
                return std::unexpected(browser::BrowserError::invalid_parameter(fmt::format("invalid tab id: {}", tab_id)));
            {
                // Testing and marking happen under one hold of the lock. Of two moves racing for
                // the same tab, the second finds standalone already set and is refused. All the
                // refusals come before the first write, so a refused tab is left as it was.
                auto held = browser::lock_state();
                auto& tabs = browser::browser_state(held).tabs;
                auto found = tabs.find(*id);
                if (found == tabs.end())
                    return std::unexpected(browser::BrowserError::resource_not_found(fmt::format("browser tab {}", *id)));
                auto& tab = found->second;
                if (tab.standalone)
                    return std::unexpected(browser::BrowserError::invalid_parameter(fmt::format("browser tab {} is already docked", *id)));
                if (tab.url_callback->load() || tab.ephemeral)
                    return std::unexpected(browser::BrowserError::unsupported_operation(
                        "a URL-callback or ephemeral tab cannot move into the side panel"));
                // From here on browser_tab_ids no longer lists the tab, and its owner is the home
                // app.
                tab.standalone = true;
                tab.owner_appid = home->appid();
                tab.owner_session_id = home->session().id();
            }
            // Runs after the block above has given up the state lock, so listeners are not called
            // with it held. A docked tab must not remain the active one of the main area.
            browser::clear_active_tab_if(*id);
            browser::notify_tabs_changed();

            // The lambda collects every failure of this stage into opened, so that a single place
            // below can undo the claim.
            auto opened = [&]() -> std::expected<std::string, browser::BrowserError> {
                auto trimmed = std::string(base::trim(tab_id));
                if (trimmed.empty())
                    return std::unexpected(browser::BrowserError::invalid_parameter("browser tab id must not be empty"));
                auto context = surface::primary_open_surface_context();
                // The aside follows the edge at which the window docks its side panel; without a
                // window it goes to the right.
                auto edge = context.surfaces.window ? surface::side_panel_dock_edge(*context.surfaces.window)
                                                    : surface::SurfaceEdge::Right;
                surface::PageSurfaceRequest request;
                // The surface id is built from the tab id: tab "7" gives "browser-tab:7".
                request.surface_id = fmt::format("browser-tab:{}", trimmed);
                request.target = surface::PageTargetUrl { info->current_url.value_or(std::string()) };
                request.kind = surface::PageSurfaceKind::Overlay;
                request.role = surface::SurfaceRole::Aside;
                request.position = side_panel_position(edge);
                auto surface = surface::open_surface_with_web_data(home, context, request, false, false, false, trimmed);
                if (!surface)
                    return std::unexpected(browser::BrowserError::app(surface::to_nyapp_error(std::move(surface).error())));
                return surface->surface_id;
            }();
            // The tab is already marked as docked although no surface shows it, so it is promoted
            // back. The result of that is dropped on purpose: the caller should get the error that
            // stopped the surface from opening.
            if (!opened) {
                (void)browser::promote_standalone_tab(std::string(tab_id));
                return std::unexpected(std::move(opened).error());
            }
            return opened;
        }();
        if (!moved) {
            VELMORA_LOG_WARN(EXPORT_TARGET, "moving browser tab {} refused: {}", tab_id, moved.error().to_string());
            return {};
        }
        return std::move(*moved);
    });
}

bool promote_docked_browser_tab(std::string_view tab_id)
{
    VELMORA_BRIDGE_TEXT(tab_id);
    return guarded<bool>("promote_docked_browser_tab", false, [&] {
        // The same call that undoes a failed move above. A refusal is logged with its reason, and
        // the caller sees just false.
        auto promoted = browser::promote_standalone_tab(std::string(tab_id));
        if (!promoted)
            VELMORA_LOG_WARN(EXPORT_TARGET, "browser tab promotion refused for {}: {}", tab_id, promoted.error().to_string());
        return promoted.has_value();
    });
}

std::string get_builtin_browser_app_id() { return std::string(browser::BROWSER_APP_ID); }

void install_browser_bookmark_hooks(BrowserBookmarkHooks hooks)
{
    // Both hooks are replaced in one step under the lock, so a reader gets the old or the new one
    // and not a half-written function. Installing a default BrowserBookmarkHooks turns both off.
    std::lock_guard lock(bookmark_hooks_mutex());
    bookmark_hooks() = std::move(hooks);
}

// Sorts typed text into a URL, a search, an invalid address or nothing, and says what to do with
// it. While the person is typing the action stays Suggest; Submit can turn it into Navigate or
// Reject. The raw input is echoed back unchanged beside the normalized text.
std::optional<BrowserAddressInputResponse> handle_browser_address_input(BrowserAddressInputRequest const& request)
{
    // Absent optionals become empty views, so the four texts can be checked in one list. The views
    // point into request and are used only for this check.
    auto text = [](std::optional<std::string> const& value) { return value ? std::string_view(*value) : std::string_view(); };
    if (invalid_text_argument(__func__, "raw_input, tab_id, current_url, preferred_scheme",
            { request.raw_input, text(request.tab_id), text(request.current_url), text(request.preferred_scheme) }))
        return std::nullopt;
    return guarded<std::optional<BrowserAddressInputResponse>>("handle_browser_address_input", std::nullopt,
        [&]() -> std::optional<BrowserAddressInputResponse> {
            bool const submit = request.trigger == BrowserAddressInputTrigger::Submit;
            // https holds unless the caller prefers http. "HTTP" is lowered and accepted, while
            // "ftp" is ignored without an error and https stays.
            std::string scheme = "https";
            bool const search_fallback = request.allow_search_fallback;
            if (auto const& preferred = request.preferred_scheme; preferred && !preferred->empty()) {
                auto lowered = base::to_ascii_lower(*preferred);
                if (lowered == "http" || lowered == "https")
                    scheme = lowered;
            }
            auto trimmed = std::string(base::trim(request.raw_input));
            BrowserAddressInputResponse response;
            response.state.raw_input = request.raw_input;
            // Shared by both URL branches. navigation is filled only on Submit, so a Suggest
            // response carries the address without asking for a page load.
            auto navigate_to = [&](std::string const& url) {
                response.state.value_kind = BrowserAddressValueKind::Url;
                response.state.normalized_input = url;
                response.state.display_text = url;
                response.state.canonical_url = url;
                response.action = submit ? BrowserAddressAction::Navigate : BrowserAddressAction::Suggest;
                if (submit)
                    response.navigation = BrowserAddressNavigation { url, BrowserAddressTarget::CurrentTab };
            };
            auto typed_scheme = browser::extract_url_scheme(trimmed);
            // These two schemes skip the http resolver: the trimmed text is taken as it stands,
            // and inferred_scheme is left untouched.
            if (typed_scheme == browser::VELMORA_SCHEME || typed_scheme == "file") {
                navigate_to(trimmed);
            } else if (auto resolved = browser_shell::resolve_browser_http_url(trimmed, scheme)) {
                navigate_to(resolved->canonical_url);
                // Set only on this branch, where the resolver may have supplied a scheme that was
                // not typed.
                response.state.inferred_scheme = resolved->inferred_scheme;
            } else {
                auto text = std::string(base::trim(trimmed));
                response.state.normalized_input = text;
                response.state.display_text = text;
                using Kind = BrowserAddressValueKind;
                if (text.empty())
                    response.state.value_kind = Kind::Empty;
                else if (browser::contains_white_space(text))
                    response.state.value_kind = Kind::SearchQuery;
                else
                    response.state.value_kind = text.find("://") != std::string::npos ? Kind::Invalid : Kind::SearchQuery;
                // The answer while typing, even for empty or invalid text, so a half-typed address
                // does not raise an error.
                response.action = BrowserAddressAction::Suggest;
                // A search query submitted with fallback allowed matches none of the rejections
                // below. It keeps Suggest with no navigation and no error, so the caller has to
                // recognise it by value_kind SearchQuery and take the text from normalized_input.
                if (submit) {
                    if (response.state.value_kind == Kind::Empty) {
                        response.action = BrowserAddressAction::Reject;
                        response.error = BrowserAddressInputError { "empty_input", "Address input is empty" };
                    } else if (response.state.value_kind == Kind::Invalid) {
                        response.action = BrowserAddressAction::Reject;
                        response.error = BrowserAddressInputError { "invalid_url", "Address input is not a supported URL" };
                    } else if (!search_fallback) {
                        response.action = BrowserAddressAction::Reject;
                        response.error = BrowserAddressInputError { "search_fallback_unavailable",
                            "Search fallback is not enabled for this browser input" };
                    }
                }
            }
            return response;
        });
}

}
