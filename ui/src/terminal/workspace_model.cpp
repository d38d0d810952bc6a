/*
 * Models one terminal surface as a list of tabs, each with a flat list of pane ids and a tree that
 * places the same panes in splits. User actions and automation commands change this state first
 * and then call the hooks, which create, lay out, focus and destroy the real panes. visual_tick
 * drains the waiting commands and publishes a JSON snapshot when the configuration or visual
 * generation moves. A separate flag, m_input_armed, decides whether stray key presses may go to
 * the active pane. Edits must keep the pane list, the tree and the active and zoomed ids in step.
 */
#include <velmora/ui/terminal/workspace_model.h>

#include <velmora/bridge/entry.h>
#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/log.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::ui::terminal {

namespace {

using Json = nlohmann::json;

// Bounds the work of a single visual_tick. With ten commands waiting, eight run in this tick and
// the other two are left for the next.
constexpr std::size_t COMMANDS_PER_TICK = 8;

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

// The node holding the pane, with its parent (none for the root) and its index there.
struct Place {
    PaneNode* node = nullptr;
    PaneNode* parent = nullptr;
    std::size_t index = 0;
};

// Searches depth first and returns an empty Place when the id is absent. The pointers refer to
// nodes inside the tree, so they hold only until it is next changed; look the pane up again after
// a removal.
Place find_pane(PaneNode* node, std::string const& pane, PaneNode* parent = nullptr, std::size_t index = 0)
{
    if (!node)
        return {};
    if (node->is_pane())
        return node->pane == pane ? Place { node, parent, index } : Place {};
    for (std::size_t i = 0; i < node->children.size(); ++i)
        if (auto found = find_pane(node->children[i].get(), pane, node, i); found.node)
            return found;
    return {};
}

std::unique_ptr<PaneNode> leaf(std::string pane)
{
    auto node = std::make_unique<PaneNode>();
    node->pane = std::move(pane);
    return node;
}

bool horizontal(SplitDirection direction) { return direction == SplitDirection::left || direction == SplitDirection::right; }
bool goes_first(SplitDirection direction) { return direction == SplitDirection::left || direction == SplitDirection::up; }

// Turns the leaf `at` into a split of its pane and `added`, on the side the direction names.
void split_leaf(PaneNode& at, std::string added, SplitDirection direction)
{
    // The node is reused as the split, so the pointer its parent or the root holds stays valid.
    // The result is always a nested pair, even when the parent has the same axis: splitting B to
    // the right in [A, B] gives [A, [B, C]], not [A, B, C].
    auto kept = leaf(std::move(at.pane));
    at.pane.clear();
    at.horizontal = horizontal(direction);
    at.children.clear();
    if (goes_first(direction)) {
        at.children.push_back(leaf(std::move(added)));
        at.children.push_back(std::move(kept));
    } else {
        at.children.push_back(std::move(kept));
        at.children.push_back(leaf(std::move(added)));
    }
}

// Removes the pane's leaf from the tree; a split left with one child gives way to that child.
void remove_leaf(std::unique_ptr<PaneNode>& root, std::string const& pane)
{
    auto place = find_pane(root.get(), pane);
    if (!place.node)
        return;
    // A leaf without a parent is the root itself, so removing it leaves the tab with no tree.
    if (!place.parent) {
        root.reset();
        return;
    }
    auto* split = place.parent;
    split->children.erase(split->children.begin() + static_cast<std::ptrdiff_t>(place.index));
    if (split->children.size() == 1) {
        // The surviving child has to be moved out of the vector first. Assigning over the split
        // replaces its children, which would otherwise destroy the node being read. Removing A
        // from [A, [B, C]] leaves the outer node holding the split [B, C].
        auto only = std::move(split->children.front());
        *split = std::move(*only);
    }
}

}

std::string_view split_direction_name(SplitDirection direction)
{
    switch (direction) {
    case SplitDirection::left:
        return "left";
    case SplitDirection::right:
        return "right";
    case SplitDirection::up:
        return "up";
    // down shares the final return, which also gives the function a result for a value outside the
    // enumeration.
    case SplitDirection::down:
        break;
    }
    return "down";
}

