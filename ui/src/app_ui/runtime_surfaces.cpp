// The declared user interface's surfaces in the shell window: the mains of its main area and
// the sidebar's list of them, the asides docked in its panels, and their moves between the two.
// The core decides which main is active and what a close or rename removes; the runtime follows.

#include <velmora/ui/app_ui/runtime.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/ui/terminal/log.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <ranges>

namespace velmora::ui::app_ui {

namespace {

using Kind = NyAppUIConfig::Content::Kind;
using Role = NyAppUIConfig::Role;

// Used when a panel is registered for the first time; the callers check has_panel first, so a
// panel the shell already knows is not registered again at this size.
constexpr double DEFAULT_PANEL_SIZE = 320.0;
// close_aside_slot_child answers for this id before it touches any record.
constexpr std::string_view SHELL_TERMINAL_SURFACE_ID = "shell:terminal";

// The page path the core opens a mini-app at: "/" and nothing both mean its entry page.
std::string panel_page_path(std::string const& resolved)
{
    // The text is trimmed before it is compared, so "/" with blanks around it also becomes the
    // empty string, while a path such as "/settings" keeps its leading slash.
    auto path = base::trim(resolved);
    return path == "/" ? std::string() : std::string(path);
}

// Returns a pointer into the snapshot's own items, or null when the id is not listed. The pointer
// is good only while that snapshot lives unchanged, so callers hold the snapshot in a local for as
// long as they use the item.
SurfaceSwitcherSnapshot::Item const* item_of(SurfaceSwitcherSnapshot const& snapshot, std::string const& id)
{
    auto found = std::ranges::find(snapshot.items, id, &SurfaceSwitcherSnapshot::Item::surface_id);
    return found == snapshot.items.end() ? nullptr : &*found;
}

// Builds a random UUID from two 64-bit draws. add_surface_for_active_main uses it as the key of a
// new terminal, so that repeated calls give different surface ids.
std::string lowercase_uuid()
{
    std::random_device device;
    // The first draw is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // is undefined. The two draws then fill the upper and lower halves of the seed.
    std::mt19937_64 engine((std::uint64_t(device()) << 32) ^ device());
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uint64_t high = bits(engine);
    std::uint64_t low = bits(engine);
    // Version 4, variant 1.
    high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    // Clears the top two bits and sets them to binary 10, so the fourth group starts with 8, 9, a
    // or b: a leading f is masked to 3 and then becomes b.
    low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    // The narrowing casts do the slicing: high gives bits 63-32, 31-16 and 15-0, low gives 63-48
    // and 47-0. Zero padding keeps the groups at 8, 4, 4, 4 and 12 digits even when a value is
    // small.
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", std::uint32_t(high >> 32), std::uint16_t(high >> 16),
        std::uint16_t(high), std::uint16_t(low >> 48), low & 0xffffffffffffULL);
}

}

// Selects the tab if the shell already has one for this app and mounts the provider only
// otherwise, so activating the same mini-app again does not mount it a second time.
void NyAppAppUIRuntime::show_nyapp_main(AppUiShell& shell, std::string const& app_id)
{
    if (shell.has_tab(app_id))
        shell.select_tab(app_id);
    else
        shell.mount_nyapp_main_provider(app_id);
}

// The role is passed in because callers work with the effective role, which can differ from the
// declared one in the surface. An unset resizable means true, an unset traffic-light choice means
// shown only for a main, and an unset size stays unset.
ManagedWindowPresentation NyAppAppUIRuntime::window_presentation(NyAppUIConfig::Surface const& surface, Role role) const
{
    ManagedWindowPresentation presentation;
    presentation.title = m_app_config.product_name;
    if (surface.size)
        presentation.size = surface.size->window_size();
    presentation.resizable = surface.resizable.value_or(true);
    presentation.role = std::string(to_string(role));
    presentation.show_traffic_lights = surface.show_traffic_lights.value_or(role == Role::Main);
    return presentation;
}

