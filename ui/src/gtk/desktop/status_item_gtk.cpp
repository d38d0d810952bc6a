/*
 * Puts a status-bar icon on the desktop through an Ayatana AppIndicator and keeps its label, icon
 * and menu in step with what callers set. The text and menu setters store their value in the item,
 * then refresh the label, rebuild the whole menu, or both. Picks from the menu go out through the
 * bridge, the stored callbacks or the default GApplication. The item's visibility and the host's
 * connection are combined into one published state. The free functions at the end act on the
 * registered item and answer false without one.
 */
#include "status_item_gtk.h"

#include "gtk/common/menu_popup.h"

#include <velmora/bridge/app_events.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/desktop/main_menu.h>
#include <velmora/ui/desktop/status_item.h>

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>

namespace velmora::ui {

namespace {

// Event code sent to the bridge with a pick from the entries given to set_menu().
constexpr std::int32_t TRAY_MENU_CLICK = 4;

// An indicator that exists only through a StatusNotifier host. Without one the library would
// embed an old-style tray icon instead: a window of its own that is not one of the
// application's windows, and an item nobody can tell is on screen.
struct HostOnlyIndicator {
    // Must stay the first member: GObject casts between this type and AppIndicator rely on the
    // shared address.
    AppIndicator parent;
};
struct HostOnlyIndicatorClass {
    AppIndicatorClass parent_class;
};

// Generates host_only_indicator_get_type() and expects the two init functions below under exactly
// these names, even the empty one.
G_DEFINE_TYPE(HostOnlyIndicator, host_only_indicator, APP_INDICATOR_TYPE)

void host_only_indicator_class_init(HostOnlyIndicatorClass* type)
{
    // The class struct starts as a copy of the parent's, so clearing the slots here leaves plain
    // AppIndicator objects unchanged.
    auto* indicator = APP_INDICATOR_CLASS(type);
    indicator->fallback = nullptr;
    indicator->unfallback = nullptr;
}

void host_only_indicator_init(HostOnlyIndicator*) { }

AppIndicator* new_host_only_indicator(std::string const& app_id)
{
    // Built with g_object_new() because app_indicator_new() would make the plain parent type,
    // fallback included. The application id doubles as the themed icon name until set_icon()
    // supplies a file.
    return APP_INDICATOR(g_object_new(host_only_indicator_get_type(), "id", app_id.c_str(), "icon-name",
        app_id.c_str(), "category", "ApplicationStatus", nullptr));
}

class IndicatorItem final : public StatusItem {
public:
    IndicatorItem(std::string app_id, std::string product_name)
        : m_product(std::move(product_name))
        , m_indicator(new_host_only_indicator(app_id))
    {
        app_indicator_set_title(m_indicator, m_product.c_str());
        // A host can connect late or go away again, so the item counts as not shown until this
        // signal reports a connection, and a lost host publishes false.
        g_signal_connect(m_indicator, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
            auto* item = static_cast<IndicatorItem*>(self);
            item->m_connected = connected;
            item->publish_shown();
        }), this);
        rebuild_menu();
        set_visible(true);
    }

    ~IndicatorItem() override
    {
        // Comes first so that nothing the indicator emits during teardown reaches a half-destroyed
        // item.
        g_signal_handlers_disconnect_by_data(m_indicator, this);
        set_status_item_shown(false);
        if (m_menu)
            gtk_widget_destroy(m_menu);
        g_object_unref(m_indicator);
    }

    void set_title(std::string const& title) override
    {
        m_title = title;
        refresh_text();
    }
    void set_badge(std::string const& badge) override
    {
        m_badge = badge;
        refresh_text();
    }
    bool set_icon(std::string const& path) override
    {
        // The error_code overload reports failure instead of throwing; a missing path or a
        // directory returns false and the old icon stays.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return false;
        app_indicator_set_icon_full(m_indicator, path.c_str(), m_product.c_str());
        return true;
    }
    void set_menu(std::string const& json, std::string const& owner) override
    {
        // Text that does not parse becomes an empty list, so the earlier entries disappear while
        // the window and Quit entries remain.
        m_entries = parse_status_menu(json).value_or(std::vector<StatusMenuEntry> {});
        m_owner = owner;
        rebuild_menu();
    }
    void set_visible(bool visible) override
    {
        m_visible = visible;
        app_indicator_set_status(m_indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        publish_shown();
    }
    bool shown() const override { return m_visible && m_connected; }

    void set_update_entry(std::optional<UpdateEntry> entry) override
    {
        m_update = std::move(entry);
        // The label depends on whether an update waits, not just on title and badge, so it is
        // renewed along with the menu.
        refresh_text();
        rebuild_menu();
    }
    bool has_update_entry() const override { return m_update.has_value(); }
    bool activate_update_entry() override
    {
        // Set only while the current menu has the update entry. Activating the widget runs the
        // same handler as a click.
        if (!m_update_item)
            return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(m_update_item));
        return true;
    }

