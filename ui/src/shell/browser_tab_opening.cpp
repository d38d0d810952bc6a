// How tabs come into the window (the new-tab button, bookmarks, internal pages, declared
// surfaces, tabs the core made itself, addresses typed into the toolbar) and what the toolbar
// and the browser's keys do with the active tab.

#include <velmora/ui/shell/browser_tab_coordinator.h>

#include "browser_text.h"

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::ui::shell {

using browser_text::contains;
using browser_text::trimmed;

namespace {

// The privacy page on the site of the tab its fragment names.
constexpr char const* CLEAR_SITE_DATA_PREFIX = "velmora://privacy#site?tabId=";

bool is_http_url(std::string const& url)
{
    auto const lower = base::to_ascii_lower(trimmed(url));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}

// Passes no stable id, so the reuse branch of add_tab_with_url is skipped and the core is asked
// for a tab of its own on each call. Without a host the address passed is empty, and
// add_tab_with_url then finds no owner and gives up.
void BrowserTabCoordinator::add_tab()
{
    auto shown = host();
    // The flag stays up for the whole open, including the switch to the new tab that ends it.
    m_adding_tab = true;
    (void)add_tab_with_url(shown && shown->browser_blank_new_tabs() ? "about:blank" : "", std::nullopt, std::nullopt,
        BrowserTabOpenAuthority::standard);
    m_adding_tab = false;
}

// Both sides are normalised by the core before they are compared, so two spellings it treats as
// one address lead to the tab already open. The first match in list order is selected; a new tab
// is opened when there is none.
void BrowserTabCoordinator::open_bookmark(std::string const& url)
{
    auto const target = m_ports.core->normalize_bookmark_url(url);
    for (auto const& id : m_tab_ids) {
        auto found = m_last_observed_urls.find(id);
        if (m_ports.core->normalize_bookmark_url(found == m_last_observed_urls.end() ? "" : found->second) == target) {
            select_tab(id);
            return;
        }
    }
    (void)add_tab_with_url(url, std::nullopt, std::nullopt, BrowserTabOpenAuthority::standard);
}

// Returns the id of the tab now shown, whether newly opened or reused, or nullopt when there is no
// owner, the core opens nothing or the request is refused. A stable id names a tab across calls:
// "history" asked for twice with the same address ends on one tab.
std::optional<std::string> BrowserTabCoordinator::add_tab_with_url(std::string const& url,
    std::optional<std::string> const& stable_tab_id, std::optional<std::string> const& declared_surface_id,
    BrowserTabOpenAuthority authority)
{
    auto shown = host();
    std::optional<BrowserTabOwner> owner = shown ? shown->browser_owner_for_new_tab() : std::nullopt;
    // The owner kept from an earlier open stands in when the host names none, but just while the
    // sidebar's browser root is visible. Elsewhere a missing owner ends the call.
    if (!owner && shown && shown->sidebar_browser_root_visible())
        owner = m_retained_new_tab_owner;
    if (!owner) {
        log_error("Cannot create browser tab without active nyapp session");
        return std::nullopt;
    }
    m_retained_new_tab_owner = owner;
    std::optional<std::string> stable = stable_tab_id ? std::optional(trimmed(*stable_tab_id)) : std::nullopt;
    // A stable id made of spaces counts as none, which also means that a trusted open with such an
    // id is refused below.
    if (stable && stable->empty())
        stable.reset();
    auto const trimmed_url = trimmed(url);
    // The caller's surface wins. Otherwise the tab is filed under the surface last given to
    // open_declared_main, and close_declared_surface for that surface will close it too.
    auto const declared = declared_surface_id ? declared_surface_id : m_declared_workspace_surface_id;
    std::optional<std::string> opened;
    if (stable) {
        // Reuse needs three things: a known stable id, its tab still in the list, and that tab
        // last seen at the requested address. If "privacy" maps to a listed tab that has since
        // moved to another address, the core is asked to open again under the same stable id.
        if (auto reused = m_stable_tab_ids.find(*stable); reused != m_stable_tab_ids.end() && contains(m_tab_ids, reused->second)) {
            auto last = m_last_observed_urls.find(reused->second);
            if (last != m_last_observed_urls.end() && last->second == trimmed_url) {
                auto const id = reused->second;
                if (declared)
                    m_declared_surface_ids[id] = *declared;
                present_internal_browser_tab(id);
                return id;
            }
        }
        opened = authority == BrowserTabOpenAuthority::trusted ? m_ports.core->open_trusted_tab_with_id(*owner, url, *stable)
                                                                : m_ports.core->open_tab_with_id(*owner, url, *stable);
    } else {
        // Trusted authority is carried by open_trusted_tab_with_id, which takes a stable id, so
        // without one the call stops here and does not fall back to a standard open.
        if (authority == BrowserTabOpenAuthority::trusted) {
            log_error("Trusted browser navigation requires a stable native route");
            return std::nullopt;
        }
        opened = m_ports.core->open_tab(*owner, url);
    }
    if (!opened) {
        log_error(fmt::format("openBrowserTab failed for {}/{} url={} stableTabId={}", owner->app_id, owner->session_id, url,
            stable.value_or("")));
        return std::nullopt;
    }
    // The trimmed id is the key for the list and the maps below, so it has to be trimmed before
    // anything is stored under it.
    auto const id = trimmed(*opened);
    if (id.empty()) {
        log_error("openBrowserTab returned empty tab id");
        return std::nullopt;
    }
    // Replaces an earlier mapping, so the stable id follows the tab the core returned last.
    if (stable)
        m_stable_tab_ids[*stable] = id;
    if (declared)
        m_declared_surface_ids[id] = *declared;
    // This entry is what the reuse test above compares with next time. It holds the trimmed
    // address, though the core was given the text as it came.
    if (!trimmed_url.empty())
        m_last_observed_urls[id] = trimmed_url;
    // The tab may only now be listed; the invariants want it in the list before its maps.
    if (!contains(m_tab_ids, id))
        m_tab_ids.push_back(id);
    present_internal_browser_tab(id);
    return id;
}

// Brings a tab to the front whether or not it is listed yet. It is listed first, then its title is
// observed, then it is switched to. The retained owner is replaced only when the host names one,
// so a host without an owner does not erase the last.
void BrowserTabCoordinator::present_internal_browser_tab(std::string const& id)
{
    if (auto shown = host())
        if (auto owner = shown->browser_owner_for_new_tab())
            m_retained_new_tab_owner = owner;
    if (!contains(m_tab_ids, id))
        m_tab_ids.push_back(id);
    ensure_title_observation(id, 0);
    switch_to_tab(id);
}

void BrowserTabCoordinator::open_browser_local_clear_site_data(std::string const& tab_id)
{
    (void)add_tab_with_url(CLEAR_SITE_DATA_PREFIX + trimmed(tab_id), std::string("privacy"), std::nullopt,
        BrowserTabOpenAuthority::trusted);
}

bool BrowserTabCoordinator::open_declared_main(std::string const& surface_id, DeclaredInitialMode mode, std::string const& url)
{
    auto const stable = declared_stable_tab_id(surface_id);
    // Set before the open and left set if the open fails, so later tabs opened without a surface
    // of their own are filed under this one. In blank mode the url argument is ignored.
    m_declared_workspace_surface_id = surface_id;
    return add_tab_with_url(mode == DeclaredInitialMode::blank ? "about:blank" : url, stable, surface_id,
               BrowserTabOpenAuthority::standard)
        .has_value();
}

void BrowserTabCoordinator::close_declared_surface(std::string const& surface_id)
{
    // The ids are gathered before any tab is closed, so the loop over m_tab_ids is finished by the
    // time close_tab can change that list. Tabs with no recorded surface are left open.
    std::vector<std::string> closing;
    for (auto const& id : m_tab_ids)
        if (auto found = m_declared_surface_ids.find(id); found != m_declared_surface_ids.end() && found->second == surface_id)
            closing.push_back(id);
    for (auto const& id : closing)
        close_tab(id, false);
}

// True means the tab's web view has been given the focus. A false result can still have switched
// tabs, since the switch comes before the view is looked up.
bool BrowserTabCoordinator::prepare_native_input(std::string const& tab_id)
{
    auto const id = trimmed(tab_id);
    if (id.empty())
        return false;
    if (m_active_tab_id != id)
        present_internal_browser_tab(id);
    auto view = m_ports.web_views ? m_ports.web_views->find(id) : nullptr;
    if (!view || !m_view)
        return false;
    // The tab can be active while a different view, or none, is held as the active one. The found
    // view is then placed and observed before it gets the focus, so that the focus and the later
    // toolbar actions go to the same view.
    if (view != m_active_web_view) {
        m_view->place(*view);
        m_active_web_view = view;
        observe_active_web_view(view);
    }
    m_view->focus_web_view(*view);
    return true;
}

// True means the navigation is dealt with and the caller has nothing left to do, which includes
// addresses that are dropped because they are empty or have no displayable form.
bool BrowserTabCoordinator::consume_self_target_navigation_in_active_browser_tab(std::string const& url)
{
    if (!m_active_tab_id || !m_active_web_view)
        return false;
    auto const text = trimmed(url);
    if (text.empty() || displayable_url(text).empty())
        return true;
    // The page is already at this address, so it is reported as handled without loading it again.
    if (m_active_web_view->url().value_or("") == text)
        return true;
    return open_address_in_active_tab(text);
}

bool BrowserTabCoordinator::open_address_in_active_tab(std::string const& address)
{
    if (!m_active_web_view)
        return false;
    auto const text = trimmed(address);
    auto const colon = text.find(':');
    if (text.empty() || colon == std::string::npos || colon == 0)
        return false;
    // Shown before any load starts, so the field has the new address without waiting for the page
    // to report it.
    show_address(text);
    if (m_view)
        m_view->focus_web_view(*m_active_web_view);
    mark_active_tab_interacted();
    if (base::to_ascii_lower(text).starts_with("file:")) {
        m_active_web_view->load_file(text);
        return true;
    }
    // The browser's own pages open as its trusted documents: loaded as the tab's navigation,
    // the address was judged as the shown web page's own reach there and refused.
    if (m_active_tab_id && base::to_ascii_lower(text).starts_with("velmora:")
        && m_ports.core->show_own_page(trimmed(*m_active_tab_id), text)) {
        attach_web_view(*m_active_tab_id, 0);
        return true;
    }
    // When the core takes the navigation the tab's view is attached again. When it declines, the
    // request goes straight to the view already held.
    if (m_active_tab_id && m_ports.core->navigate(trimmed(*m_active_tab_id), text)) {
        attach_web_view(*m_active_tab_id, 0);
        return true;
    }
    m_active_web_view->load_request(text);
    return true;
}

// Own pages are kept in a trail beside the engine's history, so a step back has two sources: an
// own page directly behind comes first, and otherwise the engine's entries are used.
void BrowserTabCoordinator::back_clicked()
{
    if (!m_active_web_view || !m_active_tab_id || !active_can_go_back())
        return;
    auto const id = *m_active_tab_id;
    if (auto const behind = own_page_behind()) {
        (void)show_own_page_at(id, *behind);
        return;
    }
    auto& trail = m_own_page_trails[id];
    // Taking the value out also clears it, so the tab no longer counts as showing an own page.
    // With engine entries A and B and an own page opened over B, Back must reveal B, the current
    // entry; a plain go_back would skip to A. If Back from B had shown an own page lying between A
    // and B, the engine is still at B and go_back rightly gives A.
    if (auto const shown = std::exchange(trail.shown, std::nullopt)) {
        // Under an own page the engine still holds the entry it was opened over, or, where Back
        // showed it, the entry after it.
        if (shown->over_next)
            m_active_web_view->go_back();
        else
            m_active_web_view->go_to_current_entry();
    } else {
        m_active_web_view->go_back();
    }
    sync_address_field_soon(m_active_web_view);
}

void BrowserTabCoordinator::forward_clicked()
{
    if (!m_active_web_view || !m_active_tab_id || !active_can_go_forward())
        return;
    auto const id = *m_active_tab_id;
    if (auto const ahead = own_page_ahead()) {
        (void)show_own_page_at(id, *ahead);
        return;
    }
    auto& trail = m_own_page_trails[id];
    // The mirror of Back. With an own page between A and B, reached by Back from B, the engine
    // still stands at B, so Forward reveals the current entry; go_forward would pass over B. The
    // shown page is cleared in either branch.
    if (auto const shown = std::exchange(trail.shown, std::nullopt); shown && shown->over_next)
        m_active_web_view->go_to_current_entry();
    else
        m_active_web_view->go_forward();
    sync_address_field_soon(m_active_web_view);
}

void BrowserTabCoordinator::refresh_clicked()
{
    if (m_active_web_view)
        m_active_web_view->reload();
}

// Writes the field twice, at once and again from a posted task. The view is dereferenced straight
// away, so callers must pass one that is not null.
void BrowserTabCoordinator::sync_address_field_soon(std::shared_ptr<BrowserTabWebView> const& view)
{
    if (!m_active_tab_id || !m_view)
        return;
    show_address(displayable_url(logical_url(*m_active_tab_id, view->url())));
    refresh_compact_browser_bar();
    // The web view's address may only change after the history step returned.
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    // Weak references keep the posted task from holding the coordinator or the view alive.
    std::weak_ptr<BrowserTabWebView> weak_view = view;
    m_ports.scheduler->post([weak, weak_view] {
        auto self = weak.lock();
        auto shown = weak_view.lock();
        // The active view may have changed before the task runs. Without this test the address of
        // the view left behind would be written over that of the one now shown.
        if (!self || !shown || shown != self->m_active_web_view || !self->m_active_tab_id || !self->m_view)
            return;
        self->show_address(self->displayable_url(self->logical_url(*self->m_active_tab_id, shown->url())));
        self->refresh_compact_browser_bar();
    });
}

void BrowserTabCoordinator::submit_address(std::string const& text)
{
    auto result = handle_browser_address_submission(*m_ports.core, text,
        m_active_web_view ? m_active_web_view->url() : std::nullopt, m_active_tab_id, std::nullopt, false);
    if (result)
        (void)open_address_in_active_tab(result->url);
    // Refused text (a single word with no search to fall back on) leaves the tab and the field
    // as they were; the person is told, or Return seemed to do nothing.
    else if (m_view && !trimmed(text).empty())
        m_view->show_toast("ny_browser_address_refused");
}

// The set lets the first interaction with a tab through and stops the rest, so the navigation
// buttons are updated once for each id entered.
void BrowserTabCoordinator::mark_active_tab_interacted()
{
    if (!m_active_tab_id || !m_interacted_tabs.insert(*m_active_tab_id).second)
        return;
    update_navigation_buttons();
}

// Gives an empty string for a hidden address as well as a missing one, so starring, pinning and
// copying need a single test to leave such pages alone.
std::string BrowserTabCoordinator::active_page_url()
{
    if (!m_active_tab_id)
        return {};
    auto const url = logical_url(*m_active_tab_id, m_active_web_view ? m_active_web_view->url() : std::nullopt);
    return trimmed(url).empty() || m_ports.core->url_is_hidden(trimmed(url)) ? std::string() : url;
}

std::string BrowserTabCoordinator::active_page_title()
{
    if (!m_active_tab_id)
        return {};
    // An untitled page's name is its address, not the title of the page the tab showed before.
    if (m_active_web_view)
        if (auto name = page_name(*m_active_web_view, m_active_web_view->url()); name && !name->empty())
            return *name;
    auto found = m_tab_titles.find(*m_active_tab_id);
    return found == m_tab_titles.end() ? std::string() : found->second;
}

void BrowserTabCoordinator::update_page_save_buttons(std::optional<std::string> const& url)
{
    if (!m_view)
        return;
    auto const text = trimmed(url.value_or(""));
    // No state at all is set for pages that cannot be saved, which differs from the state of a
    // page that is merely not bookmarked. The address is passed in, so that star_clicked and
    // pin_clicked refresh the buttons for the very address they acted on.
    if (!m_page_actions_visible || text.empty() || m_ports.core->url_is_hidden(text) || !is_http_url(text)
        || !m_ports.core->bookmarks_enabled()) {
        m_view->set_page_save_state(std::nullopt);
        return;
    }
    m_view->set_page_save_state(m_ports.core->bookmark_state(text));
}

void BrowserTabCoordinator::refresh_page_save_buttons()
{
    if (!m_active_tab_id)
        return;
    update_page_save_buttons(logical_url(*m_active_tab_id, m_active_web_view ? m_active_web_view->url() : std::nullopt));
}

void BrowserTabCoordinator::star_clicked()
{
    auto const url = active_page_url();
    if (!is_http_url(url))
        return;
    // What is kept of a longer address is not the page's, and no bookmark takes one so long.
    if (m_active_web_view && m_active_web_view->url_cut()) {
        if (m_view)
            m_view->show_toast("ny_browser_address_too_long_to_bookmark");
        return;
    }
    (void)m_ports.core->bookmark_toggle(url, active_page_title());
    // The state is read back from the core and not assumed from the click, so the button is right
    // whether the toggle added, removed or changed nothing.
    update_page_save_buttons(url);
}

void BrowserTabCoordinator::bookmarks_clicked()
{
    open_own_page("velmora://bookmarks", "bookmarks");
}

// If the start page is not showing, or the core declines to replace it, the page opens under its
// stable id, and a tab already at that address is shown again in place of a second one.
void BrowserTabCoordinator::open_own_page(std::string const& url, std::string const& stable_tab_id)
{
    // Over the start page it takes the start page's place, as the start page's own links do.
    if (m_active_tab_id && m_active_web_view && logical_url(*m_active_tab_id, m_active_web_view->url()) == START_PAGE
        && m_ports.core->show_own_page(*m_active_tab_id, url)) {
        attach_web_view(*m_active_tab_id, 0);
        return;
    }
    (void)add_tab_with_url(url, stable_tab_id, std::nullopt, BrowserTabOpenAuthority::trusted);
}

void BrowserTabCoordinator::pin_clicked()
{
    auto const url = active_page_url();
    if (!is_http_url(url))
        return;
    // The page's pinned bookmark is the one the button unpins.
    if (auto const state = m_ports.core->bookmark_state(url); state.pinned_id) {
        (void)m_ports.core->bookmarks_command(bridge::bookmark_command::SetPinned { *state.pinned_id, false });
        update_page_save_buttons(url);
        return;
    }
    // Any refusal to pin is shown as the pin limit alert. The buttons are refreshed afterwards in
    // both cases.
    if (!m_ports.core->bookmark_pin(url, active_page_title()) && m_view)
        m_view->show_pin_limit_alert();
    update_page_save_buttons(url);
}

// True means the key is used up; false leaves it to the caller. Key names are compared as
// lower-case text, so "T" would not match "t".
bool BrowserTabCoordinator::handle_shortcut(BrowserKey const& key)
{
    if (key.key.empty() || key.super)
        return false;
    bool const ctrl = key.control && !key.alt;
    bool const ctrl_only = ctrl && !key.shift;
    bool const alt_only = key.alt && !key.control && !key.shift;
    // Reopening the last closed tab works with no tab shown.
    if (ctrl && key.shift && key.key == "t")
        return !m_ports.core->reopen_closed_tab().empty();
    if (ctrl_only && key.key == "t") {
        if (!m_active_tab_id)
            return false;
        add_tab();
        return true;
    }
    // Everything below relies on an active tab and dereferences its id without testing again.
    if (!m_active_tab_id)
        return false;
    // Ctrl+Tab and Ctrl+Page Down show the next tab, Ctrl+Shift+Tab and Ctrl+Page Up the one
    // before, round the ends as a browser's tab strip goes; a lone tab stays shown.
    bool const next = ctrl_only && (key.key == "tab" || key.key == "pagedown");
    bool const previous = (ctrl && key.shift && key.key == "tab") || (ctrl_only && key.key == "pageup");
    if (next || previous) {
        auto const at = std::ranges::find(m_tab_ids, *m_active_tab_id);
        // With one tab, or an active tab missing from the list, nothing moves, but the key still
        // counts as used.
        if (at != m_tab_ids.end() && m_tab_ids.size() > 1) {
            auto const index = std::size_t(at - m_tab_ids.begin());
            auto const count = m_tab_ids.size();
            // Adding count - 1 steps back without taking an unsigned index below zero: with three
            // tabs, previous from index 0 gives (0 + 2) % 3 = 2, and next from index 2 gives (2 +
            // 1) % 3 = 0. The id is copied, so it stays valid if select_tab changes the list.
            auto const target = m_tab_ids[(index + (next ? 1 : count - 1)) % count];
            select_tab(target);
            // The page the keys came from left with its tab: the keyboard goes on in the one
            // shown, so that the next press switches again.
            if (m_view && m_active_web_view && m_active_tab_id == target)
                m_view->focus_web_view(*m_active_web_view);
        }
        return true;
    }
    if (ctrl_only && key.key == "l") {
        if (m_view)
            m_view->focus_address();
        return true;
    }
    if (ctrl_only && key.key == "w") {
        close_tab(*m_active_tab_id, true);
        return true;
    }
    if ((alt_only && key.key == "left") || (ctrl_only && key.key == "[")) {
        mark_active_tab_interacted();
        back_clicked();
        return true;
    }
    if ((alt_only && key.key == "right") || (ctrl_only && key.key == "]")) {
        mark_active_tab_interacted();
        forward_clicked();
        return true;
    }
    if ((key.key == "f5" && !key.control && !key.alt && !key.shift) || (ctrl_only && key.key == "r")) {
        refresh_clicked();
        return true;
    }
    if (ctrl_only && key.key == "d") {
        // With bookmarks off the key is handed back unused. With them on it counts as used even
        // where star_clicked does nothing, as on a page that is not http or https.
        if (!m_ports.core->bookmarks_enabled())
            return false;
        star_clicked();
        return true;
    }
    if (ctrl_only && key.key == "h") {
        open_own_page("velmora://history", "history");
        return true;
    }
    if (ctrl && key.shift && key.key == "c") {
        auto const url = active_page_url();
        // A hidden or empty address is not copied, and the key is handed back.
        if (url.empty() || !m_view)
            return false;
        m_view->copy_text(url);
        m_view->show_toast("ny_browser_link_copied");
        return true;
    }
    return false;
}

}
