// What ties pages to the surfaces around them: the isolated page a surface shows (started on
// its own, its logic-side service created by the page that opened it), the navigation bar
// state the chrome patches, and the surfaces that go when a page goes.

#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include <velmora/base/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/surface_services.h>

#include <fmt/format.h>

namespace velmora::nyapp::pages {

void Page::signal_page_svc_created()
{
    {
        std::lock_guard lock(m_state_mutex);
        m_svc_created = true;
    }
    m_svc_created_changed.notify_all();
}

std::expected<void, std::string> Page::wait_page_svc_ready(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state_mutex);
    if (!m_state.needs_page_svc)
        return {};
    // The exit joins the thread this runs on, so the wait must not outlast the process.
    auto const quitting = base::host_shutdown_token();
    m_svc_created_changed.wait_for(lock, quitting, timeout, [&] { return m_svc_created || m_state.departing; });
    if (m_svc_created)
        return {};
    if (m_state.departing)
        return std::unexpected(std::string("the page went before its opener created its Logic service"));
    if (quitting.stop_requested())
        return std::unexpected(std::string("the application quit before the page's opener created its Logic service"));
    return std::unexpected(fmt::format("no opener created this isolated page's Logic service within {}s; an isolated "
                                       "instance must be opened through ny.surface",
        std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
}

std::expected<void, NyAppError> Page::update_navigation_bar(
    std::function<std::expected<void, NyAppError>(NavigationBarState&)> const& change)
{
    std::lock_guard lock(m_state_mutex);
    return change(m_state.navigation_bar);
}

std::expected<void, std::string> finish_isolated_page_attach(Page& page)
{
    auto const& app = page.app();
    if (auto ready = page.wait_page_svc_ready(ISOLATED_PAGE_SVC_WAIT); !ready)
        return ready;
    if (auto loaded = page.load_html(); !loaded)
        return std::unexpected("Failed to load HTML for page: " + loaded.error().to_string());
    if (auto mounted = make_page_services()->notify_page_instance(
            app, page.instance_id(), PageInstanceNotification { .kind = PageInstanceNotification::Kind::Mounted });
        !mounted)
        return std::unexpected("Failed to mount page instance: " + mounted.error().to_string());
    auto const revision = next_page_chrome_revision(*app);
    auto const dark = appearance_state(*app).dark;
    if (auto published = publish_realized_page_chrome(*app, page, revision, dark, default_page_chrome_host()); !published)
        log::new_log_message(log::LogTag::Native, "Failed to publish isolated page chrome: " + published.error().to_string())
            .with_level(log::LogLevel::Warn)
            .with_appid(app->appid())
            .with_path(page.path());
    return {};
}

void close_page_surfaces(std::shared_ptr<NyApp> const& app, std::string const& instance_id,
    std::optional<std::string_view> opened_reason, std::string_view hosting_reason)
{
    auto manager = registry_manager();
    auto surfaces = manager ? manager->services().surfaces : nullptr;
    if (!surfaces || !app)
        return;
    if (opened_reason)
        surfaces->close_surfaces_opened_by(*app, instance_id, *opened_reason);
    surfaces->close_surfaces_hosting(*app, instance_id, hosting_reason);
}

}