// Opens a main in the shell window in one of two ways. A main that is already active and opened is
// only brought back; any other has its content presented first, and only then do the visible ids
// and the core's active main change. The activator argument is not used for mains.
std::expected<void, NyAppUIError> NyAppAppUIRuntime::open_window_surface(
    NyAppUIConfig::Surface const& surface, std::optional<std::string> const&)
{
    auto const& id = surface.id;
    if (!m_graph_owner_app_id)
        return std::unexpected(NyAppUIError { fmt::format("{}main surfaces require a graph owner", INVALID_PREFIX) });
    auto const shell = this->shell();
    if (!shell)
        return std::unexpected(
            NyAppUIError { fmt::format("{}surface {} cannot be opened: the window is not available", UNSUPPORTED_PREFIX, id) });
    auto const& owner = *m_graph_owner_app_id;
    auto const role = effective_role(surface);
    // Taken before the main may be added below, so it describes the switcher as it was. A main
    // that is new to the switcher is therefore not mistaken for the active one later and goes
    // through the full opening.
    auto const snapshot = m_switcher.snapshot(owner);
    // The core is asked to add the main only if the switcher does not list it yet, so reopening a
    // listed main does not ask for a second entry.
    if (!(snapshot && item_of(*snapshot, id)) && !m_switcher.open_declared_main(owner, surface))
        return std::unexpected(NyAppUIError { fmt::format("{}failed to open main surface {}", INVALID_PREFIX, id) });

    shell->apply_managed_window_presentation(window_presentation(surface, role));

    auto const& content = surface.content;
    // A main the window cannot show is refused with the reason.
    auto unavailable_main = [&](std::string_view what) {
        return std::unexpected(NyAppUIError {
            fmt::format("{}failed to present {} main surface {}: the {} is not available", UNSUPPORTED_PREFIX, what, id, what) });
    };
    // Both tests are needed: the core may name this main active although the runtime has not
    // opened it. In that case the id is missing from the opened set and the full opening below
    // runs instead.
    if (snapshot && snapshot->active_surface_id == id && m_opened_surface_ids.contains(id)) {
        shell->show();
        m_visible_surface_ids.insert(id);
        if (content.is_native_terminal()) {
            if (!present_terminal_main(*shell, id))
                return unavailable_main("terminal");
            refresh_chrome_actions();
            return {};
        }
        if (content.kind == Kind::Url || content.is_native_browser()) {
            if (!shell->open_declared_browser_main(id, content.url))
                return unavailable_main("browser");
            refresh_chrome_actions();
            return {};
        }
        // The provider is mounted only if the window has another app attached, or none, so showing
        // the current mini-app again does not remount it.
        if (content.kind == Kind::NyApp && content.app_id && shell->attached_main_app_id() != content.app_id)
            shell->mount_nyapp_main_provider(*content.app_id);
        refresh_chrome_actions();
        return {};
    }
    shell->show();
    // Content that can be refused is presented here, ahead of the bookkeeping below, so a refusal
    // returns before the previous main loses its visible mark and before the core is told of a
    // change.
    switch (content.kind) {
    case Kind::Page:
        return std::unexpected(
            NyAppUIError { fmt::format("{}surface {} uses unsupported main content", UNSUPPORTED_PREFIX, id) });
    case Kind::Url:
        if (!shell->open_declared_browser_main(id, content.url))
            return unavailable_main("browser");
        break;
    case Kind::Native:
        if (content.is_native_terminal()) {
            if (!present_terminal_main(*shell, id))
                return unavailable_main("terminal");
            break;
        }
        if (content.is_native_browser()) {
            if (!shell->open_declared_browser_main(id, std::nullopt))
                return unavailable_main("browser");
            break;
        }
        return std::unexpected(
            NyAppUIError { fmt::format("{}surface {} uses unsupported native main content", UNSUPPORTED_PREFIX, id) });
    case Kind::NyApp:
        // The page host opens the mini-app when it is mounted below.
        break;
    }
    // Declared surfaces share one main area, so those whose effective role is main lose their
    // visible mark; asides and floats keep theirs. The new id must be inserted after this loop,
    // which would otherwise erase it again.
    for (auto const& [other, declared] : m_surface_by_id)
        if (effective_role(declared) == Role::Main)
            m_visible_surface_ids.erase(other);
    m_opened_surface_ids.insert(id);
    m_visible_surface_ids.insert(id);
    // A core without this callback counts as a failure here, just like a refusal, and the mini-app
    // below is then not mounted.
    if (!m_core.set_active_main_surface || !m_core.set_active_main_surface(owner, id))
        return std::unexpected(NyAppUIError { fmt::format("{}failed to activate main surface {}", INVALID_PREFIX, id) });
    if (content.app_id)
        shell->mount_nyapp_main_provider(*content.app_id);
    refresh_chrome_actions();
    return {};
}

// Shows the terminal workspace for this main and keeps its automatic title in step with the core:
// once from the title returned now, and later through the callback. Returns false only if the
// shell could not show the terminal.
bool NyAppAppUIRuntime::present_terminal_main(AppUiShell& shell, std::string const& id)
{
    // The shell's callback holds a weak reference, so it does not keep the runtime alive and does
    // nothing once the runtime is gone.
    std::weak_ptr<NyAppAppUIRuntime> weak = weak_from_this();
    auto shown = shell.present_terminal_main(id, [weak, id](std::string const& title) {
        auto runtime = weak.lock();
        // The owner and the core callback are looked up when the title arrives, not when the
        // terminal was shown. The chrome is refreshed only if the core accepted the title.
        if (runtime && runtime->m_graph_owner_app_id && runtime->m_core.set_surface_automatic_title
            && runtime->m_core.set_surface_automatic_title(*runtime->m_graph_owner_app_id, id, title))
            runtime->refresh_chrome_actions();
    });
    if (!shown)
        return false;
    // The result is ignored because a refused title does not make the terminal unusable. No
    // refresh is needed here, as open_window_surface refreshes the chrome after a successful
    // return.
    if (m_graph_owner_app_id && shown->active_title && m_core.set_surface_automatic_title)
        (void)m_core.set_surface_automatic_title(*m_graph_owner_app_id, id, *shown->active_title);
    return true;
}

// Turns the core's switcher entries into sidebar rows in the same order. Without a snapshot the
// list is empty.
std::vector<NyAppUIActionItem> NyAppAppUIRuntime::main_sidebar_items(std::optional<SurfaceSwitcherSnapshot> const& snapshot) const
{
    std::vector<NyAppUIActionItem> items;
    if (!snapshot)
        return items;
    for (auto const& entry : snapshot->items) {
        // Leaves out entries that activate_switcher_main could not open: an undeclared id is kept
        // only if its content is a mini-app, so an undeclared "native" entry gets no row.
        if (!m_surface_by_id.contains(entry.surface_id) && entry.content.kind != "nyapp")
            continue;
        NyAppUIActionItem item;
        item.id = entry.surface_id;
        item.label = entry.title.value_or(entry.surface_id);
        auto icon = m_switcher.resolved_icon(entry.icon);
        if (icon.url) {
            // The sidebar draws image files; other addresses have no image here.
            constexpr std::string_view FILE_SCHEME = "file://";
            if (icon.url->starts_with(FILE_SCHEME))
                item.icon_url = std::filesystem::path(icon.url->substr(FILE_SCHEME.size()));
        }
        item.built_in_icon = icon.built_in;
        item.content_app_id = entry.content.app_id;
        item.shows_nyapp_tab_bar = entry.content.kind == "nyapp";
        item.active = entry.active;
        item.closable = entry.closable;
        item.renameable = entry.renameable;
        item.title_overridden = entry.title_overridden;
        item.sidebar_action_source = SidebarActionSource::runtime;
        items.push_back(std::move(item));
    }
    return items;
}

