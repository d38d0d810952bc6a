/*
 * Puts the application in the desktop's status bar over the session bus: one StatusNotifierItem
 * object for each activator, or a single one for the application itself, and one menu served
 * through libdbusmenu. A setter stores the new state, then signals the host or rebuilds the menu;
 * the host reads the state back through `property`. Clicks return as D-Bus calls that lead to
 * `activate`, menu choices through the actions kept for each entry, and both end in the core's
 * bridge, a caller's callback or the running GApplication. Items have to be exported before they
 * are announced to the watcher, and the first item is the default one that title, badge, icon and
 * update apply to. The free functions at the end forward to one process-wide item and answer false
 * while there is none.
 */
#include "status_item_gtk.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/app_events.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/desktop/main_menu.h>
#include <velmora/ui/desktop/status_item.h>

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <filesystem>
#include <map>

namespace velmora::ui {

namespace {

// Event codes for `bridge::on_app_event`: 3 goes out with the surface of the clicked item, 4 with
// the owner and index of the chosen menu entry.
constexpr std::int32_t TRAY_CLICK = 3;
constexpr std::int32_t TRAY_MENU_CLICK = 4;

// Serves as both the bus name and the interface name when `register_all` calls the watcher.
constexpr char const* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr char const* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
// Every item offers the one context menu, served here.
constexpr char const* MENU_PATH = "/StatusNotifierItem/Menu";

// GDBus passes on only the properties and methods declared here. The types have to agree with what
// `property` returns, and the signal arguments with what callers hand to `emit`.
constexpr char const* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
  </interface>
</node>)xml";

// The element type is given explicitly because an empty array has no child to take it from. The
// result is a floating reference that the receiver takes over.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class NotifierItems final : public StatusItem {
    // One item on the bus: the application's own (empty id) or a declared activator's.
    struct Item {
        // The D-Bus callbacks receive only the Item, and reach the object through this.
        NotifierItems* owner = nullptr;
        std::string id;
        std::string label;
        // Sent with a click the core intercepts; the first item's surface also owns the menu
        // choices when that item is an activator's.
        std::string surface;
        // Either the path of an icon file or the application id, used as a themed icon name; the
        // host gets it as IconName.
        std::string icon;
        std::string path;
        // Zero while the item is not exported, in which case `emit` drops its signals.
        guint registration = 0;
    };

public:
    // Without a session bus `m_bus` stays null: the items and their state are still kept, but
    // nothing is exported, watched or shown.
    NotifierItems(std::string app_id, std::string product_name)
        : m_app_id(std::move(app_id))
        , m_product(std::move(product_name))
        , m_bus(gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
        , m_node(g_dbus_node_info_new_for_xml(ITEM_XML, nullptr))
    {
        // Has to exist before `rebuild_menu`, which returns at once without a server.
        if (m_bus)
            m_menu_server = gtk::GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(MENU_PATH));
        // An empty list yields the application's own item, so `m_items.front()` exists from here
        // on for the setters that use it.
        install({});
        rebuild_menu();
        // Comes last because the first handler announces the items, which must be exported by
        // then. It runs again whenever the watcher reappears, so a restarted desktop shell gets
        // the items anew.
        if (m_bus)
            m_watch = g_bus_watch_name_on_connection(m_bus.get(), WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
                +[](GDBusConnection*, char const*, char const*, gpointer self) { static_cast<NotifierItems*>(self)->register_all(); },
                +[](GDBusConnection*, char const*, gpointer self) {
                    auto* items = static_cast<NotifierItems*>(self);
                    // With the watcher gone nobody displays the items; `shown` stays false until a
                    // registration is accepted again.
                    items->m_connected = false;
                    items->publish_shown();
                },
                this, nullptr);
    }

    ~NotifierItems() override
    {
        // Both watch handlers hold a bare `this`, so the watch ends before anything they use is
        // torn down.
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        // Replies still under way then finish as cancelled, and their callback returns before it
        // touches this object, which may be gone by that time.
        g_cancellable_cancel(m_pending.get());
        m_pending.reset();
        // Set directly, since `publish_shown` would still report true for a visible, connected
        // item.
        set_status_item_shown(false);
        // The exported objects carry bare Item pointers, so they leave the bus before the Items
        // are freed.
        unexport_all();
        m_menu_server.reset();
        g_dbus_node_info_unref(m_node);
    }

