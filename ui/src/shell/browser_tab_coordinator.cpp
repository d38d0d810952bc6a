// The coordinator's tabs: switching, closing, following the core, the sidebar's rows, the
// active tab's web view and the discarding of idle background tabs.

#include <velmora/ui/shell/browser_tab_coordinator.h>

#include "browser_text.h"

#include <velmora/base/text/strings.h>
#include <velmora/webview/web_value.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::ui::shell {

using browser_text::contains;
using browser_text::trimmed;

namespace {

bool is_own_page(std::string const& url) { return base::to_ascii_lower(url).starts_with("velmora:"); }

bool is_web_address(std::string const& url)
{
    auto const lower = base::to_ascii_lower(url);
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}

std::shared_ptr<BrowserTabCoordinator> BrowserTabCoordinator::create(Ports ports)
{
    return std::shared_ptr<BrowserTabCoordinator>(new BrowserTabCoordinator(std::move(ports)));
}

BrowserTabCoordinator::BrowserTabCoordinator(Ports ports)
    : m_ports(std::move(ports))
{
}

std::chrono::system_clock::time_point BrowserTabCoordinator::now() const
{
    return m_ports.clock ? m_ports.clock() : std::chrono::system_clock::now();
}

void BrowserTabCoordinator::log_error(std::string const& line)
{
    if (m_ports.core)
        m_ports.core->log_error(line);
}

std::shared_ptr<std::string const> BrowserTabCoordinator::favicon(std::string const& id) const
{
    auto found = m_tab_favicons.find(id);
    return found == m_tab_favicons.end() ? nullptr : found->second;
}

std::optional<std::string> BrowserTabCoordinator::title(std::string const& id) const
{
    auto found = m_tab_titles.find(id);
    return found == m_tab_titles.end() ? std::nullopt : std::optional(found->second);
}

void BrowserTabCoordinator::sidebar_refresh(std::optional<std::string> const& active_id)
{
    if (auto shown = host())
        shown->update_sidebar_browser_items(sidebar_items(), active_id);
    // The tabs and their titles the sidebar shows are the compact bar's too.
    refresh_compact_browser_bar();
}

CompactBrowserBarControls compact_browser_bar_controls(CompactBrowserBarMode mode)
{
    if (mode.aside)
        return { .address_pill = false, .row_reload = true, .new_tab = false, .dismiss = true, .height = 56 };
    return { .address_pill = true, .row_reload = false, .new_tab = true, .dismiss = mode.dismissible, .height = 96 };
}

std::string compact_browser_tab_badge(std::size_t tab_count) { return std::to_string(std::min<std::size_t>(tab_count, 99)); }

double compact_tab_switcher_height(double container_height, std::size_t tab_count)
{
    double const list = std::max(double(tab_count) * 42 + 58, 120.0);
    return std::min(std::max(container_height * 0.6, 120.0), list);
}

void BrowserTabCoordinator::set_page_actions_visible(bool visible)
{
    m_page_actions_visible = visible;
    // The save buttons' pictures stay as they are until the page's next update asks its state.
    if (m_view)
        m_view->set_page_actions_visible(visible, m_ports.core->bookmarks_enabled());
}

void BrowserTabCoordinator::set_compact_projection(bool compact)
{
    m_compact_projection = compact;
    apply_compact_projection();
}

void BrowserTabCoordinator::apply_compact_projection()
{
    if (!m_view)
        return;
    m_view->set_compact_projection(m_compact_projection);
    refresh_compact_browser_bar();
}

CompactBrowserBarState BrowserTabCoordinator::compact_browser_bar_state() const
{
    auto shown = m_host.lock();
    CompactBrowserBarState state { .mode = CompactBrowserBarMode::main(shown && shown->has_open_tabs()) };
    bool const interacted = m_active_tab_id && m_interacted_tabs.contains(*m_active_tab_id);
    if (m_active_tab_id)
        state.address = m_active_web_view ? m_shown_address : displayable_url(logical_url(*m_active_tab_id, std::nullopt));
    state.can_go_back = interacted && active_can_go_back();
    state.can_go_forward = interacted && active_can_go_forward();
    state.can_reload = m_active_web_view != nullptr;
    for (auto const& id : m_tab_ids) {
        auto title = m_tab_titles.find(id);
        state.tabs.push_back({ id, title == m_tab_titles.end() ? m_ports.new_tab_title : title->second, id == m_active_tab_id });
    }
    return state;
}

void BrowserTabCoordinator::refresh_compact_browser_bar()
{
    if (m_view)
        m_view->update_compact_bar(compact_browser_bar_state());
}

void BrowserTabCoordinator::compact_bar_dismissed()
{
    auto shown = host();
    auto app_tab = shown ? shown->active_app_tab_id() : std::nullopt;
    if (!app_tab)
        return;
    // The tabs stay; the browser steps aside for the mini-app, as a choice of its row would.
    deactivate();
    sidebar_refresh(std::nullopt);
    shown->switch_to_app_tab(*app_tab);
}

void BrowserTabCoordinator::fallback_to_main_content()
{
    hide_browser_view();
    auto shown = host();
    if (!shown)
        return;
    shown->set_navigation_toolbar_force_hidden(false);
    if (shown->restore_active_main_from_browser())
        return;
    if (auto app_tab = shown->active_app_tab_id())
        shown->switch_to_app_tab(*app_tab);
}

void BrowserTabCoordinator::select_tab(std::string const& id)
{
    switch_to_tab(id);
    sidebar_refresh(id);
}

void BrowserTabCoordinator::switch_to_tab(std::string const& id)
{
    if (!contains(m_tab_ids, id))
        return;
    if (m_active_tab_id == id) {
        sidebar_refresh(id);
        return;
    }
    start_memory_management_if_needed();
    if (m_discarded_tabs.contains(id)) {
        if (!m_ports.core->reactivate(trimmed(id))) {
            log_error("Failed to reactivate discarded browser tab " + id);
            return;
        }
        m_discarded_tabs.erase(id);
    } else {
        m_ports.core->activate(trimmed(id));
    }
    auto shown = host();
    if (shown)
        shown->present_browser_in_main();
    // A new tab, and a tab shown where the keyboard was left on nothing the person can see (the
    // page the browser replaced), put the keyboard in the address field: a typed address was
    // lost, and the first Tab went to the toolbar's first button.
    if (m_adding_tab || (m_view && m_view->keyboard_lost()))
        m_keys_to_address = id;
    else
        m_keys_to_address.reset();
    clear_web_view_attachment();
    if (m_active_tab_id)
        m_backgrounded_at[*m_active_tab_id] = now();
    m_active_tab_id = id;
    if (auto declared = m_declared_surface_ids.find(id); declared != m_declared_surface_ids.end()) {
        m_declared_workspace_surface_id = declared->second;
        if (shown)
            shown->declared_browser_surface_did_activate(declared->second);
    }
    m_backgrounded_at.erase(id);
    touch_recency(id);
    if (shown)
        shown->clear_sidebar_selection();
    sidebar_refresh(id);
    if (shown)
        shown->set_navigation_toolbar_force_hidden(true);
    show_browser_view();
    m_shown_address.clear();
    if (m_view) {
        m_view->replace_address("");
        m_view->set_address_bar_visible(!m_ports.core->is_aside(trimmed(id)));
        m_view->set_back_enabled(false);
    }
    update_page_save_buttons(std::nullopt);
    attach_web_view(id, 0);
}

std::optional<BrowserTabCoordinator::RemovedTab> BrowserTabCoordinator::remove_tab_state(std::string const& id, bool close_core_tab)
{
    auto index = std::ranges::find(m_tab_ids, id);
    if (index == m_tab_ids.end())
        return std::nullopt;
    RemovedTab removed;
    removed.was_active = m_active_tab_id == id;
    if (auto declared = m_declared_surface_ids.find(id); declared != m_declared_surface_ids.end())
        removed.declared_surface_id = declared->second;
    if (removed.was_active)
        clear_web_view_attachment();
    m_tab_title_observations.erase(id);
    m_tab_titles.erase(id);
    m_tab_favicons.erase(id);
    m_tab_favicon_request_origins.erase(id);
    m_last_observed_urls.erase(id);
    std::erase_if(m_stable_tab_ids, [&](auto const& entry) { return entry.second == id; });
    m_declared_surface_ids.erase(id);
    m_interacted_tabs.erase(id);
    m_own_page_trails.erase(id);
    m_discarded_tabs.erase(id);
    std::erase(m_tab_recency, id);
    m_backgrounded_at.erase(id);
    m_tab_ids.erase(index);
    if (close_core_tab)
        (void)m_ports.core->close(trimmed(id));
    if (removed.was_active)
        m_active_tab_id.reset();
    return removed;
}

void BrowserTabCoordinator::close_tab(std::string const& id, bool notify_declared_surface_close)
{
    if (!contains(m_tab_ids, id))
        return;
    // The last tab of a window that has nothing else to show closes the window; the window's
    // closing empties the coordinator without closing the tab in the core.
    if (auto shown = host(); shown && m_tab_ids.size() == 1 && !shown->has_open_tabs() && !shown->sidebar_browser_root_visible()
        && shown->browser_closes_window_on_last_tab()) {
        shown->close_window();
        return;
    }
    auto removed = remove_tab_state(id, true);
    if (!removed)
        return;
    if (auto const& surface = removed->declared_surface_id) {
        bool const still_held = std::ranges::any_of(m_declared_surface_ids, [&](auto const& entry) { return entry.second == *surface; });
        if (!still_held) {
            if (m_declared_workspace_surface_id == *surface)
                m_declared_workspace_surface_id.reset();
            if (notify_declared_surface_close)
                if (auto shown = host())
                    shown->declared_browser_surface_did_close(*surface);
            // The host showed what follows the closed main, or opened the main again where the
            // core kept it (a declared root main never closes). Where it showed no tab of the
            // browser, the browser gives the main area back to it: the closed page's address
            // stood over an empty page.
            if (!m_active_tab_id)
                fallback_to_main_content();
            sidebar_refresh();
            return;
        }
    }
    if (!m_active_tab_id) {
        if (!m_tab_ids.empty()) {
            auto const last = m_tab_ids.back();
            switch_to_tab(last);
            sidebar_refresh(last);
        } else {
            fallback_to_main_content();
        }
    }
    sidebar_refresh();
}

void BrowserTabCoordinator::close_all_tabs(bool notify_core)
{
    if (notify_core)
        for (auto const& id : m_tab_ids)
            (void)m_ports.core->close(trimmed(id));
    clear_web_view_attachment();
    m_tab_ids.clear();
    m_tab_titles.clear();
    m_tab_favicons.clear();
    m_tab_favicon_request_origins.clear();
    m_last_observed_urls.clear();
    m_stable_tab_ids.clear();
    m_declared_surface_ids.clear();
    m_discarded_tabs.clear();
    m_tab_recency.clear();
    m_backgrounded_at.clear();
    m_declared_workspace_surface_id.reset();
    m_active_tab_id.reset();
    hide_browser_view();
    if (auto shown = host())
        shown->update_sidebar_browser_items({}, std::nullopt);
    refresh_compact_browser_bar();
}

void BrowserTabCoordinator::deactivate()
{
    clear_web_view_attachment();
    hide_browser_view();
    auto shown = host();
    if (m_active_tab_id) {
        m_backgrounded_at[*m_active_tab_id] = now();
        m_ports.core->deactivate();
        m_active_tab_id.reset();
    }
    if (shown)
        shown->set_navigation_toolbar_force_hidden(false);
    refresh_compact_browser_bar();
}

bool BrowserTabCoordinator::move_tab_to_side_panel(std::string const& id)
{
    if (!contains(m_tab_ids, id) || m_declared_surface_ids.contains(id))
        return false;
    if (!remove_tab_state(id, false))
        return false;
    if (!m_active_tab_id) {
        if (!m_tab_ids.empty())
            switch_to_tab(m_tab_ids.back());
        else
            fallback_to_main_content();
    }
    sidebar_refresh();
    if (!m_ports.core->move_to_side_panel(trimmed(id)).empty())
        return true;
    // The core refused: the tab comes back to the main browser, as its active tab.
    present_internal_browser_tab(id);
    sidebar_refresh();
    return false;
}

void BrowserTabCoordinator::synchronize_tabs_from_core(platform::BrowserTabList const& tabs)
{
    std::set<std::string> core_ids;
    for (auto const& tab : tabs.tabs)
        if (tab.place == platform::BrowserTabPlace::Main)
            core_ids.insert(tab.tab_id);
    std::vector<std::string> stale;
    for (auto const& id : m_tab_ids)
        if (!core_ids.contains(id))
            stale.push_back(id);
    if (stale.empty())
        return;
    bool const active_was_stale = m_active_tab_id && contains(stale, *m_active_tab_id);
    std::set<std::string> surfaces;
    for (auto const& id : stale)
        if (auto removed = remove_tab_state(id, false); removed && removed->declared_surface_id)
            surfaces.insert(*removed->declared_surface_id);
    for (auto const& surface : surfaces) {
        if (std::ranges::any_of(m_declared_surface_ids, [&](auto const& entry) { return entry.second == surface; }))
            continue;
        if (m_declared_workspace_surface_id == surface)
            m_declared_workspace_surface_id.reset();
        if (auto shown = host())
            shown->declared_browser_surface_did_close(surface);
    }
    if (active_was_stale) {
        auto const& current = tabs.current_tab_id;
        if (!current.empty() && contains(m_tab_ids, current))
            switch_to_tab(current);
        else
            fallback_to_main_content();
    }
    sidebar_refresh();
}

std::vector<BrowserSidebarItem> BrowserTabCoordinator::sidebar_items()
{
    for (auto const& id : m_tab_ids) {
        if (m_tab_favicons.contains(id))
            continue;
        auto url = m_last_observed_urls.find(id);
        if (url == m_last_observed_urls.end())
            continue;
        auto origin = favicon_request_origin(url->second);
        if (!origin || m_tab_favicon_request_origins[id] == *origin)
            continue;
        if (auto view = m_ports.web_views ? m_ports.web_views->find(trimmed(id)) : nullptr) {
            m_tab_favicon_request_origins[id] = *origin;
            fetch_favicon(*origin, id, view);
        }
    }
    std::erase_if(m_tab_favicon_request_origins, [](auto const& entry) { return entry.second.empty(); });
    std::vector<BrowserSidebarItem> items;
    for (auto const& id : m_tab_ids) {
        BrowserSidebarItem item { id, m_ports.new_tab_title, {}, favicon(id) };
        if (auto found = m_tab_titles.find(id); found != m_tab_titles.end())
            item.title = found->second;
        if (auto found = m_last_observed_urls.find(id); found != m_last_observed_urls.end())
            item.url = found->second;
        items.push_back(std::move(item));
    }
    return items;
}

void BrowserTabCoordinator::cleanup()
{
    m_cleaned_up = true;
    m_idle_sweep.reset();
    m_memory_pressure.reset();
    m_active_observation.reset();
    m_tab_title_observations.clear();
    m_attach_retry.reset();
}

void BrowserTabCoordinator::show_browser_view()
{
    if (!m_view || !host())
        return;
    m_view->mount();
    m_view_mounted = true;
}

void BrowserTabCoordinator::hide_browser_view()
{
    if (m_view && m_view_mounted)
        m_view->unmount();
    m_view_mounted = false;
}

void BrowserTabCoordinator::clear_web_view_attachment()
{
    m_active_observation.reset();
    m_attach_retry.reset();
    if (m_active_web_view && m_view)
        m_view->remove(*m_active_web_view);
    m_active_web_view.reset();
    if (m_view) {
        m_view->set_back_enabled(false);
        m_view->set_forward_enabled(false);
    }
    refresh_compact_browser_bar();
}

void BrowserTabCoordinator::attach_web_view(std::string const& id, int attempt)
{
    if (m_active_tab_id != id)
        return;
    auto view = m_ports.web_views ? m_ports.web_views->find(trimmed(id)) : nullptr;
    if (view) {
        show_browser_view();
        if (m_active_web_view && m_active_web_view != view && m_view)
            m_view->remove(*m_active_web_view);
        if (m_view)
            m_view->place(*view);
        m_active_web_view = view;
        observe_active_web_view(view);
        show_address(displayable_url(logical_url(id, view->url())));
        update_navigation_buttons();
        if (m_keys_to_address == id && m_view)
            m_view->focus_address();
        m_keys_to_address.reset();
        return;
    }
    if (attempt <= LAST_ATTACH_ATTEMPT - 1) {
        std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
        m_attach_retry = m_ports.scheduler->after(ATTACH_RETRY, [weak, id, attempt] {
            if (auto self = weak.lock())
                self->attach_web_view(id, attempt + 1);
        });
        return;
    }
    log_error(fmt::format("Failed to attach browser webview after {} retries for tab={}", attempt, trimmed(id)));
    if (m_active_tab_id != id)
        return;
    clear_web_view_attachment();
    hide_browser_view();
    m_active_tab_id.reset();
    if (auto shown = host()) {
        shown->set_navigation_toolbar_force_hidden(false);
        shown->update_sidebar_browser_items(sidebar_items(), std::nullopt);
        if (auto app_tab = shown->active_app_tab_id())
            shown->switch_to_app_tab(*app_tab);
    }
}

void BrowserTabCoordinator::observe_active_web_view(std::shared_ptr<BrowserTabWebView> const& view)
{
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    std::weak_ptr<BrowserTabWebView> weak_view = view;
    m_active_observation = view->observe([weak, weak_view](BrowserTabWebView::Change change) {
        auto self = weak.lock();
        if (!self || weak_view.lock() != self->m_active_web_view)
            return;
        if (change == BrowserTabWebView::Change::Url)
            self->address_changed_soon();
        else
            self->active_web_view_changed(change);
    });
    // The title and the address count from the start, as a fresh observation's first report.
    active_web_view_changed(BrowserTabWebView::Change::Title);
    active_web_view_changed(BrowserTabWebView::Change::Url);
}

void BrowserTabCoordinator::address_changed_soon()
{
    // A page may move within its document every few milliseconds, each address up to what the
    // browser keeps (32 KB), and each one the field, the save buttons, the compact bar and the
    // sidebar would take and lay out anew. The views take the address the page has once the
    // main loop has nothing more pressing, and at most once a spacing: a burst of moves costs
    // them one update, and a page that moves on and on costs what the spacing allows, whatever
    // the length of its addresses, while the engine's own messages wait for the main loop.
    if (!m_ports.scheduler) {
        active_web_view_changed(BrowserTabWebView::Change::Url);
        return;
    }
    if (m_address_update_pending)
        return;
    m_address_update_pending = true;
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    auto update = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_address_update_pending = false;
        self->m_last_address_update = self->m_ports.scheduler->now();
        // The address of whichever page is shown then: a tab shown meanwhile took its own at
        // once, and taking it again changes nothing.
        if (!self->m_cleaned_up)
            self->active_web_view_changed(BrowserTabWebView::Change::Url);
    };
    auto const due = m_last_address_update ? *m_last_address_update + ADDRESS_UPDATE_SPACING : m_ports.scheduler->now();
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(due - m_ports.scheduler->now());
    if (wait <= std::chrono::milliseconds(0)) {
        m_ports.scheduler->post_when_idle(std::move(update));
        return;
    }
    m_address_update = m_ports.scheduler->after(wait, [weak, update = std::move(update)]() mutable {
        if (auto self = weak.lock())
            self->m_ports.scheduler->post_when_idle(std::move(update));
    });
}