// Inverts split_direction_name by trying each direction, so the two cannot drift apart. The match
// is exact: "left" is accepted, while "Left" and " left" are not.
std::optional<SplitDirection> split_direction_named(std::string_view name)
{
    for (auto direction : { SplitDirection::left, SplitDirection::right, SplitDirection::up, SplitDirection::down })
        if (split_direction_name(direction) == name)
            return direction;
    return std::nullopt;
}

std::string TerminalTab::displayTitle() const
{
    // A custom title wins whenever it is set, even if it is blank, in which case the result is
    // "terminal" and not the process title.
    auto title = trimmed(customTitle ? *customTitle : processTitle);
    return title.empty() ? "terminal" : title;
}

std::optional<std::string> TerminalTab::displaySubtitle() const
{
    if (!detailTitle)
        return std::nullopt;
    auto subtitle = trimmed(*detailTitle);
    // A subtitle that only repeats the title is dropped: with title "vim" and detail " vim ",
    // trimming makes them equal and nothing is returned.
    if (subtitle.empty() || subtitle == displayTitle())
        return std::nullopt;
    return subtitle;
}

TerminalAutomationPort core_automation_port()
{
    return {
        .take_command = bridge::terminal_automation_take_command,
        .complete_command = bridge::terminal_automation_complete_command,
        .publish_snapshot = bridge::terminal_automation_publish_snapshot,
        .remove_workspace = bridge::terminal_automation_remove_workspace,
        .config_generation = bridge::terminal_config_generation,
        .visual_generation = bridge::terminal_visual_generation,
        .current_config = bridge::terminal_current_config,
        .surface_chrome = bridge::terminal_surface_chrome,
        .refresh_appearance = bridge::terminal_refresh_appearance,
    };
}

TerminalWorkspaceModel::TerminalWorkspaceModel(
    std::string surface_id, Presentation presentation, TerminalWorkspaceHooks hooks, TerminalAutomationPort automation)
    : m_surface_id(std::move(surface_id))
    , m_presentation(presentation)
    , m_hooks(std::move(hooks))
    , m_automation(std::move(automation))
{
    // Records the generations current at construction, so the first visual_tick publishes only if
    // one of them has moved since.
    if (m_automation.config_generation)
        m_last_config_generation = m_automation.config_generation();
    if (m_automation.visual_generation)
        m_last_visual_generation = m_automation.visual_generation();
    terminal_log("workspace.init surface=" + m_surface_id);
}

TerminalWorkspaceModel::~TerminalWorkspaceModel()
{
    if (m_automation.remove_workspace)
        m_automation.remove_workspace(m_surface_id);
}

// The pointer leads into m_tabs, so adding or closing a tab can invalidate it. Copy any id that is
// needed after such a change.
TerminalTab* TerminalWorkspaceModel::find_tab(std::string const& id)
{
    auto found = std::ranges::find(m_tabs, id, &TerminalTab::id);
    return found == m_tabs.end() ? nullptr : &*found;
}

TerminalTab* TerminalWorkspaceModel::owning_tab(std::string const& pane_id)
{
    for (auto& tab : m_tabs)
        if (std::ranges::find(tab.panes, pane_id) != tab.panes.end())
            return &tab;
    return nullptr;
}

TerminalTab const* TerminalWorkspaceModel::active_tab() const
{
    if (!m_active_tab)
        return nullptr;
    auto found = std::ranges::find(m_tabs, *m_active_tab, &TerminalTab::id);
    return found == m_tabs.end() ? nullptr : &*found;
}

// The cast only lets the const overload share the lookup; owning_tab changes nothing, and the
// result is const again for the caller.
TerminalTab const* TerminalWorkspaceModel::tab_of_pane(std::string const& pane_id) const
{
    return const_cast<TerminalWorkspaceModel*>(this)->owning_tab(pane_id);
}

std::optional<std::string> TerminalWorkspaceModel::active_title() const
{
    auto const* tab = active_tab();
    return tab ? std::optional(tab->displayTitle()) : std::nullopt;
}