    void set_title(std::string const& title) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_title = title;
        refresh_text();
    }
    void set_badge(std::string const& badge) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_badge = badge;
        refresh_text();
    }
    // The default item's icon only.
    bool set_icon(std::string const& path) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        std::error_code ec;
        // A path that is no regular file is refused and the previous icon stays.
        if (!std::filesystem::is_regular_file(path, ec))
            return false;
        m_items.front()->icon = path;
        // The signal carries no path; it tells the host to read IconName again.
        emit(*m_items.front(), "NewIcon", nullptr);
        return true;
    }
    void set_menu(std::vector<platform::TrayMenuItem> entries, std::string const& owner) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_entries = std::move(entries);
        // Names who receives the menu choices while the first item is the application's own.
        m_owner = owner;
        rebuild_menu();
    }
    // Every item, not only the default one.
    void set_visible(bool visible) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_visible = visible;
        // Hidden items stay registered and only turn Passive, so showing them again needs no new
        // registration.
        for (auto const& item : m_items)
            emit(*item, "NewStatus", g_variant_new("(s)", status()));
        publish_shown();
    }
    // Being visible is not enough: a host must also have accepted an item.
    bool shown() const override { return m_visible && m_connected; }

    void set_update_entry(std::optional<UpdateEntry> entry) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_update = std::move(entry);
        // An update shows in three places: the label text, the tooltip of the default item and the
        // top of the menu. Each has to be refreshed, also when the entry is taken away.
        refresh_text();
        emit(*m_items.front(), "NewToolTip", nullptr);
        rebuild_menu();
    }
    bool has_update_entry() const override { return m_update.has_value(); }
    bool activate_update_entry() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_update_item)
            return false;
        // Raises the same event as a choice in the menu, so the action stored by `append` runs and
        // there is one path for both.
        dbusmenu_menuitem_handle_event(m_update_item, DBUSMENU_MENUITEM_EVENT_ACTIVATED, nullptr, 0);
        return true;
    }

    void set_activators(std::vector<ActivatorEntry> entries, ActivatorChosen on_chosen) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_on_activator = std::move(on_chosen);
        install(std::move(entries));
        // The new objects have paths the watcher has not heard of. Before the watcher first
        // appears nothing is sent, as its appearance registers whatever is installed then.
        if (m_watched)
            register_all();
    }
    bool activate_activator_entry(std::string const& id) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // The application's own item has an empty id and is skipped, so an empty `id` matches
        // nothing. No click point is known here, hence none is passed on.
        for (auto const& item : m_items)
            if (!item->id.empty() && item->id == id) {
                activate(*item, std::nullopt);
                return true;
            }
        return false;
    }
    void set_click_intercepted(bool intercepted) override { m_intercepted = intercepted; }
    void set_on_will_show_menu(std::function<void()> will_show) override { m_on_will_show_menu = std::move(will_show); }