void BrowserTabCoordinator::show_address(std::string address)
{
    m_shown_address = std::move(address);
    if (m_view)
        m_view->set_address(m_shown_address);
}

void BrowserTabCoordinator::active_web_view_changed(BrowserTabWebView::Change change)
{
    if (!m_active_tab_id || !m_active_web_view)
        return;
    auto const id = *m_active_tab_id;
    auto& view = *m_active_web_view;
    switch (change) {
    case BrowserTabWebView::Change::Title:
        if (name_tab(id, view, view.url()))
            sidebar_refresh();
        return;
    case BrowserTabWebView::Change::Url: {
        auto const address = view.url();
        auto const logical = logical_url(id, address);
        auto previous = m_last_observed_urls.find(id);
        bool const changed = previous == m_last_observed_urls.end() || previous->second != logical;
        show_address(displayable_url(logical));
        // An untitled web page goes by its address, where it went by the title of the page
        // before or said "New Tab"; the engine tells of no title at all for such a page. Only
        // a web page's: an address the engine shows on the way (a refused redirect's) names
        // nothing. The sidebar takes the name below with the address, and at once when only
        // the name changed: the page that says why an address was refused comes under the
        // address the tab already had.
        bool const renamed = is_web_address(trimmed(address.value_or(""))) && name_tab(id, view, address);
        update_page_save_buttons(logical);
        // The document that says why a tab's first page was not opened has no title of its own
        // to tell of: the tab goes by the title the browser gave it as it showed it.
        if (is_browser_load_error_url(trimmed(view.url().value_or(""))))
            active_web_view_changed(BrowserTabWebView::Change::Title);
        // An own page opened into a tab (its first page, or one the core loaded over the page
        // it showed) was noted as the tab's address before the view showed it, so it comes
        // unchanged; it still needs its place in the tab's history.
        auto const trail = m_own_page_trails.find(id);
        bool const unplaced = is_own_page(logical) && (trail == m_own_page_trails.end() || !trail->second.shown);
        if (changed || unplaced)
            follow_own_pages(id, logical);
        m_last_observed_urls[id] = logical;
        if (changed)
            update_navigation_buttons();
        refresh_compact_browser_bar();
        if (!changed) {
            if (renamed)
                sidebar_refresh(id);
            return;
        }
        if (auto url = view.url())
            if (auto origin = favicon_request_origin(*url)) {
                if (m_tab_favicon_request_origins[id] != *origin) {
                    m_tab_favicons.erase(id);
                    m_tab_favicon_request_origins[id] = *origin;
                }
                if (!m_tab_favicons.contains(id))
                    fetch_favicon(*origin, id, m_active_web_view);
            }
        std::erase_if(m_tab_favicon_request_origins, [](auto const& entry) { return entry.second.empty(); });
        sidebar_refresh(id);
        return;
    }
    case BrowserTabWebView::Change::CanGoBack:
    case BrowserTabWebView::Change::CanGoForward:
        history_changed();
        return;
    case BrowserTabWebView::Change::EntryAdded:
        own_page_entry_added(id);
        history_changed();
        return;
    }
}