// Counts the tabs' pane lists and not the leaves of their trees, which is one more reason to keep
// the two in step.
std::size_t TerminalWorkspaceModel::pane_count() const
{
    std::size_t count = 0;
    for (auto const& tab : m_tabs)
        count += tab.panes.size();
    return count;
}

void TerminalWorkspaceModel::layout_changed()
{
    if (m_hooks.layout_changed)
        m_hooks.layout_changed();
}

void TerminalWorkspaceModel::refresh_tab_strip()
{
    if (m_hooks.tabs_changed)
        m_hooks.tabs_changed();
    // Reports the title on every refresh, changed or not, and stays silent when no tab is active.
    if (auto title = active_title(); title && m_hooks.on_active_title_changed)
        m_hooks.on_active_title_changed(*title);
}

void TerminalWorkspaceModel::ensure_open_tab()
{
    if (!m_tabs.empty())
        return;
    terminal_log("workspace.ensureOpenTab creating surface=" + m_surface_id);
    create_tab_and_activate();
}

std::string TerminalWorkspaceModel::create_tab_and_activate()
{
    std::optional<std::string> directory;
    // Asks for the directory while the previous tab is still the active one, so the new tab can
    // start where the user was working. It stays empty when there is no active pane or no hook.
    if (auto const* current = active_tab(); current && current->activePaneID && m_hooks.pane_directory)
        directory = m_hooks.pane_directory(*current->activePaneID);
    TerminalTab tab;
    // make_id is called without a check, unlike the optional hooks, so the owner must supply it.
    // Its ids have to be unique, because each lookup stops at the first match.
    tab.id = m_hooks.make_id();
    auto pane = m_hooks.make_id();
    tab.root = leaf(pane);
    tab.panes.push_back(pane);
    tab.activePaneID = pane;
    auto const id = tab.id;
    m_tabs.push_back(std::move(tab));
    // The pane is made before activate_tab runs, since that calls the layout and focus hooks with
    // the new pane already in the model.
    make_pane(id, pane, directory);
    terminal_log(fmt::format("workspace.createTab surface={} tab={} pane={} tabs={}", m_surface_id, id, pane, m_tabs.size()));
    activate_tab(id);
    return id;
}

void TerminalWorkspaceModel::activate_tab(std::string const& id, bool focus_active_pane)
{
    auto* tab = find_tab(id);
    if (!tab)
        return;
    m_active_tab = id;
    terminal_log(fmt::format("workspace.activateTab surface={} tab={} focusPane={}", m_surface_id, id, focus_active_pane));
    layout_changed();
    refresh_tab_strip();
    if (focus_active_pane && tab->activePaneID)
        focus_pane(*tab->activePaneID);
}

void TerminalWorkspaceModel::close_tab(std::string const& id)
{
    auto found = std::ranges::find(m_tabs, id, &TerminalTab::id);
    if (found == m_tabs.end())
        return;
    auto const index = static_cast<std::size_t>(found - m_tabs.begin());
    // Takes the pane list out before the erase destroys the tab, so the panes can still be handed
    // to destroy_pane once the model no longer lists them.
    auto panes = std::move(found->panes);
    m_tabs.erase(found);
    terminal_log(fmt::format("workspace.closeTab surface={} tab={} tabs={}", m_surface_id, id, m_tabs.size()));
    for (auto const& pane : panes)
        if (m_hooks.destroy_pane)
            m_hooks.destroy_pane(pane);
    // The last tab is gone, so the active id is cleared before the hooks run and they see an empty
    // workspace. The request to close the panel comes last, after layout and strip have been
    // updated.
    if (m_tabs.empty()) {
        m_active_tab.reset();
        layout_changed();
        refresh_tab_strip();
        if (m_hooks.on_request_close_panel)
            m_hooks.on_request_close_panel();
        return;
    }
    if (m_active_tab == id)
        activate_tab(m_tabs[std::min(index, m_tabs.size() - 1)].id);
    else
        refresh_tab_strip();
}