private:
    void publish_shown() const { set_status_item_shown(shown()); }
    char const* status() const { return m_visible ? "Active" : "Passive"; }

    // A plain click: the activator's own action, or the core's while it takes the clicks; the
    // application's own item brings the window forward.
    void activate(Item const& item, std::optional<std::pair<int, int>> const& at)
    {
        // Interception comes first and covers the application's own item as well as the
        // activators; neither the window nor the activator's callback is then reached.
        if (m_intercepted) {
            (void)bridge::on_app_event(TRAY_CLICK, item.surface);
            return;
        }
        if (item.id.empty()) {
            if (auto* app = g_application_get_default())
                g_application_activate(app);
            return;
        }
        if (m_on_activator)
            m_on_activator(item.id, at);
    }

    void install(std::vector<ActivatorEntry> entries)
    {
        // An item leaves its host only with the bus connection, which the menu server shares:
        // a replaced item is made passive first, which hides it.
        for (auto const& item : m_items)
            emit(*item, "NewStatus", g_variant_new("(s)", "Passive"));
        // Only after the Passive signals, which need the registrations that are dropped here.
        unexport_all();
        if (entries.empty())
            entries.push_back({ "", m_product, "", std::nullopt, std::nullopt });
        for (auto& entry : entries) {
            // Without an icon file of its own the item shows the application's icon.
            if (!entry.id.empty() && !entry.icon)
                VELMORA_LOG_INFO("Velmora.StatusItem", "menubar icon unavailable or unsuitable for activator={} icon={}; using system fallback",
                    entry.id, entry.declared_icon.value_or("nil"));
            auto item = std::make_unique<Item>();
            item->owner = this;
            // Moved before the label is chosen: the fallback reads `item->id`, because `entry.id`
            // has given up its text by then.
            item->id = std::move(entry.id);
            item->label = entry.label.empty() ? item->id : std::move(entry.label);
            item->surface = std::move(entry.surface);
            item->icon = entry.icon.value_or(m_app_id);
            // The counter is never reset, so a path is not reused while a host may still remember
            // the old item. The first install takes /StatusNotifierItem/1; two activators set next
            // take 2 and 3.
            item->path = "/StatusNotifierItem/" + std::to_string(++m_paths);
            m_items.push_back(std::move(item));
        }
        if (!m_bus)
            return;
        static GDBusInterfaceVTable const vtable {
            +[](GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
                auto* item = static_cast<Item*>(data);
                // Every method gets an empty reply, sent before a click is acted on so that the
                // host need not wait for the action. Calls other than Activate have no further
                // effect.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                if (std::string_view(method) == "Activate") {
                    // The screen point the desktop was clicked at; a host that knows none says 0, 0.
                    gint32 x = 0, y = 0;
                    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
                        g_variant_get(parameters, "(ii)", &x, &y);
                    // A point counts as known when either coordinate is non-zero: 0, 12 is passed
                    // on as a point, 0, 0 becomes none.
                    item->owner->activate(*item, x || y ? std::optional(std::pair { int(x), int(y) }) : std::nullopt);
                }
            },
            +[](GDBusConnection*, char const*, char const*, char const*, char const* property, GError**, gpointer data) {
                auto* item = static_cast<Item*>(data);
                return item->owner->property(*item, property);
            },
            nullptr, {},
        };
        // The callbacks get the bare Item pointer, which stays valid because each Item is a heap
        // allocation of its own. A failed registration returns 0 and leaves the item unexported.
        for (auto const& item : m_items)
            item->registration = g_dbus_connection_register_object(
                m_bus.get(), item->path.c_str(), m_node->interfaces[0], &vtable, item.get(), nullptr, nullptr);
    }

    void unexport_all()
    {
        for (auto const& item : m_items)
            if (item->registration)
                g_dbus_connection_unregister_object(m_bus.get(), item->registration);
        m_items.clear();
    }

    void register_all()
    {
        m_watched = true;
        // All items share one connection, so the object path is what tells them apart for the
        // watcher. The calls are asynchronous and are tied to `m_pending`, through which the
        // destructor cancels them.
        for (auto const& item : m_items)
            g_dbus_connection_call(m_bus.get(), WATCHER, "/StatusNotifierWatcher", WATCHER,
                "RegisterStatusNotifierItem", g_variant_new("(s)", item->path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_pending.get(),
                +[](GObject* bus, GAsyncResult* result, gpointer self) {
                    GError* error = nullptr;
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
                    // Has to be checked before `self` is used: cancellation comes from the
                    // destructor, so the object may no longer exist.
                    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                        g_error_free(error);
                        return;
                    }
                    auto* items = static_cast<NotifierItems*>(self);
                    if (reply) {
                        // One accepted item is enough. If one of three is accepted and the others
                        // are refused, this stays true, as a refusal only logs.
                        items->m_connected = true;
                        g_variant_unref(reply);
                    } else {
                        VELMORA_LOG_WARN("Velmora.StatusItem", "the status-bar host refused an item: {}", error ? error->message : "no reason");
                    }
                    if (error)
                        g_error_free(error);
                    items->publish_shown();
                },
                this);
    }

    GVariant* property(Item const& item, std::string_view name) const
    {
        // Compared by address: only the first item carries the tooltip text and the label.
        bool const is_default = &item == m_items.front().get();
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        // Each item needs an Id of its own: application id "app" with activator "notes" gives
        // "app.notes", while the application's own item is plain "app".
        if (name == "Id")
            return g_variant_new_string(item.id.empty() ? m_app_id.c_str() : (m_app_id + "." + item.id).c_str());
        if (name == "Title")
            return g_variant_new_string(item.label.c_str());
        if (name == "Status")
            return g_variant_new_string(status());
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName")
            return g_variant_new_string(item.icon.c_str());
        // The fields are icon name, pixmaps, title and text. The "@" takes the ready-made array as
        // it is.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item.label.c_str(), is_default ? tooltip().c_str() : "");
        // False asks the host to send Activate on a plain click instead of opening the menu.
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(MENU_PATH);
        if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide")
            return g_variant_new_string(is_default ? m_text.c_str() : "");
        // Covers the icon, overlay and attention pixmaps, whose declared type is an array; the
        // string returned below would not match it.
        if (name.ends_with("Pixmap"))
            return no_pixmaps();
        // What is left of the declared properties are strings this item does not use, such as
        // IconThemePath and AttentionMovieName.
        return g_variant_new_string("");
    }

    std::string tooltip() const
    {
        if (!m_update)
            return "";
        return l10n::format(l10n::text(m_update->opens_store ? "ny_update_available_title" : "ny_update_ready_to_install"), m_product);
    }

    void emit(Item const& item, char const* signal, GVariant* parameters) const
    {
        // `parameters` is consumed on either path: the emission takes the floating reference, and
        // when nothing is sent it is sunk and released below. Callers therefore never free it.
        if (m_bus && item.registration)
            g_dbus_connection_emit_signal(
                m_bus.get(), nullptr, item.path.c_str(), ITEM_INTERFACE, signal, parameters, nullptr);
        else if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
    }

    void refresh_text()
    {
        // Kept in `m_text` because the host may read the label property at any time, not only upon
        // the signal.
        m_text = status_item_text(m_title, m_badge, m_update.has_value());
        emit(*m_items.front(), "XAyatanaNewLabel", g_variant_new("(ss)", m_text.c_str(), m_text.c_str()));
    }

    DbusmenuMenuitem* append(DbusmenuMenuitem* root, std::string const& label, std::function<void()> chosen)
    {
        // The menu's root keeps the entry once appended.
        auto const held = gtk::GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        auto* entry = held.get();
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
        // Keyed by the entry's own id, which is what the activation handler looks up; an id no
        // longer in the map does nothing.
        m_actions[dbusmenu_menuitem_get_id(entry)] = std::move(chosen);
        g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer self) {
            auto& actions = static_cast<NotifierItems*>(self)->m_actions;
            if (auto found = actions.find(dbusmenu_menuitem_get_id(chosen)); found != actions.end()) {
                // Copied before the call, because the action may lead to `rebuild_menu`, which
                // clears the map and would destroy the function while it runs.
                auto action = found->second;
                action();
            }
        }), this);
        dbusmenu_menuitem_child_append(root, entry);
        return entry;
    }

    static void separator(DbusmenuMenuitem* root)
    {
        auto const entry = gtk::GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        dbusmenu_menuitem_child_append(root, entry.get());
    }

    // The update first; the core's entries; then the window and Quit, so that a closed window
    // can always be reopened and the application ended from here.
    void rebuild_menu()
    {
        if (!m_menu_server)
            return;
        // Points into the old tree without owning it, so it is cleared before the new root
        // replaces that tree.
        m_update_item = nullptr;
        m_actions.clear();
        auto const held = gtk::GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        auto* root = held.get();
        g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(+[](DbusmenuMenuitem*, gpointer self) {
            auto* items = static_cast<NotifierItems*>(self);
            // Copied so that the callback may install another one while it runs.
            if (auto will_show = items->m_on_will_show_menu)
                will_show();
            return FALSE;
        }), this);
        if (m_update) {
            auto label = l10n::text(m_update->opens_store ? "ny_update_card_open_store" : "ny_update_card_restart");
            m_update_item = append(root, label, [this] {
                if (m_update && m_update->on_chosen)
                    m_update->on_chosen();
            });
            separator(root);
        }
        // The index reported to the core counts separators too: in "Open", separator, "Close",
        // choosing "Close" reports 2.
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            auto const& entry = m_entries[i];
            if (entry.separator) {
                separator(root);
                continue;
            }
            auto* item = append(root, entry.label, [this, i] {
                // The choice belongs to the default activator's surface, else to the mini-app
                // that drives the tray.
                auto const& owner = m_items.front()->id.empty() ? m_owner : m_items.front()->surface;
                (void)bridge::on_app_event(TRAY_MENU_CLICK, status_menu_click_payload(owner, i));
            });
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            // Only a checked entry gets a toggle; an unchecked one is sent as a plain entry.
            if (entry.checked) {
                dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
                dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
            }
        }
        // Skipped without core entries, where the update's own separator, if there is one, already
        // stands above the window entry.
        if (!m_entries.empty())
            separator(root);
        append(root, m_product, [] {
            if (auto* app = g_application_get_default())
                g_application_activate(app);
        });
        append(root, l10n::app_menu::quit(), [] {
            if (auto* app = g_application_get_default())
                g_application_quit(app);
        });
        // Handed over only once the tree is complete. The server keeps its own reference, so
        // `held` may let go at the end.
        dbusmenu_server_set_root(m_menu_server.get(), root);
    }

    std::string m_app_id;
    std::string m_product;
    gtk::GObjectPtr<GDBusConnection> m_bus;
    // Owned through a plain pointer and released by the destructor.
    GDBusNodeInfo* m_node;
    gtk::GObjectPtr<DbusmenuServer> m_menu_server;
    gtk::GObjectPtr<GCancellable> m_pending = gtk::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    guint m_watch = 0;
    // Set when the watcher first appears and not cleared when it goes, unlike `m_connected`.
    bool m_watched = false;
    unsigned m_paths = 0;
    // Holds at least one item after every `install`; the first is the default one.
    std::vector<std::unique_ptr<Item>> m_items;
    std::vector<platform::TrayMenuItem> m_entries;
    std::map<gint, std::function<void()>> m_actions;
    std::string m_owner;
    std::string m_title;
    std::string m_badge;
    std::string m_text;
    bool m_visible = true;
    bool m_connected = false;
    bool m_intercepted = false;
    std::optional<UpdateEntry> m_update;
    // Null while the menu has no update entry; the menu tree owns the entry.
    DbusmenuMenuitem* m_update_item = nullptr;
    ActivatorChosen m_on_activator;
    std::function<void()> m_on_will_show_menu;
    base::ThreadChecker m_thread;
};

// Null until an item is set. The pointer owns nothing.
StatusItem*& application_item_ref()
{
    static StatusItem* item = nullptr;
    return item;
}

}

StatusItem* StatusItem::application_item() { return application_item_ref(); }

// Whoever owns the item has to set null here before destroying it, or the functions below would
// follow a dangling pointer.
void StatusItem::set_application_item(StatusItem* item) { application_item_ref() = item; }

bool status_item_offers_update()
{
    auto* item = StatusItem::application_item();
    return item && item->has_update_entry();
}

bool choose_status_item_update()
{
    auto* item = StatusItem::application_item();
    return item && item->activate_update_entry();
}

// False both without an item and for an id that no installed activator has.
bool choose_status_item_activator(std::string const& id)
{
    auto* item = StatusItem::application_item();
    return item && item->activate_activator_entry(id);
}

// Returns an object even without a session bus; its `shown` then stays false. It is not made the
// application's item here, which takes a separate `set_application_item`.
std::unique_ptr<StatusItem> StatusItem::create(std::string app_id, std::string product_name)
{
    return std::make_unique<NotifierItems>(std::move(app_id), std::move(product_name));
}

}
