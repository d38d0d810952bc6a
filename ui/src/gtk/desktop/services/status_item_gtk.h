#pragma once

// The application's status-bar items on the desktop's StatusNotifier host: one per declared
// status-bar activator, else one of the application's own. Main thread only.

#include <velmora/platform/ui_callbacks.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui {

class StatusItem {
public:
    // `owner` is the mini-app that hears the item's menu choices.
    static std::unique_ptr<StatusItem> create(std::string app_id, std::string product_name);
    virtual ~StatusItem() = default;

    virtual void set_title(std::string const& title) = 0;
    virtual void set_badge(std::string const& badge) = 0;
    // An icon file; a path that does not name a file changes nothing.
    virtual bool set_icon(std::string const& path) = 0;
    virtual void set_menu(std::vector<platform::TrayMenuItem> entries, std::string const& owner) = 0;
    virtual void set_visible(bool visible) = 0;
    // Whether the item is on screen: visible and taken by a StatusNotifier host.
    virtual bool shown() const = 0;

    // The host application's update, when it waits here: the menu starts with its entry (which
    // opens the store or restarts into the update) and the item's text carries a dot while it
    // has neither title nor badge. None removes the entry.
    struct UpdateEntry {
        bool opens_store = false;
        std::function<void()> on_chosen;
    };
    virtual void set_update_entry(std::optional<UpdateEntry> entry) = 0;
    virtual bool has_update_entry() const = 0;
    // Activates the update entry of the menu, as a person picking it does.
    virtual bool activate_update_entry() = 0;

    // The declared user interface's status-bar activators: an item each, the first carrying
    // the title, the badge, the icon and the update. A click on one performs its activator, or
    // reports the activator's surface to the core while the core takes the clicks. An empty
    // list leaves the application's own item, whose click brings the window forward.
    struct ActivatorEntry {
        std::string id;
        std::string label;
        std::string surface;
        // The icon file, when the declared one names a file; the declared path as written.
        std::optional<std::string> icon;
        std::optional<std::string> declared_icon;
    };
    // `on_chosen` gets the point of the screen the desktop clicked the item at, when it says.
    using ActivatorChosen = std::function<void(std::string const& id, std::optional<std::pair<int, int>> const& at)>;
    virtual void set_activators(std::vector<ActivatorEntry> entries, ActivatorChosen on_chosen) = 0;
    // Clicks the activator's item, as a person does; false without one.
    virtual bool activate_activator_entry(std::string const& id) = 0;
    // While true a click is reported to the core as a tray click instead of acting.
    virtual void set_click_intercepted(bool intercepted) = 0;
    // Run as the desktop is about to show the items' menu (when its host says so).
    virtual void set_on_will_show_menu(std::function<void()> will_show) = 0;

    // The application's own item while it exists; null before and after.
    static StatusItem* application_item();
    static void set_application_item(StatusItem* item);
};

}