void TerminalWorkspaceModel::activate_pane(std::string const& pane_id)
{
    auto* tab = owning_tab(pane_id);
    if (!tab)
        return;
    // Records the pane and arms input without calling the focus hook, unlike focus_pane. Layout
    // and strip are refreshed only if this also switches tabs.
    tab->activePaneID = pane_id;
    m_input_armed = true;
    terminal_log(fmt::format("workspace.activatePane surface={} tab={} pane={}", m_surface_id, tab->id, pane_id));
    if (m_active_tab != tab->id) {
        m_active_tab = tab->id;
        layout_changed();
        refresh_tab_strip();
    }
}

bool TerminalWorkspaceModel::split_active_pane(SplitDirection direction)
{
    auto* tab = m_active_tab ? find_tab(*m_active_tab) : nullptr;
    if (!tab || !tab->activePaneID) {
        terminal_log(fmt::format("workspace.split no-active-pane surface={} direction={}", m_surface_id, split_direction_name(direction)),
            LogType::error);
        return false;
    }
    // Copied because activePaneID is overwritten below, while the old id is still needed to find
    // the leaf and ask for its directory.
    auto const active = *tab->activePaneID;
    terminal_log(fmt::format("workspace.split start surface={} direction={} pane={}", m_surface_id, split_direction_name(direction), active));
    auto place = find_pane(tab->root.get(), active);
    // The tab can name an active pane that its tree lacks. Stopping here, before an id is made or
    // the list is touched, leaves the model as it was.
    if (!place.node) {
        bridge::forward_host_log(4, "MacTerminal", "", "", "terminal split failed: cannot replace pane surface=" + m_surface_id);
        terminal_log(fmt::format("workspace.split failed-replace surface={} direction={}", m_surface_id, split_direction_name(direction)),
            LogType::error);
        return false;
    }
    std::optional<std::string> directory = m_hooks.pane_directory ? m_hooks.pane_directory(active) : std::nullopt;
    auto pane = m_hooks.make_id();
    // Tree, pane list and active id are all updated before the first hook that acts on the new
    // pane. The pane is then made before it is laid out and focused. Zoom is cleared because it
    // would still name the old pane or another one.
    split_leaf(*place.node, pane, direction);
    tab->panes.push_back(pane);
    tab->activePaneID = pane;
    tab->zoomedPaneID.reset();
    make_pane(tab->id, pane, directory);
    layout_changed();
    focus_pane(pane);
    terminal_log(fmt::format("workspace.split complete surface={} direction={} pane={} panes={}", m_surface_id,
        split_direction_name(direction), pane, tab->panes.size()));
    publish_snapshot();
    return true;
}

bool TerminalWorkspaceModel::split_from_menu(SplitDirection direction)
{
    // These names appear only in the log and differ from split_direction_name: up is written as
    // "splitTop" and down as "splitBottom".
    auto const* name = direction == SplitDirection::left ? "splitLeft"
        : direction == SplitDirection::right            ? "splitRight"
        : direction == SplitDirection::up               ? "splitTop"
                                                        : "splitBottom";
    terminal_log(fmt::format("workspace.menuAction {} surface={}", name, m_surface_id));
    return split_active_pane(direction);
}

void TerminalWorkspaceModel::close_pane(std::string const& pane_id)
{
    auto* tab = owning_tab(pane_id);
    if (!tab)
        return;
    terminal_log(fmt::format("workspace.closePane surface={} tab={} pane={}", m_surface_id, tab->id, pane_id));
    // Closing a tab's only pane closes the whole tab. Below this point at least one pane remains,
    // which panes.front() and the dereference of activePaneID rely on.
    if (tab->panes.size() < 2) {
        close_tab(tab->id);
        return;
    }
    std::erase(tab->panes, pane_id);
    remove_leaf(tab->root, pane_id);
    // Falls back to the first pane in the list, which follows the order of creation and not the
    // position on screen. Closing C in a tab that lists A, B, C activates A.
    if (tab->activePaneID == pane_id)
        tab->activePaneID = tab->panes.front();
    if (tab->zoomedPaneID == pane_id)
        tab->zoomedPaneID.reset();
    if (m_hooks.destroy_pane)
        m_hooks.destroy_pane(pane_id);
    layout_changed();
    focus_pane(*tab->activePaneID);
}