// A declared surface takes the ordinary opening path, which reports its own errors. An undeclared
// one can be shown only if the switcher lists it as a mini-app with an app id; anything else is
// logged.
void NyAppAppUIRuntime::activate_switcher_main(std::string const& id)
{
    if (m_surface_by_id.contains(id)) {
        open_surface_handling_error(id);
        return;
    }
    if (m_graph_owner_app_id)
        if (auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id))
            if (auto const* item = item_of(*snapshot, id); item && item->content.kind == "nyapp" && item->content.app_id) {
                if (auto shell = this->shell())
                    show_nyapp_main(*shell, *item->content.app_id);
                if (m_core.set_active_main_surface)
                    (void)m_core.set_active_main_surface(*m_graph_owner_app_id, id);
                return;
            }
    m_core.log_error("AppUI cannot activate undeclared surface=" + id);
}

// Closes a main by performing the close action that the core's own menu offers for it, so the core
// decides which surfaces go. The runtime then drops their content and shows the main the core made
// active. Returns true only if this very id was among those removed.
bool NyAppAppUIRuntime::close_main_surface(std::string const& id)
{
    if (!m_graph_owner_app_id || !m_menus)
        return false;
    auto const& owner = *m_graph_owner_app_id;
    // Must be taken before the action runs: the removed entries are looked up here for their
    // content, which an undeclared mini-app needs to have its session closed.
    auto const before = m_switcher.snapshot(owner);
    if (!before)
        return false;
    auto const menu = m_menus->snapshot(owner, id, {});
    if (!menu)
        return false;
    std::optional<SurfaceMenuAction> close;
    // The first matching action owned by the switcher wins; later matches are skipped because
    // close is already set. A menu without one means the main cannot be closed.
    for (auto const& section : menu->sections)
        for (auto const& item : section.items)
            if (!close && item.action.owner == "switcher" && (item.action.action == "close" || item.action.action == "closeApp"))
                close = item.action;
    if (!close)
        return false;
    // The action is sent with the revision of the menu it was read from, so the core can tell
    // which state of the menu the choice refers to.
    auto execution = m_menus->perform(owner, menu->revision, id, *close, std::nullopt);
    if (!execution)
        return false;
    if (!execution->accepted) {
        refresh_chrome_actions();
        return false;
    }
    // One close may remove several mains. If closing A removes A and B and leaves C active, the
    // contents of A and B are discarded first and C is presented once, from the snapshot the
    // action returned.
    if (!execution->removed_surface_ids.empty()) {
        for (auto const& removed : execution->removed_surface_ids) {
            auto const* item = item_of(*before, removed);
            discard_main_surface_content(removed, item ? std::optional(item->content) : std::nullopt);
        }
        present_switcher_successor(execution->snapshot, owner);
    }
    refresh_chrome_actions();
    auto const& removed = execution->removed_surface_ids;
    return std::ranges::find(removed, id) != removed.end();
}

// Makes a neighbouring main active in the core without closing this one or presenting the
// neighbour's content. It applies only to the active main and fails if there is no other to go to.
bool NyAppAppUIRuntime::leave_main_surface(std::string const& id)
{
    if (!m_graph_owner_app_id || !m_core.set_active_main_surface)
        return false;
    auto const& owner = *m_graph_owner_app_id;
    auto const snapshot = m_switcher.snapshot(owner);
    if (!snapshot || snapshot->active_surface_id != id)
        return false;
    // The main before it in the switcher's order, else the one after it.
    auto const& items = snapshot->items;
    auto const at = std::ranges::find_if(items, [&](auto const& item) { return item.surface_id == id; });
    if (at == items.end())
        return false;
    // With mains a, b, c, leaving b picks a and leaving a picks b. With a alone, the next position
    // is the end of the list and the method gives up before it changes anything.
    auto const beside = at != items.begin() ? std::prev(at) : std::next(at);
    if (beside == items.end())
        return false;
    m_visible_surface_ids.erase(id);
    bool const left = m_core.set_active_main_surface(owner, beside->surface_id);
    refresh_chrome_actions();
    return left;
}

// Renames through the core's menu, as closing does, but takes only an enabled action. The core may
// remove surfaces as part of a rename, so removals and a new active main are handled here too. The
// chrome is refreshed even if no rename took place.
void NyAppAppUIRuntime::commit_surface_rename(std::string const& surface_id, std::string const& title)
{
    if (m_graph_owner_app_id && m_menus)
        if (auto menu = m_menus->snapshot(*m_graph_owner_app_id, surface_id, {})) {
            std::optional<SurfaceMenuAction> rename;
            for (auto const& section : menu->sections)
                for (auto const& item : section.items)
                    if (!rename && item.enabled && item.action.action == "rename")
                        rename = item.action;
            if (rename)
                if (auto execution = m_menus->perform(*m_graph_owner_app_id, menu->revision, surface_id, *rename, title);
                    execution && execution->accepted) {
                    for (auto const& removed : execution->removed_surface_ids)
                        discard_main_surface_content(removed, std::nullopt);
                    if (!execution->removed_surface_ids.empty())
                        present_switcher_successor(execution->snapshot, *m_graph_owner_app_id);
                }
        }
    refresh_chrome_actions();
}