void BrowserTabCoordinator::history_changed()
{
    // One move in the page's history comes as up to three changes in one turn (Back, Forward,
    // a new entry), and each would set the buttons and lay out the compact bar anew: the
    // buttons follow the history once, when the turn's work is done, as it then stands.
    if (!m_ports.scheduler) {
        update_navigation_buttons();
        return;
    }
    if (std::exchange(m_navigation_buttons_pending, true))
        return;
    m_ports.scheduler->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->m_navigation_buttons_pending = false;
        if (!self->m_cleaned_up)
            self->update_navigation_buttons();
    });
}

void BrowserTabCoordinator::follow_own_pages(std::string const& id, std::string const& logical)
{
    auto& trail = m_own_page_trails[id];
    if (!is_own_page(logical)) {
        trail.asked.reset();
        if (!trail.shown)
            return;
        // Gone on from an own page to a new document: the own pages shown after it in its gap
        // are left, and so is every later gap. The new entry follows the engine's current one,
        // so from a page Back showed over the entry after it, that entry now lies before it.
        // A page whose address is that entry's own takes the entry instead of making one, and
        // so the own pages still stand before it.
        auto const place = *std::exchange(trail.shown, std::nullopt);
        auto chain = std::move(trail.gaps[place.gap]);
        chain.resize(std::min(chain.size(), place.index + 1));
        bool const made = std::exchange(trail.entry_made, false);
        auto const gap = place.gap + (place.over_next && made ? 1 : 0);
        std::erase_if(trail.gaps, [&](auto const& entry) { return entry.first >= place.gap; });
        trail.gaps[gap] = std::move(chain);
        trail.left = gap;
        return;
    }
    if (auto const asked = std::exchange(trail.asked, std::nullopt)) {
        auto const found = trail.gaps.find(asked->gap);
        if (found != trail.gaps.end() && asked->index < found->second.size() && found->second[asked->index] == logical) {
            trail.shown = asked;
            trail.entry_made = false;
            return;
        }
    }
    trail.entry_made = false;
    if (trail.shown) {
        // Opened from the own page shown, it follows that page in its gap.
        auto& chain = trail.gaps[trail.shown->gap];
        chain.resize(std::min(chain.size(), trail.shown->index + 1));
        chain.push_back(logical);
        trail.shown->index = chain.size() - 1;
        return;
    }
    // Opened over a web page, it follows the engine's current entry; the own pages that stood
    // after that entry are left.
    auto const position = m_active_web_view ? m_active_web_view->history_position() : std::nullopt;
    auto const gap = position ? *position + 1 : 0;
    std::erase_if(trail.gaps, [&](auto const& entry) { return entry.first >= gap; });
    trail.gaps[gap] = { logical };
    trail.shown = OwnPagePlace { gap, 0, false };
}

