#pragma once

// The status-bar item on the desktop's StatusNotifier host. Main thread only.

#include <memory>
#include <string>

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
    virtual void set_menu(std::string const& json, std::string const& owner) = 0;
    virtual void set_visible(bool visible) = 0;
    // Whether the item is on screen: visible and taken by a StatusNotifier host.
    virtual bool shown() const = 0;
};

}