// Brings the window in line with the main the core names active after a close, rename or demotion.
// A declared main must open before the core is told of it; an undeclared mini-app is activated
// first and its tab shown afterwards. Without an active main nothing changes.
void NyAppAppUIRuntime::present_switcher_successor(SurfaceSwitcherSnapshot const& snapshot, std::string const& owner_app_id)
{
    auto const& active = snapshot.active_surface_id;
    if (!active)
        return;
    bool const declared = m_surface_by_id.contains(*active);
    if (declared && !open_managed_surface_now(*active))
        return;
    if (m_core.set_active_main_surface)
        (void)m_core.set_active_main_surface(owner_app_id, *active);
    if (declared)
        return;
    auto const* item = item_of(snapshot, *active);
    if (!item || item->content.kind != "nyapp" || !item->content.app_id)
        return;
    if (auto shell = this->shell())
        show_nyapp_main(*shell, *item->content.app_id);
}

// Shows again the main that the core holds as active. It returns false if there is none, if its
// content cannot be shown, or if the core refuses the activation.
bool NyAppAppUIRuntime::restore_active_main_provider()
{
    if (!m_graph_owner_app_id)
        return false;
    auto const& owner = *m_graph_owner_app_id;
    auto snapshot = m_switcher.snapshot(owner);
    if (!snapshot || !snapshot->active_surface_id)
        return false;
    auto const& active = *snapshot->active_surface_id;
    auto activate = [&] { return m_core.set_active_main_surface && m_core.set_active_main_surface(owner, active); };
    // The short circuit keeps the order: a declared main that fails to open is not activated.
    if (m_surface_by_id.contains(active))
        return open_managed_surface_now(active) && activate();
    auto const* item = item_of(*snapshot, active);
    if (!item || item->content.kind != "nyapp" || !item->content.app_id)
        return false;
    // A missing shell window does not stop the activation below; the tab is simply not shown now.
    if (auto shell = this->shell())
        show_nyapp_main(*shell, *item->content.app_id);
    return activate();
}

// Adds another terminal main, and only while the active main is itself a native terminal. Other
// content gives false.
bool NyAppAppUIRuntime::add_surface_for_active_main()
{
    if (!m_graph_owner_app_id)
        return false;
    auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id);
    if (!snapshot || !snapshot->active_surface_id)
        return false;
    auto const* item = item_of(*snapshot, *snapshot->active_surface_id);
    if (!item || item->content.kind != "native" || item->content.capability != "terminal")
        return false;
    // Being in m_surface_by_id is not enough. The id must also be in the declared set and act as a
    // main at present, so a terminal whose role is overridden to aside is refused.
    auto declared = m_surface_by_id.find(*snapshot->active_surface_id);
    if (declared == m_surface_by_id.end() || !m_declared_surface_ids.contains(declared->first)
        || effective_role(declared->second) != Role::Main)
        return false;
    auto const key = lowercase_uuid();
    return open_managed_native_surface("native:terminal:" + key, "terminal", key, "main", std::nullopt);
}

// Follows a switch that has already happened in the browser, so it opens nothing and only brings
// the records in line. The core is asked first; if it refuses, the visible set stays as it was.
// Surfaces with other than web content are ignored.
void NyAppAppUIRuntime::did_activate_browser_main_surface(std::string const& id)
{
    if (!m_graph_owner_app_id)
        return;
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end())
        return;
    auto const& content = found->second.content;
    if (content.kind != Kind::Url && !content.is_native_browser())
        return;
    if (!m_core.set_active_main_surface || !m_core.set_active_main_surface(*m_graph_owner_app_id, id))
        return;
    for (auto const& [other, surface] : m_surface_by_id)
        if (effective_role(surface) == Role::Main)
            m_visible_surface_ids.erase(other);
    m_opened_surface_ids.insert(id);
    m_visible_surface_ids.insert(id);
    refresh_chrome_actions();
}

// Releases what a removed main was showing and forgets its records. A declared surface is handled
// by its own content; an undeclared one needs the content it had in the switcher, and without that
// only its records go.
void NyAppAppUIRuntime::discard_main_surface_content(
    std::string const& id, std::optional<SurfaceSwitcherSnapshot::Content> const& previous_content)
{
    m_opened_surface_ids.erase(id);
    m_visible_surface_ids.erase(id);
    auto const shell = this->shell();
    // Terminals are discarded with or without a shell window. For other declared content the shell
    // is used if there is one, and the host's discard callback is the fallback when there is none.
    if (auto found = m_surface_by_id.find(id); found != m_surface_by_id.end()) {
        auto const& content = found->second.content;
        if (content.is_native_terminal()) {
            discard_terminal_surface_content(id);
        } else if (shell) {
            if (content.kind == Kind::Url || content.is_native_browser())
                shell->close_declared_browser_main(id);
            if (content.kind == Kind::NyApp && content.app_id)
                shell->close_session(*content.app_id);
        } else if (m_host.discard_surface) {
            m_host.discard_surface(found->second);
        }
    } else if (shell && previous_content && previous_content->kind == "nyapp" && previous_content->app_id) {
        shell->close_session(*previous_content->app_id);
    }
    forget_overrides(id);
}