bool TerminalWorkspaceModel::move_pane(std::string const& source, std::string const& target, SplitDirection direction)
{
    if (source == target)
        return false;
    auto* tab = owning_tab(source);
    // Both panes must belong to the same tab, and that tab must be the active one; panes are not
    // moved between tabs.
    if (!tab || tab != owning_tab(target) || m_active_tab != tab->id || tab->panes.size() < 2)
        return false;
    // Refuses a source that the tree lacks or that is its root, as neither has a parent.
    if (!find_pane(tab->root.get(), source).parent)
        return false;
    // A target the tab lists but its tree lacks cannot take the pane: the move is refused
    // before the source leaves its place, so no pane is lost.
    if (!find_pane(tab->root.get(), target).node) {
        bridge::forward_host_log(4, "MacTerminal", "", "", "terminal pane move failed: cannot replace target surface=" + m_surface_id);
        terminal_log(fmt::format("workspace.movePane failed-replace surface={} source={} target={}", m_surface_id, source, target),
            LogType::error);
        return false;
    }
    // Removal can collapse a split and move the target into another node, so the target is looked
    // up again afterwards. Moving A to the right of B in [A, B] first turns the root into leaf B,
    // then splits it into [B, A]. The pane list is unchanged, because the same panes remain.
    remove_leaf(tab->root, source);
    // Taking the source out keeps every other leaf, the target's among them.
    split_leaf(*find_pane(tab->root.get(), target).node, source, direction);
    tab->activePaneID = source;
    tab->zoomedPaneID.reset();
    layout_changed();
    terminal_log(fmt::format("workspace.movePane surface={} tab={} source={} target={} direction={}", m_surface_id, tab->id, source,
        target, split_direction_name(direction)));
    return true;
}

void TerminalWorkspaceModel::toggle_pane_zoom(std::string const& pane_id)
{
    auto* tab = owning_tab(pane_id);
    if (!tab)
        return;
    // The pane becomes active whether zoom is being turned on or off. Zooming a second pane
    // replaces the first, as a tab holds a single zoomed id.
    tab->activePaneID = pane_id;
    if (tab->zoomedPaneID == pane_id)
        tab->zoomedPaneID.reset();
    else
        tab->zoomedPaneID = pane_id;
    terminal_log(fmt::format("workspace.toggleZoom surface={} tab={} pane={} zoomed={}", m_surface_id, tab->id, pane_id,
        tab->zoomedPaneID.has_value()));
    layout_changed();
    focus_pane(pane_id);
}

void TerminalWorkspaceModel::set_surface_zoom_enabled(bool enabled, bool notify_runtime)
{
    // Returning early when nothing changes keeps the runtime hook from firing for a repeated
    // request. notify_runtime lets a caller change the flag without that hook.
    if (enabled == m_surface_zoomed)
        return;
    m_surface_zoomed = enabled;
    terminal_log(fmt::format("workspace.surfaceZoom surface={} enabled={}", m_surface_id, enabled));
    refresh_tab_strip();
    if (notify_runtime && m_hooks.on_toggle_surface_zoom)
        m_hooks.on_toggle_surface_zoom(enabled);
}

void TerminalWorkspaceModel::set_presentation(Presentation presentation)
{
    if (presentation == m_presentation)
        return;
    m_presentation = presentation;
    // Moving to the main presentation ends surface zoom without telling the runtime.
    // m_presentation is set first, so the strip refresh inside that call already sees the new
    // value.
    if (presentation == Presentation::main)
        set_surface_zoom_enabled(false, false);
    refresh_tab_strip();
}

