// The context menu of a mini-app's page: its editing entries and, where the page has pull-down
// refresh, a refresh entry at the top. The engine's other entries (reload, inspect, open in a
// new window) belong to web pages, not to an app's own pages.

#include "nyapp_gtk.h"

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>

#include <vector>

namespace velmora::ui::nyapp::gtk {

namespace {

using ui::gtk::GObjectWeak;

struct EditingEntry {
    WebKitContextMenuAction stock;
    char const* name;
    char const* key;
    char const* command;
};

// The editing entries a page keeps, with the key of their title and the command they run; the
// engine's delete keeps its own title.
constexpr EditingEntry EDITING[] = {
    { WEBKIT_CONTEXT_MENU_ACTION_COPY, "velmora-copy", "ny_menu_copy", WEBKIT_EDITING_COMMAND_COPY },
    { WEBKIT_CONTEXT_MENU_ACTION_CUT, "velmora-cut", "ny_menu_cut", WEBKIT_EDITING_COMMAND_CUT },
    { WEBKIT_CONTEXT_MENU_ACTION_PASTE, "velmora-paste", "ny_menu_paste", WEBKIT_EDITING_COMMAND_PASTE },
    { WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "velmora-select-all", "ny_menu_select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL },
};

std::function<void(std::string const&, std::string const&)>& refresh_starter()
{
    static std::function<void(std::string const&, std::string const&)> start;
    return start;
}

// An entry of our own that runs `act` on the web view while it lives.
WebKitContextMenuItem* own_item(
    WebKitWebView* view, char const* name, std::string const& label, std::function<void(WebKitWebView*)> act)
{
    // The entry keeps the action; ours goes once the entry is made.
    auto const action = ui::gtk::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    struct Bound {
        GObjectWeak<WebKitWebView> view;
        std::function<void(WebKitWebView*)> act;
    };
    auto* bound = new Bound { GObjectWeak<WebKitWebView>(view), std::move(act) };
    g_signal_connect_data(action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        auto* target = static_cast<Bound*>(data);
        if (auto alive = target->view.lock())
            target->act(alive.get());
    }), bound, [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); }, GConnectFlags(0));
    return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr);
}

bool is_browser_surface(PageWebView const& page)
{
    auto const& path = page.labels.current_path;
    auto const& app = page.labels.app_id;
    if (!path || path->starts_with("/tabs/"))
        return true;
    return app && *app == bridge::get_builtin_browser_app_id();
}

}

void set_page_refresh_starter(std::function<void(std::string const& app_id, std::string const& webtag)> start) { refresh_starter() = std::move(start); }

void rewrite_page_context_menu(WebKitWebView* view, WebKitContextMenu* menu, PageWebView& page)
{
    if (is_browser_surface(page))
        return;
    // 1. Editing entries stay, in the interface's words, and the inspector where the page may
    // be inspected (a development run); everything else goes.
    bool const inspectable = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
    std::vector<WebKitContextMenuItem*> items;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(at->data));
    int position = 0;
    for (auto* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            ++position;
            continue;
        }
        auto const stock = webkit_context_menu_item_get_stock_action(item);
        EditingEntry const* editing = nullptr;
        for (auto const& entry : EDITING)
            if (entry.stock == stock)
                editing = &entry;
        if (stock == WEBKIT_CONTEXT_MENU_ACTION_DELETE || (stock == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT && inspectable)) {
            ++position;
            continue;
        }
        webkit_context_menu_remove(menu, item);
        if (!editing)
            continue;
        std::string const command = editing->command;
        webkit_context_menu_insert(menu, own_item(view, editing->name, l10n::text(editing->key), [command](WebKitWebView* alive) {
            webkit_web_view_execute_editing_command(alive, command.c_str());
        }), position++);
    }
    // 2. No separator at either end, none after another.
    auto separator_at = [&](int index) {
        auto* item = webkit_context_menu_get_item_at_position(menu, guint(index));
        return item && webkit_context_menu_item_is_separator(item) ? item : nullptr;
    };
    while (webkit_context_menu_get_n_items(menu) > 0 && separator_at(0))
        webkit_context_menu_remove(menu, separator_at(0));
    while (webkit_context_menu_get_n_items(menu) > 0 && separator_at(int(webkit_context_menu_get_n_items(menu)) - 1))
        webkit_context_menu_remove(menu, separator_at(int(webkit_context_menu_get_n_items(menu)) - 1));
    for (int index = 1; index < int(webkit_context_menu_get_n_items(menu));) {
        if (separator_at(index) && separator_at(index - 1))
            webkit_context_menu_remove(menu, separator_at(index));
        else
            ++index;
    }
    // 3. A page with pull-down refresh offers it first.
    auto const& app = page.labels.app_id;
    auto const& path = *page.labels.current_path;
    if (app && !app->empty() && bridge::is_pull_down_refresh_enabled(*app, path)) {
        webkit_context_menu_prepend(menu, own_item(view, "velmora-refresh", l10n::text("ny_menu_refresh"),
            [app_id = *app, tag = page.labels.page_web_tag.value_or("")](WebKitWebView*) {
                if (refresh_starter())
                    refresh_starter()(app_id, tag);
            }));
        if (webkit_context_menu_get_n_items(menu) > 1)
            webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
        VELMORA_LOG_INFO("BrowserContextMenu", "nyapp context menu refresh offered path={}", path);
    }
}

}