// Gives the dock position from the effective role and edge, so a surface that has been moved is
// placed where it is now. Empty means that it is no aside or has no edge; callers refuse to dock
// it then.
std::optional<workspace::PanelPosition> NyAppAppUIRuntime::panel_position(NyAppUIConfig::Surface const& surface) const
{
    if (effective_role(surface) != Role::Aside)
        return std::nullopt;
    auto edge = effective_edge(surface);
    if (!edge)
        return std::nullopt;
    switch (*edge) {
    case NyAppUIConfig::Edge::Left:
        return workspace::PanelPosition::left;
    case NyAppUIConfig::Edge::Right:
        return workspace::PanelPosition::right;
    case NyAppUIConfig::Edge::Top:
        return workspace::PanelPosition::top;
    case NyAppUIConfig::Edge::Bottom:
        return workspace::PanelPosition::bottom;
    }
    return std::nullopt;
}

// Tells the core that an aside is docked. With no edge known, a terminal is reported at the bottom
// and other content at the right. The core's answer is ignored, as the panel is already shown.
void NyAppAppUIRuntime::register_host_aside_for_surface(NyAppUIConfig::Surface const& surface)
{
    if (!m_graph_owner_app_id)
        return;
    auto const edge = effective_edge(surface);
    if (surface.content.is_native_terminal()) {
        if (m_core.register_host_aside_content)
            (void)m_core.register_host_aside_content(
                *m_graph_owner_app_id, surface.id, "terminal", edge ? std::string(to_string(*edge)) : "bottom");
        return;
    }
    if (m_core.register_host_aside)
        (void)m_core.register_host_aside(*m_graph_owner_app_id, surface.id, edge ? std::string(to_string(*edge)) : "right");
}

// Receives the page the core opened for a panel and puts it in one of three places: an activator's
// float goes to the host, a declared aside docks at its edge, and anything else docks at the right
// as a runtime panel. False means it could not be presented.
bool NyAppAppUIRuntime::handle_opened_panel(std::string const& app_id, std::string const& path,
    std::string const& page_instance_id, std::uint64_t session_id, std::string const& panel_id)
{
    auto declared = m_surface_by_id.find(panel_id);
    std::optional<std::string> instance;
    if (!page_instance_id.empty())
        instance = page_instance_id;
    // Runs only after the panel has been presented, so a failed presentation leaves no id marked
    // as opened or visible by this method.
    auto finish = [&] {
        m_opened_surface_ids.insert(panel_id);
        m_visible_surface_ids.insert(panel_id);
        refresh_chrome_actions();
        return true;
    };
    // An activator's float is a status-bar panel of its own, with or without the shell window.
    if (declared != m_surface_by_id.end() && declared->second.role == Role::Float
        && declared->second.anchor == NyAppUIConfig::Anchor::Activator) {
        // Sent away while its page was opening: the page the core opened stays unseen.
        if (!m_independent_panels_opening.erase(panel_id) && !m_opened_surface_ids.contains(panel_id)) {
            // Reached when the id is neither waiting for a page nor already open. The core learns
            // that the page instance is hidden; with an empty instance id there is nothing to
            // report.
            if (instance && m_core.notify_page_instance_hidden)
                m_core.notify_page_instance_hidden(*instance, "programmatic");
            if (m_core.log_info)
                m_core.log_info(fmt::format("ignore stale panel-open callback panel={} appId={} path={}", panel_id, app_id, path));
            return true;
        }
        if (!m_host.present_independent_panel
            || !m_host.present_independent_panel(declared->second, app_id, path, instance, session_id))
            return false;
        return finish();
    }
    auto const shell = this->shell();
    if (!shell)
        return false;
    if (declared != m_surface_by_id.end()) {
        auto const& surface = declared->second;
        if (effective_role(surface) == Role::Aside) {
            auto position = panel_position(surface);
            if (!position)
                return false;
            shell->store_session(app_id, session_id);
            // The panel is registered before the page is mounted in it. One that is already
            // registered keeps its place, and only its page is mounted again.
            if (!shell->has_panel(panel_id))
                shell->register_panel(panel_id, *position, DEFAULT_PANEL_SIZE);
            shell->mount_aside_nyapp(panel_id, app_id, path, instance);
            shell->show_panel(panel_id);
            register_host_aside_for_surface(surface);
            return finish();
        }
    }
    // A declared surface whose effective role is not aside also arrives here, as does an id that
    // is not declared at all. Both need a graph owner to register the aside with.
    if (!m_graph_owner_app_id)
        return false;
    shell->store_session(app_id, session_id);
    if (!shell->has_panel(panel_id))
        shell->register_panel(panel_id, workspace::PanelPosition::right, DEFAULT_PANEL_SIZE);
    shell->mount_aside_nyapp(panel_id, app_id, path, instance);
    shell->show_panel(panel_id);
    // Remembered because an undeclared panel has no surface to read its app from; aside_app_id
    // looks here when the panel is closed.
    m_runtime_nyapp_panels[panel_id] = RuntimeNyAppPanel { app_id, path };
    auto const edge = m_edge_overrides.find(panel_id);
    if (m_core.register_host_aside)
        (void)m_core.register_host_aside(
            *m_graph_owner_app_id, panel_id, edge == m_edge_overrides.end() ? "right" : std::string(to_string(edge->second)));
    return finish();
}

