#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/pages/page_view_controller.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/log/plain.h>

namespace velmora::ui::nyapp {

std::shared_ptr<PageViewController> PageViewController::create(Services services, std::string app_id, std::string path,
    std::optional<std::string> page_instance_id, std::uint64_t session_id)
{
    return std::shared_ptr<PageViewController>(
        new PageViewController(std::move(services), std::move(app_id), std::move(path), std::move(page_instance_id), session_id));
}

PageViewController::PageViewController(Services services, std::string app_id, std::string path,
    std::optional<std::string> page_instance_id, std::uint64_t session_id)
    : m_services(std::move(services))
    , m_app_id(std::move(app_id))
    , m_current_path(std::move(path))
    , m_current_page_instance_id(std::move(page_instance_id))
    , m_session_id(session_id)
    , m_transition(m_services.scheduler)
{
}

void PageViewController::load(std::shared_ptr<PageContainer> container)
{
    m_container = std::move(container);
    if (auto view = m_services.web_views->page_web_view(m_app_id, m_session_id, m_current_page_instance_id))
        show_web_view_to_user(view, m_current_page_instance_id, NyAppAnimation::None);
    else
        show_when_web_view_ready(m_app_id, m_current_page_instance_id, m_session_id, NyAppAnimation::None);
}

void PageViewController::navigate(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
{
    if (app_id.empty())
        return;
    m_current_path = path;
    m_current_page_instance_id = page_instance_id;
    update_navigation_bar(app_id, path);
    if (m_container) {
        if (auto view = m_services.web_views->page_web_view(m_app_id, m_session_id, page_instance_id))
            show_web_view_to_user(view, page_instance_id, animation);
        else
            show_when_web_view_ready(app_id, page_instance_id, m_session_id, animation);
    }
    m_services.core->set_current_path(path, page_instance_id);
}

void PageViewController::show_web_view_to_user(std::shared_ptr<PageWebView> const& view,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation, std::optional<std::uint64_t> requested_at)
{
    if (!m_container)
        return;
    ++m_show_generation;
    auto active = m_active_web_view.lock();
    if (animation == NyAppAnimation::None && active == view && m_container->holds(*view)) {
        m_container->reveal(*view);
        return;
    }
    if (animation != NyAppAnimation::None && active == view) {
        m_container->same_web_view_transition(view, animation);
        return;
    }
    if (animation != NyAppAnimation::None && NyAppPageTransition::needs_paint_wait(*view, animation)) {
        std::weak_ptr<PageViewController> weak = weak_from_this();
        // The wait holds the page's web view handle: until it is swapped in, nothing else
        // does, and a handle gone by the first paint would leave the page never shown.
        auto session = m_session_id;
        auto path = m_current_path;
        auto requested = page_instance_id;
        m_transition.when_page_paints(
            view,
            [weak, view, session, path, requested] {
                auto self = weak.lock();
                return self && self->m_session_id == session && self->m_current_path == path
                    && self->m_current_page_instance_id == requested && self->m_active_web_view.lock() != view;
            },
            [weak, view, animation, requested_at] {
                if (auto self = weak.lock())
                    self->perform_swap(view, animation, requested_at);
            });
        return;
    }
    m_transition.cancel_pending_wait();
    perform_swap(view, animation, requested_at);
}

void PageViewController::perform_swap(
    std::shared_ptr<PageWebView> const& view, NyAppAnimation animation, std::optional<std::uint64_t> requested_at)
{
    auto active = m_active_web_view.lock();
    auto drawn = active != view ? animation : NyAppAnimation::None;
    if (active != view)
        m_transition.install(animation);
    VELMORA_LOG_DEBUG("NyAppPage", "{} shows {} ({}) with {}", m_app_id, m_current_path,
        m_current_page_instance_id.value_or("current page"), raw_value(drawn));
    m_container->swap(view, drawn);
    m_services.web_views->report_page_show(*view, requested_at);
    // The page instance learns that it is on screen, as a host view's mount tells it: its
    // onShow and then its onReady follow, and automation waits on that readiness.
    if (auto const shown = m_current_page_instance_id ? m_current_page_instance_id : view->labels.native_component_page_instance;
        shown && !shown->empty()) {
        auto& port = m_services.core->port();
        (void)port.notify_page_instance_mounted(*shown);
        (void)port.notify_page_instance_visible(*shown);
    }
    m_active_web_view = view;
    cover_until_content_paints(view);
}

void PageViewController::cover_until_content_paints(std::shared_ptr<PageWebView> const& view)
{
    m_loading_observation.reset();
    m_reveal_timer.reset();
    if (m_cover_active) {
        m_container->remove_cover(false);
        m_cover_active = false;
    }
    if (!view->is_loading() && view->has_url())
        return;
    m_container->show_cover(m_services.web_views->opaque_page_color(m_app_id));
    m_cover_active = true;
    auto generation = ++m_cover_generation;
    std::weak_ptr<PageViewController> weak = weak_from_this();
    std::weak_ptr<PageWebView> observed = view;
    bool was_loading = view->is_loading();
    m_loading_observation = view->observe([weak, observed, scheduler = m_services.scheduler](PageWebView::Change change) {
        auto target = observed.lock();
        if (change != PageWebView::Change::Loading || !target || target->is_loading())
            return;
        scheduler->post([weak] {
            if (auto self = weak.lock())
                self->reveal_loaded_content();
        });
    });
    // A load that finished between the two reads.
    if (was_loading && !view->is_loading()) {
        reveal_loaded_content();
        return;
    }
    m_reveal_timer = m_services.scheduler->after(REVEAL_SAFETY_DELAY, [weak, generation] {
        auto self = weak.lock();
        if (self && self->m_cover_active && self->m_cover_generation == generation)
            self->reveal_loaded_content();
    });
}

void PageViewController::reveal_loaded_content()
{
    m_loading_observation.reset();
    if (!m_cover_active)
        return;
    m_cover_active = false;
    // While the container transition runs it already hides the change.
    m_container->remove_cover(!m_transition.is_running());
}

void PageViewController::show_when_web_view_ready(std::string const& app_id, std::optional<std::string> const& page_instance_id,
    std::uint64_t session_id, NyAppAnimation animation)
{
    std::weak_ptr<PageViewController> weak = weak_from_this();
    auto expected_path = m_current_path;
    auto const generation = ++m_show_generation;
    auto const ticket = m_services.web_views->take_show_ticket();
    auto handler = [weak, app_id, page_instance_id, session_id, animation, expected_path, generation, ticket](bool ready) {
        auto self = weak.lock();
        if (!self || self->m_app_id != app_id || self->m_session_id != session_id || self->m_current_path != expected_path
            || self->m_current_page_instance_id != page_instance_id)
            return;
        // The page was shown (or another asked for) since: the web view may have moved on to
        // another surface that shows the same page, and taking it back would leave that
        // surface empty.
        if (self->m_show_generation != generation)
            return;
        if (ready)
            if (auto view = self->m_services.web_views->page_web_view(self->m_app_id, session_id, page_instance_id)) {
                // Another surface showing the same page, asked for after this wait began (a float
                // of the app whose window waited here), took the web view while it was being
                // made: it keeps it. One asked for before (the app's window while a float
                // waited) yields it to this later request.
                if (self->m_services.web_views->shown_since(*view, ticket))
                    return;
                self->show_web_view_to_user(view, page_instance_id, animation, ticket);
                return;
            }
        // The page never became ready: follow the page the core now reports as current.
        if (!page_instance_id)
            return;
        auto current = self->m_services.core->port().get_current_nyapp();
        if (current.app_id != app_id || current.session_id != session_id || current.page_instance_id.empty()
            || current.page_instance_id == *page_instance_id)
            return;
        self->navigate(app_id, current.path, current.page_instance_id, NyAppAnimation::None);
    };
    if (session_id == 0) {
        handler(false);
        return;
    }
    VELMORA_LOG_DEBUG("NyAppPage", "{} waits for the web view of {}", app_id, page_instance_id.value_or("its current page"));
    m_services.web_views->request_page_web_view(app_id, session_id, page_instance_id.value_or(""), std::move(handler));
}

void PageViewController::update_navigation_bar(std::string const& app_id, std::string const& path)
{
    if (m_services.navigation_bar)
        m_services.navigation_bar->update_state(app_id, path);
}

void PageViewController::viewport_changed(double width, double height)
{
    if (width > 0 && height > 0)
        m_services.core->port().set_surface_viewport(m_app_id, width, height);
}

}