void TerminalWorkspaceModel::update_title(
    std::optional<std::string> process, std::optional<std::string> detail, std::string const& pane_id)
{
    auto* tab = owning_tab(pane_id);
    // Only the active pane may name its tab, and a title set by the user blocks process titles and
    // details alike.
    if (!tab || tab->activePaneID != pane_id || tab->titlePinnedByUser)
        return;
    auto const title = tab->displayTitle();
    auto const subtitle = tab->displaySubtitle();
    // The two values treat blanks differently: a missing or blank process title keeps the old one,
    // while a missing or blank detail clears the subtitle. The strip is refreshed only if the
    // displayed text differs, so a change in surrounding spaces causes no refresh.
    if (process)
        if (auto trimmed_process = trimmed(*process); !trimmed_process.empty())
            tab->processTitle = trimmed_process;
    auto trimmed_detail = detail ? trimmed(*detail) : std::string();
    tab->detailTitle = trimmed_detail.empty() ? std::nullopt : std::optional(trimmed_detail);
    if (tab->displayTitle() != title || tab->displaySubtitle() != subtitle)
        refresh_tab_strip();
}

void TerminalWorkspaceModel::update_manual_title(std::string const& text, std::string const& tab_id)
{
    auto title = trimmed(text);
    auto* tab = find_tab(tab_id);
    // Blank text leaves the present title alone; it does not remove an earlier custom title.
    if (title.empty() || !tab)
        return;
    tab->customTitle = title;
    tab->titlePinnedByUser = true;
    tab->detailTitle.reset();
    refresh_tab_strip();
}

namespace {

// The runtime's settings and palette as automation callers read them: an empty object while the
// runtime has none.
Json config_json(std::optional<bridge::TerminalConfig> const& config)
{
    if (!config)
        return Json::object();
    auto const& font = config->font;
    // The JSON library reads a braced list as an object only if each element is a pair starting
    // with a string; otherwise it becomes an array. Keep that shape when adding keys.
    return { { "font",
        { { "family", font.family }, { "size", font.size }, { "lineHeight", font.lineHeight }, { "ligatures", font.ligatures } } } };
}

Json chrome_json(std::optional<bridge::TerminalChrome> const& chrome)
{
    if (!chrome)
        return Json::object();
    return {
        { "surface", chrome->surface },
        { "header", chrome->header },
        { "separator", chrome->separator },
        { "text", chrome->text },
        { "textMuted", chrome->textMuted },
        { "cursor", chrome->cursor },
        { "selectionBackground", chrome->selectionBackground },
        { "selectionForeground", chrome->selectionForeground },
    };
}

// The grid as automation callers read it.
Json grid_json(std::optional<PaneGrid> const& grid)
{
    if (!grid)
        return Json::object();
    auto const& canvas = grid->canvas;
    return {
        { "cols", canvas.cols },
        { "rows", canvas.rows },
        { "generation", canvas.generation },
        { "defaultForeground", canvas.default_foreground },
        { "defaultBackground", canvas.default_background },
        { "cursorRow", canvas.cursor_row },
        { "cursorCol", canvas.cursor_col },
        { "cursorVisible", canvas.cursor_visible },
        { "cursorStyle", cursor_style_name(canvas.cursor_style) },
        { "status", grid->status },
        { "fontFamily", grid->font_family },
        { "fontSize", grid->font_size },
        { "lineHeightScale", grid->line_height_scale },
        { "ligatures", grid->ligatures },
    };
}

}

Json TerminalWorkspaceModel::tree_json(PaneNode const& node, TerminalTab const& tab, bool tab_active) const
{
    if (node.is_pane()) {
        // Without a geometry hook the pane is still listed, with default geometry, so the tree
        // keeps its shape.
        auto geometry = m_hooks.pane_geometry ? m_hooks.pane_geometry(node.pane) : PaneGeometry {};
        Json pane = {
            { "paneId", node.pane },
            { "active", tab_active && tab.activePaneID == node.pane },
            { "visible", geometry.visible },
            { "frame", { { "x", geometry.x }, { "y", geometry.y }, { "width", geometry.width }, { "height", geometry.height } } },
            { "grid", grid_json(geometry.grid) },
        };
        return { { "kind", "leaf" }, { "pane", std::move(pane) } };
    }
    Json children = Json::array();
    for (auto const& child : node.children)
        children.push_back(tree_json(*child, tab, tab_active));
    return { { "kind", "split" }, { "axis", node.horizontal ? "horizontal" : "vertical" }, { "children", std::move(children) } };
}