std::expected<void, NyAppUIError> NyAppAppUIRuntime::open_attach_panel_surface(NyAppUIConfig::Surface const& surface)
{
    // The surface it is attached to must be visible first. If that one cannot be opened, its error
    // is returned and this panel is not tried.
    if (surface.attach_to && !m_visible_surface_ids.contains(*surface.attach_to))
        if (auto parent = open_surface(*surface.attach_to); !parent)
            return parent;
    if (surface.content.is_native_terminal()) {
        // A terminal panel docks only at the edge its surface names: none is a declaration
        // to mend, not a place to guess.
        auto const position = panel_position(surface);
        if (!position)
            return std::unexpected(NyAppUIError {
                fmt::format("{}surface {} terminal panel requires a valid aside edge", INVALID_PREFIX, surface.id) });
        auto const shell = this->shell();
        if (!shell || !shell->mount_terminal_aside(surface.id, *position))
            return std::unexpected(NyAppUIError {
                fmt::format("{}failed to present terminal surface {}: the terminal is not available", UNSUPPORTED_PREFIX, surface.id) });
        m_opened_surface_ids.insert(surface.id);
        register_host_aside_for_surface(surface);
        m_visible_surface_ids.insert(surface.id);
        terminal::terminal_runtime_log(fmt::format("runtime.openTerminal markedVisible surface={} opened={} visible={}", surface.id,
            m_opened_surface_ids.contains(surface.id) ? "true" : "false", m_visible_surface_ids.contains(surface.id) ? "true" : "false"));
        refresh_chrome_actions();
        return {};
    }
    // The page is already there, so the panel is shown again without asking the core for another
    // one.
    if (m_opened_surface_ids.contains(surface.id)) {
        auto const shell = this->shell();
        if (shell) {
            shell->show();
            if (shell->has_panel(surface.id))
                shell->show_panel(surface.id);
        }
        register_host_aside_for_surface(surface);
        m_visible_surface_ids.insert(surface.id);
        refresh_chrome_actions();
        return {};
    }
    return request_attach_panel_open_through_runtime(surface);
}

// Asks the core for the page of a mini-app aside and refuses other content with a reason that fits
// it. Success means only that the request was sent: the ids are marked opened and visible later,
// in handle_opened_panel.
std::expected<void, NyAppUIError> NyAppAppUIRuntime::request_attach_panel_open_through_runtime(
    NyAppUIConfig::Surface const& surface)
{
    auto fail = [&](std::string_view prefix, std::string_view suffix) {
        return std::unexpected(NyAppUIError { fmt::format("{}surface {}{}", prefix, surface.id, suffix) });
    };
    auto const& content = surface.content;
    if (effective_role(surface) != Role::Aside)
        return fail(INVALID_PREFIX, " is not an aside");
    if (content.kind == Kind::Page || content.kind == Kind::Url)
        return fail(UNSUPPORTED_PREFIX, " uses content that cannot be presented as an aside on Linux");
    if (content.kind == Kind::Native) {
        if (content.is_native_terminal())
            return std::unexpected(NyAppUIError { fmt::format(
                "{}failed to present terminal surface {}: the terminal is not available", UNSUPPORTED_PREFIX, surface.id) });
        return fail(UNSUPPORTED_PREFIX, " uses native content that cannot be presented as an aside");
    }
    if (!content.app_id || content.app_id->empty())
        return fail(INVALID_PREFIX, " requires content.appId for nyapp content");
    auto path = VELMORA_TRY(resolved_nyapp_path(content, m_core.resolve_page_target));
    if (!m_core.open_panel_nyapp)
        return fail(UNSUPPORTED_PREFIX, " cannot be opened: the core's panels are not available");
    // The core opens the page and answers through the panel-open path, which docks it.
    m_core.open_panel_nyapp(surface.id, *content.app_id, panel_page_path(path), {});
    return {};
}

std::expected<void, NyAppUIError> NyAppAppUIRuntime::open_independent_panel_surface(
    NyAppUIConfig::Surface const& surface, std::optional<std::string> const& activator)
{
    auto const& content = surface.content;
    if (content.kind != Kind::NyApp || !content.app_id || content.app_id->empty())
        return std::unexpected(NyAppUIError {
            fmt::format("{}surface {} requires content.appId for nyapp content", INVALID_PREFIX, surface.id) });
    // An open without an activator must erase the earlier entry, or the panel would still count as
    // opened from the previous activator.
    if (activator)
        m_independent_panel_source_activator_ids[surface.id] = *activator;
    else
        m_independent_panel_source_activator_ids.erase(surface.id);
    if (m_opened_surface_ids.contains(surface.id)) {
        if (m_host.reshow_independent_panel && m_host.reshow_independent_panel(surface)) {
            m_visible_surface_ids.insert(surface.id);
            refresh_chrome_actions();
            return {};
        }
        // Its page is gone: the panel is opened anew.
        m_opened_surface_ids.erase(surface.id);
        m_visible_surface_ids.erase(surface.id);
    }
    auto path = VELMORA_TRY(resolved_nyapp_path(content, m_core.resolve_page_target));
    if (!m_core.open_panel_nyapp)
        return std::unexpected(NyAppUIError {
            fmt::format("{}surface {} cannot be opened: the core's panels are not available", UNSUPPORTED_PREFIX, surface.id) });
    // The core opens the page and answers through the panel-open path, which shows the panel;
    // the open's own answer says whether it failed. An earlier open still under way is stale.
    auto const open = ++m_independent_panel_opens;
    // Recorded before the core is called, so an answer given during the call already finds it. If
    // a first open has number 1 and a second number 2, the map holds 2 and a late answer to 1 is
    // ignored.
    m_independent_panels_opening[surface.id] = open;
    // The callback owns copies of the id and the activator, because the references may be gone
    // when the answer comes, and it holds the runtime weakly.
    m_core.open_panel_nyapp(surface.id, *content.app_id, panel_page_path(path),
        [weak = weak_from_this(), id = surface.id, activator, open](std::optional<std::string> const& failure) {
            if (auto runtime = weak.lock())
                runtime->independent_panel_open_answered(id, activator, open, failure);
        });
    return {};
}