void BrowserTabCoordinator::own_page_entry_added(std::string const& id)
{
    auto found = m_own_page_trails.find(id);
    if (found == m_own_page_trails.end() || !m_active_web_view)
        return;
    auto& trail = found->second;
    auto const position = m_active_web_view->history_position();
    if (trail.shown) {
        // The first document of a tab's view takes an entry even when it is an own page: the
        // page stands after that entry, its own, which Back does not go to. An entry for a web
        // page followed from the own page is told of before its address is, and stands after it.
        auto const entry = m_active_web_view->history_entry_url();
        bool const own_entry = entry && is_own_page(*entry) && !is_browser_load_error_url(*entry);
        if (own_entry && position == 0u && trail.shown->gap == 0) {
            auto chain = std::move(trail.gaps[0]);
            trail.gaps.clear();
            trail.gaps[1] = std::move(chain);
            trail.shown = OwnPagePlace { 1, trail.shown->index, false };
            trail.first_entry_own = true;
        } else {
            trail.entry_made = true;
        }
        return;
    }
    auto const kept = std::exchange(trail.left, std::nullopt);
    if (!position)
        return;
    // A new entry drops the entries after the one it follows, and the own pages among them;
    // the own pages a navigation went on from stand before the entry it made.
    std::erase_if(trail.gaps, [&](auto const& entry) { return entry.first > *position || (entry.first == *position && kept != position); });
}