std::string TerminalWorkspaceModel::automation_snapshot_json() const
{
    Json tabs = Json::array();
    for (auto const& tab : m_tabs) {
        bool const active = m_active_tab == tab.id;
        Json object = { { "id", tab.id }, { "active", active }, { "paneCount", tab.panes.size() } };
        // Optional values are left out of the object and not written as null, so readers must test
        // for the key. The same holds for tree and activeTabId.
        if (tab.activePaneID)
            object["activePaneId"] = *tab.activePaneID;
        if (tab.root)
            object["tree"] = tree_json(*tab.root, tab, active);
        tabs.push_back(std::move(object));
    }
    Json snapshot = {
        { "surfaceId", m_surface_id },
        { "presentation", m_presentation == Presentation::main ? "main" : "aside" },
        { "visible", m_hooks.visible ? m_hooks.visible() : false },
        { "maximized", m_surface_zoomed },
        { "tabCount", m_tabs.size() },
        { "paneCount", pane_count() },
        { "configGeneration", m_automation.config_generation ? m_automation.config_generation() : 0 },
        { "visualGeneration", m_automation.visual_generation ? m_automation.visual_generation() : 0 },
        { "config", config_json(m_automation.current_config ? m_automation.current_config() : std::nullopt) },
        { "chrome", chrome_json(m_automation.surface_chrome ? m_automation.surface_chrome() : std::nullopt) },
        { "tabs", std::move(tabs) },
    };
    if (m_active_tab)
        snapshot["activeTabId"] = *m_active_tab;
    // dump throws when a string is not valid UTF-8, which text supplied through the hooks or the
    // port could contain. Callers then receive an empty object, and the exception does not leave
    // the tick.
    try {
        return snapshot.dump();
    } catch (Json::exception const&) {
        return "{}";
    }
}

void TerminalWorkspaceModel::publish_snapshot()
{
    if (m_automation.publish_snapshot)
        (void)m_automation.publish_snapshot(m_surface_id, bridge::JsonText { automation_snapshot_json() });
}

void TerminalWorkspaceModel::appearance_changed(bool in_window, bool dark)
{
    // The refresh is skipped while the view is outside a window, and the dark value is not kept
    // for later.
    if (in_window && m_automation.refresh_appearance)
        m_automation.refresh_appearance(dark);
}

void TerminalWorkspaceModel::make_pane(std::string const& tab_id, std::string const& pane_id, std::optional<std::string> const& directory)
{
    terminal_log(fmt::format("workspace.makePane surface={} tab={} pane={}", m_surface_id, tab_id, pane_id));
    if (m_hooks.make_pane)
        m_hooks.make_pane(pane_id, directory);
}

void TerminalWorkspaceModel::disarm_input()
{
    m_input_armed = false;
    terminal_log("workspace.disarmInput surface=" + m_surface_id);
}

// Does nothing when input is already disarmed, so repeated focus changes are not logged;
// disarm_input logs on each call.
void TerminalWorkspaceModel::focus_left_workspace()
{
    if (!m_input_armed)
        return;
    m_input_armed = false;
    terminal_log("workspace.focusLeft disarmInput surface=" + m_surface_id);
}

// Arms input before calling the hook, so key_fallback_pane can already answer if the hook leads to
// a key check.
void TerminalWorkspaceModel::focus_pane(std::string const& pane_id)
{
    m_input_armed = true;
    if (m_hooks.focus_pane)
        m_hooks.focus_pane(pane_id);
}

void TerminalWorkspaceModel::local_mouse_down(LocalMouseDown const& where)
{
    // Any click first sets the flag from its position, so a click outside disarms input at once
    // and ends there.
    m_input_armed = where.inside;
    terminal_log(fmt::format("workspace.mouseDown surface={} secondary={} inside={} inputArmed={}", m_surface_id, where.secondary,
        where.inside, m_input_armed));
    if (!where.inside)
        return;
    // A click on the rail leaves the keyboard to the rail's own controls.
    if (where.on_rail) {
        m_input_armed = false;
        return;
    }
    auto const* tab = active_tab();
    // A click on the search bar leaves input armed but does not pull focus to the pane. A
    // secondary click focuses the pane just like a primary one.
    if (tab && tab->activePaneID && !where.on_search_bar) {
        terminal_log(fmt::format("workspace.mouseDown focusPane surface={} pane={}", m_surface_id, *tab->activePaneID));
        focus_pane(*tab->activePaneID);
    }
    if (where.secondary)
        terminal_log(fmt::format("workspace.rightMouseDown forward surface={}", m_surface_id));
}

