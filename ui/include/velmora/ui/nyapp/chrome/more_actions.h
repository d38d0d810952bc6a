#pragma once

// A mini-app's more-actions menu: its entries, their report and the capsule menu's actions.

#include <velmora/bridge/chrome_exports.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui {

// One entry a mini-app put into its more-actions menu.
using MoreActionItem = bridge::MoreActionItem;

// A mini-app's more-actions list as the core held it when a menu was built. The generation in
// each entry's token lets the core ignore a choice made from a list it has since replaced.
struct MoreActionSnapshot {
    std::uint64_t generation = 0;
    std::vector<MoreActionItem> items;
    bool operator==(MoreActionSnapshot const&) const = default;

    // "more:<generation>:<position>".
    std::string token(std::size_t position) const;

    // Asks the core for the mini-app's list; never fails.
    static MoreActionSnapshot load(std::string_view app_id);
};

// A menu entry for each item, after a separator when there are any; each remembers the app id
// and its token. Menus build from this and report a choice with report_more_action.
struct MoreActionEntry {
    std::string title;
    std::string icon_path;
    std::string app_id;
    std::string token;
};
std::vector<MoreActionEntry> more_action_entries(std::string_view app_id, MoreActionSnapshot const& snapshot);

// Where a chosen entry is reported: the core's mini-app event with the capsule-click kind and
// the token. Unset until the core offers that event.
using MoreActionReporter = std::function<void(std::string const& app_id, std::string const& token)>;
void set_more_action_reporter(MoreActionReporter reporter);
// Reports the choice one main-loop turn later, after the menu has closed.
void report_more_action(std::string app_id, std::string token);

// The capsule menu of one mini-app: the host's own actions, sent to the core as capsule clicks
// with their fixed words at once, and the mini-app's more-actions entries, whose token goes one
// main-loop turn later, after the menu has closed.
class CapsuleMenuTarget {
public:
    explicit CapsuleMenuTarget(std::string app_id)
        : m_app_id(std::move(app_id))
    {
    }
    std::string const& app_id() const { return m_app_id; }
    void clean_cache_clicked() const; // "clean_cache_restart"
    void restart_clicked() const;     // "restart"
    void uninstall_clicked() const;   // "uninstall"
    // The value the chosen entry carries: only a text is a token; anything else does nothing.
    void more_action_clicked(std::optional<std::string> const& value) const;

private:
    std::string m_app_id;
};

}