BrowserTabCoordinator::OwnPageTrail const* BrowserTabCoordinator::own_page_trail() const
{
    if (!m_active_tab_id)
        return nullptr;
    auto const found = m_own_page_trails.find(*m_active_tab_id);
    return found == m_own_page_trails.end() ? nullptr : &found->second;
}

std::optional<BrowserTabCoordinator::OwnPagePlace> BrowserTabCoordinator::own_page_behind() const
{
    auto const* trail = own_page_trail();
    if (!trail || !m_active_web_view)
        return std::nullopt;
    if (trail->shown) {
        if (trail->shown->index == 0)
            return std::nullopt;
        return OwnPagePlace { trail->shown->gap, trail->shown->index - 1, trail->shown->over_next };
    }
    // A web page: the last own page in the gap before its entry.
    auto const position = m_active_web_view->history_position();
    auto const found = trail->gaps.find(position.value_or(0));
    if (found == trail->gaps.end() || found->second.empty())
        return std::nullopt;
    return OwnPagePlace { found->first, found->second.size() - 1, true };
}

std::optional<BrowserTabCoordinator::OwnPagePlace> BrowserTabCoordinator::own_page_ahead() const
{
    auto const* trail = own_page_trail();
    if (!trail || !m_active_web_view)
        return std::nullopt;
    if (trail->shown) {
        auto const found = trail->gaps.find(trail->shown->gap);
        if (found == trail->gaps.end() || trail->shown->index + 1 >= found->second.size())
            return std::nullopt;
        return OwnPagePlace { trail->shown->gap, trail->shown->index + 1, trail->shown->over_next };
    }
    auto const position = m_active_web_view->history_position();
    if (!position)
        return std::nullopt;
    auto const found = trail->gaps.find(*position + 1);
    if (found == trail->gaps.end() || found->second.empty())
        return std::nullopt;
    return OwnPagePlace { found->first, 0, false };
}