std::optional<std::string> TerminalWorkspaceModel::key_fallback_pane(LocalKeyDown const& key) const
{
    // Names a pane only when input is armed, the key belongs to this window, no rename is open and
    // nothing else holds focus. A pane that already has focus is excluded too, as it needs no
    // fallback.
    if (!m_input_armed || !key.same_window || key.rail_editing || key.pane_owns_focus || key.other_has_focus)
        return std::nullopt;
    auto const* tab = active_tab();
    if (!tab || !tab->activePaneID)
        return std::nullopt;
    return tab->activePaneID;
}

void TerminalWorkspaceModel::visual_tick()
{
    // Commands run before the generations are read, so a generation they advance is noticed in
    // this same tick. Both values are stored before publishing, and one snapshot covers a change
    // in either.
    process_automation_commands();
    auto const config = m_automation.config_generation ? m_automation.config_generation() : 0;
    auto const visual = m_automation.visual_generation ? m_automation.visual_generation() : 0;
    if (config == m_last_config_generation && visual == m_last_visual_generation)
        return;
    m_last_config_generation = config;
    m_last_visual_generation = visual;
    publish_snapshot();
}

std::expected<std::string, std::string> TerminalWorkspaceModel::run_command(
    std::string const& action, bridge::TerminalCommandParams const& params)
{
    auto const* active = active_tab();
    if (action == "split") {
        auto direction = params.direction ? split_direction_named(*params.direction) : std::nullopt;
        if (!direction)
            return std::unexpected(std::string("split requires left, right, up, or down"));
        // The split publishes the snapshot itself.
        if (!split_active_pane(*direction))
            return std::unexpected(std::string("terminal surface has no active pane"));
        return automation_snapshot_json();
    }
    if (action == "setMaximized") {
        // Tests whether the value was given, not whether it is true: false is a valid request to
        // leave the maximized state.
        if (!params.maximized)
            return std::unexpected(std::string("setMaximized requires a boolean 'maximized'"));
        set_surface_zoom_enabled(*params.maximized, true);
        publish_snapshot();
        return automation_snapshot_json();
    }
    if (action == "newTab") {
        create_tab_and_activate();
        publish_snapshot();
        return automation_snapshot_json();
    }
    if (action == "input") {
        if (!params.text)
            return std::unexpected(std::string("input requires text"));
        if (!active || !active->activePaneID)
            return std::unexpected(std::string("terminal surface has no active pane"));
        terminal_log(fmt::format("pane.sendInput pane={} bytes={}", *active->activePaneID, params.text->size()));
        // Input changes nothing in the model, so this branch returns a snapshot to the caller
        // without publishing one.
        if (m_hooks.send_input)
            m_hooks.send_input(*active->activePaneID, *params.text);
        return automation_snapshot_json();
    }
    return std::unexpected(fmt::format("unknown terminal automation action '{}'", action));
}

void TerminalWorkspaceModel::process_automation_commands()
{
    if (!m_automation.take_command)
        return;
    for (std::size_t taken = 0; taken < COMMANDS_PER_TICK; ++taken) {
        auto command = m_automation.take_command(m_surface_id);
        if (!command)
            return;
        // Every command taken is answered once under its own id, with either a snapshot or an
        // error text. A port that supplies take_command must therefore supply complete_command as
        // well, since it is called without a check.
        auto outcome = run_command(command->action, command->params);
        if (outcome)
            (void)m_automation.complete_command(command->id, bridge::JsonText { std::move(*outcome) });
        else
            (void)m_automation.complete_command(command->id, std::unexpected(std::move(outcome.error())));
    }
}

}
