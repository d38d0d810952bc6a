#pragma once

// The page view controller of one mini-app in the main area: it shows one page web view at a
// time, decides how a newly requested page replaces the shown one (at once, with a transition,
// after the new page painted, or after the core created its web view), covers a page that has
// not painted yet, reports the page's show and the area's size to the core, and keeps the
// shared navigation bar state current. The drawing is done by a PageContainer. Main thread only.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/values.h>
#include <velmora/ui/nyapp/pages/page_transition.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NavigationBarStateManager;
class NyAppCore;
class WebViewManager;

// What draws the pages of one page view controller.
class PageContainer {
public:
    virtual ~PageContainer() = default;
    // Puts the web view on screen in place of every other one (which are hidden, reported
    // inactive and taken out), drawing the container transition for the animation.
    virtual void swap(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) = 0;
    // The page changed inside the web view already shown: animates the change.
    virtual void same_web_view_transition(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) = 0;
    // The web view is shown already: makes sure it is visible.
    virtual void reveal(PageWebView& view) = 0;
    virtual bool holds(PageWebView const& view) const = 0;
    // An opaque cover of the page colour over the page, and its removal (faded or at once).
    virtual void show_cover(std::uint32_t rgb) = 0;
    virtual void remove_cover(bool fade) = 0;
};

class PageViewController : public std::enable_shared_from_this<PageViewController> {
public:
    struct Services {
        std::shared_ptr<NyAppCore> core;
        std::shared_ptr<WebViewManager> web_views;
        NavigationBarStateManager* navigation_bar = nullptr;
        std::shared_ptr<Scheduler> scheduler;
    };

    static constexpr std::chrono::milliseconds REVEAL_SAFETY_DELAY { 4000 };

    static std::shared_ptr<PageViewController> create(Services services, std::string app_id, std::string path,
        std::optional<std::string> page_instance_id, std::uint64_t session_id);

    std::string const& app_id() const { return m_app_id; }
    std::string const& current_path() const { return m_current_path; }
    std::optional<std::string> const& current_page_instance_id() const { return m_current_page_instance_id; }
    std::uint64_t session_id() const { return m_session_id; }
    std::shared_ptr<PageWebView> active_web_view() const { return m_active_web_view.lock(); }
    bool covered() const { return m_cover_active; }
    NyAppPageTransition& transition() { return m_transition; }

    // Connects the drawing side and shows the page of the construction's fields.
    void load(std::shared_ptr<PageContainer> container);

    void navigate(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id,
        NyAppAnimation animation);
    void update_session_id(std::uint64_t session_id) { m_session_id = session_id; }
    // `requested_at` is the ticket of the wait the show answers; none for a show asked now.
    void show_web_view_to_user(std::shared_ptr<PageWebView> const& view, std::optional<std::string> const& page_instance_id,
        NyAppAnimation animation, std::optional<std::uint64_t> requested_at = std::nullopt);
    void show_when_web_view_ready(std::string const& app_id, std::optional<std::string> const& page_instance_id,
        std::uint64_t session_id, NyAppAnimation animation);
    void update_navigation_bar(std::string const& app_id, std::string const& path);
    // The page area's size; reported to the core when both sides are positive.
    void viewport_changed(double width, double height);

private:
    PageViewController(Services services, std::string app_id, std::string path, std::optional<std::string> page_instance_id,
        std::uint64_t session_id);
    void perform_swap(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation, std::optional<std::uint64_t> requested_at);
    void cover_until_content_paints(std::shared_ptr<PageWebView> const& view);
    void reveal_loaded_content();

    Services m_services;
    std::string m_app_id;
    std::string m_current_path;
    std::optional<std::string> m_current_page_instance_id;
    std::uint64_t m_session_id;
    std::shared_ptr<PageContainer> m_container;
    std::weak_ptr<PageWebView> m_active_web_view;
    NyAppPageTransition m_transition;
    bool m_cover_active = false;
    std::uint64_t m_cover_generation = 0;
    // Counts the requests to show a page: a wait for a web view answers only while no later
    // request came, so that an answer arriving late never undoes what was shown since.
    std::uint64_t m_show_generation = 0;
    Subscription m_loading_observation;
    Subscription m_reveal_timer;
};

}
