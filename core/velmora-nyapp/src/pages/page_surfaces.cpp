// What ties pages to the surfaces around them: the isolated page a surface shows (started on
// its own, its logic-side service created by the page that opened it), the navigation bar
// state the chrome patches, and the surfaces that go when a page goes.

#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/surface_services.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::nyapp::pages {

void Page::signal_page_svc_created()
{
    {
        std::lock_guard lock(m_state_mutex);
        m_svc_created = true;
    }
    end_svc_waits({});
}

void Page::end_svc_waits(std::expected<void, std::string> const& outcome)
{
    std::vector<std::pair<std::uint64_t, PageSvcDone>> waiters;
    {
        std::lock_guard lock(m_state_mutex);
        waiters.swap(m_svc_waiters);
    }
    for (auto& waiter : waiters)
        base::host_executor()->spawn([done = std::move(waiter.second), outcome]() mutable { done(outcome); });
}

void Page::when_page_svc_ready(std::chrono::milliseconds timeout, PageSvcDone done)
{
    std::unique_lock lock(m_state_mutex);
    std::optional<std::expected<void, std::string>> known;
    if (!m_state.needs_page_svc || m_svc_created)
        known.emplace();
    else if (m_state.departing)
        known.emplace(std::unexpected(std::string("the page went before its opener created its Logic service")));
    if (known) {
        lock.unlock();
        base::host_executor()->spawn([done = std::move(done), outcome = std::move(*known)]() mutable { done(outcome); });
        return;
    }
    auto const number = m_next_svc_waiter++;
    m_svc_waiters.emplace_back(number, std::move(done));
    lock.unlock();
    std::weak_ptr<Page> weak = shared();
    base::host_executor()->spawn_after(timeout, [weak, number, timeout] {
        auto page = weak.lock();
        if (!page)
            return;
        PageSvcDone expired;
        {
            std::lock_guard lock(page->m_state_mutex);
            auto found = std::ranges::find(page->m_svc_waiters, number, &std::pair<std::uint64_t, PageSvcDone>::first);
            if (found == page->m_svc_waiters.end())
                return;
            expired = std::move(found->second);
            page->m_svc_waiters.erase(found);
        }
        expired(std::unexpected(fmt::format("no opener created this isolated page's Logic service within {}s; an isolated "
                                            "instance must be opened through ny.surface",
            std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
    });
}

std::expected<void, NyAppError> Page::update_navigation_bar(
    std::function<std::expected<void, NyAppError>(NavigationBarState&)> const& change)
{
    std::lock_guard lock(m_state_mutex);
    return change(m_state.navigation_bar);
}

namespace {

std::expected<void, std::string> attach_isolated_document(Page& page)
{
    auto const& app = page.app();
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

}

void finish_isolated_page_attach(std::shared_ptr<Page> const& page, std::move_only_function<void(std::expected<void, std::string>)> done)
{
    page->when_page_svc_ready(ISOLATED_PAGE_SVC_WAIT,
        [page, done = std::move(done)](std::expected<void, std::string> ready) mutable {
            done(ready ? attach_isolated_document(*page) : std::move(ready));
        });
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