// Cleans up after an independent panel that failed to open. It acts only on the answer to the
// latest open still under way; success leaves the entry in place for handle_opened_panel to
// consume.
void NyAppAppUIRuntime::independent_panel_open_answered(std::string const& surface_id,
    std::optional<std::string> const& activator, std::uint64_t open, std::optional<std::string> const& failure)
{
    auto opening = m_independent_panels_opening.find(surface_id);
    // Sent away or opened again meanwhile; a success waits for its page.
    if (opening == m_independent_panels_opening.end() || opening->second != open || !failure)
        return;
    m_independent_panels_opening.erase(opening);
    // Another open may have named its own activator since.
    if (auto source = m_independent_panel_source_activator_ids.find(surface_id);
        source != m_independent_panel_source_activator_ids.end() && std::optional(source->second) == activator)
        m_independent_panel_source_activator_ids.erase(source);
    // With the id gone from both the opening and the opened sets, a page that still arrives is
    // treated as stale by handle_opened_panel.
    m_opened_surface_ids.erase(surface_id);
    if (m_core.log_error)
        m_core.log_error(fmt::format("AppUI failed to open independent panel surface={}\n{}", surface_id, *failure));
    auto const declared = m_surface_by_id.find(surface_id);
    if (declared != m_surface_by_id.end() && m_host.hide_surface)
        m_host.hide_surface(declared->second, Role::Float);
    m_visible_surface_ids.erase(surface_id);
    refresh_chrome_actions();
    if (declared != m_surface_by_id.end() && m_host.independent_panel_failed)
        m_host.independent_panel_failed(declared->second, *failure);
}

// Tests the declared role and anchor, as handle_opened_panel does, not the effective role. The ids
// are returned as a separate list, so dismiss_independent_panels can hide panels while it walks
// them, even if the visible set changes.
std::vector<std::string> NyAppAppUIRuntime::visible_independent_panel_ids() const
{
    std::vector<std::string> ids;
    for (auto const& id : m_visible_surface_ids)
        if (auto found = m_surface_by_id.find(id); found != m_surface_by_id.end() && found->second.role == Role::Float
            && found->second.anchor == NyAppUIConfig::Anchor::Activator)
            ids.push_back(id);
    return ids;
}

void NyAppAppUIRuntime::dismiss_independent_panels()
{
    // Panels still opening are sent away as well: they will not show when their page arrives.
    m_independent_panels_opening.clear();
    for (auto const& id : visible_independent_panel_ids())
        (void)hide_managed_surface(id, true);
}

// Takes a panel out of the window, the core and the runtime's records. Hiding comes first, while
// the panel is still registered. Without a closing app id the session is not closed here and only
// the panel goes.
void NyAppAppUIRuntime::release_aside_panel(std::string const& surface_id, std::optional<std::string> const& closing_app_id)
{
    hide_managed_surface(surface_id, false);
    if (m_graph_owner_app_id && m_core.unregister_host_aside)
        (void)m_core.unregister_host_aside(*m_graph_owner_app_id, surface_id);
    m_runtime_nyapp_panels.erase(surface_id);
    m_opened_surface_ids.erase(surface_id);
    m_visible_surface_ids.erase(surface_id);
    auto const shell = this->shell();
    if (shell && closing_app_id)
        shell->close_session(*closing_app_id);
    if (shell)
        shell->unregister_panel(surface_id);
    forget_overrides(surface_id);
    refresh_chrome_actions();
}

bool NyAppAppUIRuntime::close_aside_slot_child(std::string const& surface_id)
{
    // The shell's terminal workspace is not part of this build: there is nothing to close.
    if (surface_id == SHELL_TERMINAL_SURFACE_ID)
        return true;
    // If no app id is known for the panel, its surface id is used as one. That fits panels docked
    // by adopt_demoted_main, which carry the app id as their surface id.
    auto const app_id = aside_app_id(surface_id).value_or(surface_id);
    if (app_id.empty())
        return false;
    release_aside_panel(surface_id, app_id);
    return true;
}

// The declared content is asked first and the runtime panels second, so a declared surface without
// an app id can still be found among the panels.
std::optional<std::string> NyAppAppUIRuntime::aside_app_id(std::string const& surface_id) const
{
    if (auto declared = m_surface_by_id.find(surface_id); declared != m_surface_by_id.end() && declared->second.content.app_id)
        return declared->second.content.app_id;
    if (auto panel = m_runtime_nyapp_panels.find(surface_id); panel != m_runtime_nyapp_panels.end())
        return panel->second.app_id;
    return std::nullopt;
}