bool BrowserTabCoordinator::show_own_page_at(std::string const& id, OwnPagePlace place)
{
    auto& trail = m_own_page_trails[id];
    auto const found = trail.gaps.find(place.gap);
    if (found == trail.gaps.end() || place.index >= found->second.size())
        return false;
    // Asked before the page shows: the engine may tell of its address within the call.
    trail.asked = place;
    if (!m_ports.core->show_own_page(id, found->second[place.index])) {
        trail.asked.reset();
        return false;
    }
    attach_web_view(id, 0);
    return true;
}

bool BrowserTabCoordinator::active_can_go_back() const
{
    if (!m_active_tab_id || !m_active_web_view)
        return false;
    if (own_page_behind())
        return true;
    if (auto const* trail = own_page_trail(); trail && trail->shown) {
        // The start page begins the history of a tab that showed it.
        if (logical_url(*m_active_tab_id, m_active_web_view->url()) == START_PAGE)
            return false;
        // Before an own page lies the entry before its gap, the engine's current one unless
        // Back showed the page over the entry after it; the first own page's entry is its own.
        return trail->shown->gap > (trail->first_entry_own ? 1u : 0u);
    }
    return m_active_web_view->can_go_back();
}

bool BrowserTabCoordinator::active_can_go_forward() const
{
    if (!m_active_web_view)
        return false;
    if (own_page_ahead())
        return true;
    if (auto const* trail = own_page_trail(); trail && trail->shown && trail->shown->over_next)
        return true;
    return m_active_web_view->can_go_forward();
}

