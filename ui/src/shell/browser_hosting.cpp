/*
 * Chooses the app and session that own a new browser tab, and opens built-in pages by id. Owner
 * candidates are tried in a fixed order, from the active app tab down to the current app, and the
 * first with a session wins. Page opening goes through the tab coordinator, and false tells the
 * caller the id is not one of these pages.
 */
#include <velmora/ui/shell/browser_hosting.h>

#include <velmora/ui/shell/browser_tab_coordinator.h>

namespace velmora::ui::shell {

std::optional<BrowserTabOwner> browser_owner_for_new_tab(BrowserOwnerFacts const& facts)
{
    auto with_session = [&](std::string const& app_id) -> std::optional<BrowserTabOwner> {
        auto found = facts.session.find(app_id);
        // Session 0 counts as none, so the next candidate is tried.
        if (app_id.empty() || found == facts.session.end() || found->second == 0)
            return std::nullopt;
        return BrowserTabOwner { app_id, found->second };
    };
    if (facts.active_app_tab)
        if (auto owner = with_session(*facts.active_app_tab))
            return owner;
    if (facts.browser_tab_active && !facts.has_app_tabs && !facts.active_app_tab)
        if (auto owner = with_session(facts.builtin_browser_app))
            return owner;
    if (facts.declared_browser_owner)
        if (auto owner = with_session(*facts.declared_browser_owner))
            return owner;
    return with_session(facts.current_app);
}

bool open_builtin_shell_surface(BrowserTabCoordinator& coordinator, std::string const& id)
{
    if (id != "downloads" && id != "bookmarks")
        return false;
    if (id == "bookmarks")
        coordinator.bookmarks_clicked();
    else
        coordinator.open_own_page("velmora://downloads", id);
    return true;
}

}