    void set_activators(std::vector<ActivatorEntry> entries, std::function<void(std::string const& id)> on_chosen) override
    {
        m_activators = std::move(entries);
        m_on_activator = std::move(on_chosen);
        rebuild_menu();
    }
    bool activate_activator_entry(std::string const& id) override
    {
        auto found = m_activator_items.find(id);
        if (found == m_activator_items.end())
            return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(found->second));
        return true;
    }

private:
    void publish_shown() const { set_status_item_shown(shown()); }

    void refresh_text()
    {
        auto text = status_item_text(m_title, m_badge, m_update.has_value());
        // The repeated text is the width guide: a panel that reserves room by it reserves just
        // what this text needs.
        app_indicator_set_label(m_indicator, text.c_str(), text.c_str());
    }

    // The core's entries first; then the window and Quit, so that a closed window can always
    // be reopened and the application ended from here.
    void rebuild_menu()
    {
        // The menu is rebuilt from stored state, so no setter has to patch another's entries.
        // Destroying the old menu takes its items along, which is why the pointers kept to them
        // are reset during the rebuild.
        if (m_menu)
            gtk_widget_destroy(m_menu);
        m_update_item = nullptr;
        m_menu = gtk_menu_new();
        g_object_ref_sink(m_menu);
        if (m_update) {
            auto label = l10n::text(m_update->opens_store ? "ny_update_card_open_store" : "ny_update_card_restart");
            auto* item = gtk::menu_item_with_action(label, [this] {
                if (m_update && m_update->on_chosen)
                    m_update->on_chosen();
            });
            gtk_widget_set_name(item, "velmora-status-update");
            m_update_item = item;
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
        }
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            auto const& entry = m_entries[i];
            if (entry.separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
                continue;
            }
            auto* item = entry.checked ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                       : gtk_menu_item_new_with_label(entry.label.c_str());
            // Done before the handler is connected: setting the mark emits "activate", which would
            // otherwise report a click to the core at each rebuild.
            if (entry.checked)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
            gtk_widget_set_sensitive(item, entry.enabled);
            // The position counts separators too, since it indexes m_entries: with Open, a
            // separator and Settings, picking Settings reports 2. Position 0 is stored as a null
            // pointer and reads back as 0.
            g_object_set_data(G_OBJECT(item), "velmora-position", GSIZE_TO_POINTER(i));
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                auto* status = static_cast<IndicatorItem*>(self);
                auto position = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(chosen), "velmora-position"));
                bridge::on_app_event(TRAY_MENU_CLICK, status_menu_click_payload(status->m_owner, position));
            }), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
        }
        m_activator_items.clear();
        for (auto const& activator : m_activators) {
            // The id is copied into the handler, so it does not depend on m_activators staying as
            // it is.
            auto* item = gtk::menu_item_with_action(activator.label, [this, id = activator.id] {
                if (m_on_activator)
                    m_on_activator(id);
            });
            gtk_widget_set_name(item, ("velmora-status-activator-" + activator.id).c_str());
            // With a repeated id both items appear in the menu, but the map keeps the later one.
            m_activator_items[activator.id] = item;
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), item);
        }
        // An update alone needs no separator here, having added its own above.
        if (!m_entries.empty() || !m_activators.empty())
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk::menu_item_with_action(m_product, [] {
            if (auto* app = g_application_get_default())
                g_application_activate(app);
        }));
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk::menu_item_with_action(l10n::app_menu::quit(), [] {
            if (auto* app = g_application_get_default())
                g_application_quit(app);
        }));
        // GTK 3 menu items start hidden and would not appear without this.
        gtk_widget_show_all(m_menu);
        app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    }

    std::string m_product;
    AppIndicator* m_indicator;
    GtkWidget* m_menu = nullptr;
    std::vector<StatusMenuEntry> m_entries;
    std::string m_owner;
    std::string m_title;
    std::string m_badge;
    bool m_visible = false;
    bool m_connected = false;
    std::optional<UpdateEntry> m_update;
    GtkWidget* m_update_item = nullptr;
    std::vector<ActivatorEntry> m_activators;
    std::function<void(std::string const&)> m_on_activator;
    std::map<std::string, GtkWidget*> m_activator_items;
};

StatusItem*& application_item_ref()
{
    // Not owned: whoever registers an item must reset this to null before destroying it, as the
    // item's destructor does not.
    static StatusItem* item = nullptr;
    return item;
}

}

StatusItem* StatusItem::application_item() { return application_item_ref(); }

void StatusItem::set_application_item(StatusItem* item) { application_item_ref() = item; }

bool status_item_offers_update()
{
    auto* item = StatusItem::application_item();
    return item && item->has_update_entry();
}

// True means the entry was activated, not that the update went through.
bool choose_status_item_update()
{
    auto* item = StatusItem::application_item();
    return item && item->activate_update_entry();
}

bool choose_status_item_activator(std::string const& id)
{
    auto* item = StatusItem::application_item();
    return item && item->activate_activator_entry(id);
}

std::unique_ptr<StatusItem> StatusItem::create(std::string app_id, std::string product_name)
{
    return std::make_unique<IndicatorItem>(std::move(app_id), std::move(product_name));
}

}