void BrowserTabCoordinator::update_navigation_buttons()
{
    if (!m_view)
        return;
    bool const interacted = m_active_tab_id && m_interacted_tabs.contains(*m_active_tab_id);
    m_view->set_back_enabled(interacted && active_can_go_back());
    m_view->set_forward_enabled(interacted && active_can_go_forward());
    refresh_compact_browser_bar();
}

std::string BrowserTabCoordinator::logical_url(std::string const& id, std::optional<std::string> const& web_view_url) const
{
    auto const url = trimmed(web_view_url.value_or(""));
    if (!url.empty() && !is_browser_load_error_url(url))
        return url;
    auto found = m_last_observed_urls.find(id);
    return found == m_last_observed_urls.end() ? std::string() : found->second;
}

std::string BrowserTabCoordinator::displayable_url(std::optional<std::string> const& url) const
{
    auto const text = trimmed(url.value_or(""));
    if (text.empty() || m_ports.core->url_is_hidden(text) || is_browser_load_error_url(text))
        return {};
    // The field shows the address as the browser keeps it: a page's megabyte address is cut
    // where it enters, and a field that showed less of an ordinary long one would load the cut
    // text when the person presses Enter in it. A user name and password are not shown: put
    // before the host, they read as the site and push the real one past the field's end.
    return webview::WebValue::address_for_person(webview::WebValue::from_engine(webview::WebValue::Kind::Address, text).kept());
}

void BrowserTabCoordinator::ensure_title_observation(std::string const& id, int attempt)
{
    if (!contains(m_tab_ids, id) || m_tab_title_observations.contains(id))
        return;
    auto view = m_ports.web_views ? m_ports.web_views->find(trimmed(id)) : nullptr;
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    if (view) {
        // The observation holds the view's wrapper: nobody else does once the tab is behind
        // another, and its titles went nowhere then.
        auto report = [weak, view, id] {
            auto self = weak.lock();
            if (self && contains(self->m_tab_ids, id) && self->name_tab(id, *view, view->url()))
                self->sidebar_refresh();
        };
        m_tab_title_observations[id] = view->observe([report](BrowserTabWebView::Change change) {
            if (change == BrowserTabWebView::Change::Title)
                report();
        });
        report();
        return;
    }
    if (attempt > LAST_ATTACH_ATTEMPT - 1)
        return;
    // Retries end with the coordinator; the tab is checked again at each one.
    auto retry = std::make_shared<nyapp::Subscription>();
    *retry = m_ports.scheduler->after(TITLE_RETRY, [weak, id, attempt, retry]() mutable {
        if (auto self = weak.lock(); self && !self->m_cleaned_up)
            self->ensure_title_observation(id, attempt + 1);
        retry.reset();
    });
}