// Updates the records for an aside that now lives in the main area; it moves no content itself.
// The edge override goes in any case, as a main has no edge.
void NyAppAppUIRuntime::forget_promoted_aside(std::string const& surface_id)
{
    m_edge_overrides.erase(surface_id);
    // A runtime panel has no declared surface whose role could be overridden, so its aside records
    // are dropped and nothing is marked as a visible main.
    if (m_runtime_nyapp_panels.erase(surface_id)) {
        m_opened_surface_ids.erase(surface_id);
        m_visible_surface_ids.erase(surface_id);
        return;
    }
    auto declared = m_surface_by_id.find(surface_id);
    if (declared == m_surface_by_id.end() || declared->second.content.kind != Kind::NyApp)
        return;
    // An override is kept only where it differs from the declaration. A declared aside gets one to
    // main; a declared main that had been moved aside just loses its override.
    if (declared->second.role == Role::Main)
        m_role_overrides.erase(surface_id);
    else
        m_role_overrides[surface_id] = Role::Main;
    // Must follow the change of role, since effective_role reads it. The promoted surface now
    // counts as a main and is erased with the others, then inserted again below.
    for (auto const& [other, surface] : m_surface_by_id)
        if (effective_role(surface) == Role::Main)
            m_visible_surface_ids.erase(other);
    m_opened_surface_ids.insert(surface_id);
    m_visible_surface_ids.insert(surface_id);
}

// Moves a mini-app from the main area into a docked panel. The surface id serves as both panel id
// and app id. An id that is already a runtime panel is refused, and so is one the shell cannot
// detach; in both cases no record changes.
bool NyAppAppUIRuntime::adopt_demoted_main(std::string const& surface_id, workspace::PanelPosition position)
{
    if (m_runtime_nyapp_panels.contains(surface_id))
        return false;
    auto const shell = this->shell();
    if (!shell)
        return false;
    auto detached = shell->detach_main_nyapp_for_aside(surface_id);
    if (!detached)
        return false;
    if (!shell->has_panel(surface_id))
        shell->register_panel(surface_id, position, DEFAULT_PANEL_SIZE);
    // The path and page instance taken from the detached main are passed on, so the panel
    // continues with that page instead of asking the core for a new one.
    shell->mount_aside_nyapp(surface_id, surface_id, detached->path, detached->page_instance_id);
    m_runtime_nyapp_panels[surface_id] = RuntimeNyAppPanel { surface_id, detached->path };
    m_role_overrides.erase(surface_id);
    m_opened_surface_ids.insert(surface_id);
    m_visible_surface_ids.insert(surface_id);
    // The main area has lost its content, so the main that the core's switcher names active at
    // this point is presented there.
    if (m_graph_owner_app_id)
        if (auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id))
            present_switcher_successor(*snapshot, *m_graph_owner_app_id);
    refresh_chrome_actions();
    return true;
}

// Takes asides out of their enlarged state in both places that can hold one: the core's slots and
// the shell's full-screen panels. Returns true if at least one was changed, so a caller can tell
// that there was something to collapse.
bool NyAppAppUIRuntime::collapse_expanded_asides()
{
    bool collapsed = false;
    // Both callbacks are needed, one to ask and one to set. A slot counts as collapsed only if it
    // was maximized and the core accepted the change.
    if (m_graph_owner_app_id && m_core.is_aside_slot_maximized && m_core.set_aside_slot_maximized)
        for (std::string const slot : { "panel", "native" })
            if (m_core.is_aside_slot_maximized(*m_graph_owner_app_id, slot)
                && m_core.set_aside_slot_maximized(*m_graph_owner_app_id, slot, false))
                collapsed = true;
    if (auto const shell = this->shell()) {
        // A copy: switching a panel out of full screen may change the visible set.
        auto const visible = m_visible_surface_ids;
        for (auto const& id : visible)
            if (shell->has_panel(id) && shell->panel_fullscreen(id)) {
                shell->set_panel_fullscreen(id, false);
                collapsed = true;
            }
    }
    return collapsed;
}

// Catches up for a root surface that was opened before the shell window existed. If the root has
// not been opened yet, there is nothing to do.
void NyAppAppUIRuntime::shell_window_attached()
{
    auto const shell = this->shell();
    if (!shell || !m_opened_surface_ids.contains(m_root_surface.id))
        return;
    // Only a root that the shell window shows itself: an aside's panel and an activator's float
    // have windows of their own.
    auto const role = effective_role(m_root_surface);
    // The float test reads the declared role and anchor: a float root with an anchor is left
    // alone, while one without an anchor goes on and gets the window's presentation.
    if (role == Role::Aside || (m_root_surface.role == Role::Float && m_root_surface.anchor))
        return;
    // A terminal, web address or browser root waited for the window: its workspace or its tab
    // of the shell's browser comes into the main area now.
    auto const& content = m_root_surface.content;
    if (role == Role::Main
        && (content.is_native_terminal() || content.is_native_browser() || content.kind == NyAppUIConfig::Content::Kind::Url)) {
        open_surface_handling_error(m_root_surface.id, std::nullopt);
        return;
    }
    shell->apply_managed_window_presentation(window_presentation(m_root_surface, role));
}

// The window is only ordered out, not torn down. The opened ids and the core's active main stay as
// they are, so the main can be shown again later.
void NyAppAppUIRuntime::handle_root_window_close_request()
{
    if (auto const shell = this->shell())
        shell->order_out();
    m_visible_surface_ids.erase(m_root_surface.id);
    // The active main shares this window and may not be the root: if the root is a and the user
    // has switched to b, both lose their visible mark.
    if (m_graph_owner_app_id)
        if (auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id); snapshot && snapshot->active_surface_id)
            m_visible_surface_ids.erase(*snapshot->active_surface_id);
    refresh_chrome_actions();
}

}