std::optional<std::string> BrowserTabCoordinator::page_name(BrowserTabWebView const& view, std::optional<std::string> const& url) const
{
    auto title = trimmed(view.title().value_or(""));
    if (!title.empty())
        return title;
    // The document that says why a page was not opened goes by the title the browser gave the
    // tab as it showed it, when it tells of none.
    if (is_browser_load_error_url(trimmed(url.value_or(""))))
        return std::nullopt;
    return displayable_url(url);
}

bool BrowserTabCoordinator::name_tab(std::string const& id, BrowserTabWebView const& view, std::optional<std::string> const& url)
{
    if (!contains(m_tab_ids, id))
        return false;
    auto name = page_name(view, url);
    if (!name)
        return false;
    // No name at all (a new tab that shows nothing yet): the tab is the new tab it is.
    if (name->empty())
        return m_tab_titles.erase(id) > 0;
    auto& stored = m_tab_titles[id];
    if (stored == *name)
        return false;
    stored = std::move(*name);
    return true;
}

void BrowserTabCoordinator::start_memory_management_if_needed()
{
    if (m_memory_management_started || m_cleaned_up)
        return;
    m_memory_management_started = true;
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    if (m_ports.memory_pressure)
        m_memory_pressure = m_ports.memory_pressure->start([weak](MemoryPressure pressure) {
            if (auto self = weak.lock(); self && pressure != MemoryPressure::none)
                self->discard_background_tabs(pressure == MemoryPressure::critical ? 0 : PRESSURE_WARNING_MIN_IDLE);
        });
    if (!m_ports.scheduler)
        return;
    // A repeating sweep: each run schedules the next while the coordinator lives.
    auto sweep = std::make_shared<std::function<void()>>();
    *sweep = [weak, sweep_weak = std::weak_ptr(sweep)] {
        auto self = weak.lock();
        auto next = sweep_weak.lock();
        if (!self || !next || self->m_cleaned_up)
            return;
        self->discard_background_tabs(IDLE_SWEEP_MIN_IDLE);
        self->m_idle_sweep = self->m_ports.scheduler->after(IDLE_SWEEP_INTERVAL, [next] { (*next)(); });
    };
    m_idle_sweep = m_ports.scheduler->after(IDLE_SWEEP_INTERVAL, [sweep] { (*sweep)(); });
}

void BrowserTabCoordinator::touch_recency(std::string const& id)
{
    std::erase(m_tab_recency, id);
    m_tab_recency.push_back(id);
}

void BrowserTabCoordinator::discard_background_tabs(double min_idle_seconds)
{
    auto const at = now();
    std::vector<std::string> candidates;
    for (auto const& id : m_tab_recency) {
        if (id == m_active_tab_id || !contains(m_tab_ids, id) || m_discarded_tabs.contains(id))
            continue;
        auto since = m_backgrounded_at.find(id);
        // A tab never backgrounded has been idle for as long as can be.
        double const idle = since == m_backgrounded_at.end()
            ? std::numeric_limits<double>::infinity()
            : std::chrono::duration<double>(at - since->second).count();
        if (idle >= min_idle_seconds)
            candidates.push_back(id);
    }
    bool discarded = false;
    for (auto const& id : candidates)
        if (m_ports.core->discard(trimmed(id))) {
            m_discarded_tabs.insert(id);
            // Its web view is gone; a later one reports its title afresh and begins a history
            // of its own.
            m_tab_title_observations.erase(id);
            m_own_page_trails.erase(id);
            discarded = true;
        }
    if (discarded)
        sidebar_refresh();
}

void BrowserTabCoordinator::fetch_favicon(std::string const& origin, std::string const& id, std::shared_ptr<BrowserTabWebView> const& view)
{
    if (origin.starts_with("velmora://")) {
        if (auto shown = host())
            if (auto icon = shown->bundled_favicon()) {
                m_tab_favicons[id] = icon;
                sidebar_refresh();
            }
        return;
    }
    if (!m_ports.favicons || !view)
        return;
    std::weak_ptr<BrowserTabCoordinator> weak = weak_from_this();
    m_ports.favicons->resolve(view, [weak, id, origin](std::shared_ptr<std::string const> icon) {
        auto self = weak.lock();
        if (!icon || !self || !contains(self->m_tab_ids, id))
            return;
        auto requested = self->m_tab_favicon_request_origins.find(id);
        if (requested == self->m_tab_favicon_request_origins.end() || requested->second != origin)
            return;
        self->m_tab_favicons[id] = icon;
        self->sidebar_refresh();
    });
}

}
