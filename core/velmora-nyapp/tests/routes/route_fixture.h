#pragma once

// A running app with real pages over a fake web view backend, and a registry holding the
// routes under test, called the way the page bridge calls them.

#include "workers/worker_fixture.h"
#include "../../../velmora-webview/tests/fake_backend.h"

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/session.h>

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::nyapp::testing {

// The tail of an app configuration that gives it a tab bar of two pages, home and list.
inline constexpr std::string_view TABS = R"(, "tabBar": {"items": [
    {"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})";

class RouteBed {
public:
    explicit RouteBed(std::string_view extra_manifest = "")
    {
        platform::mark_main_thread();
        webview::install_backend(backend);
        auto id = AppBed::unique_id("app.routes");
        workers.bed.write_package(workers.bed.installed_dir(id), id, std::string(extra_manifest) + R"(, "logic": false)");
        auto made = NyApp::new_(id, workers.bed.platform, workers.pool, update::Channel::Release, workers.bed.store());
        EXPECT_TRUE(made) << made.error().to_string();
        app = std::move(*made);
        NyApp::bind_and_seal_resource_grants(app);
        app->session().set_status(NyAppSessionStatus::Opened);
    }
    ~RouteBed()
    {
        settle_page_setups();
        for (auto const& tag : webview::list_webviews())
            webview::destroy_webview_if_matches(tag, webview::find_webview(tag));
        auto guard = app->lock_state();
        guard.state.page_instances.value.clear();
    }

    // Opens the app's first page, as an open does, and waits for its web view.
    std::shared_ptr<pages::Page> open_first(std::string const& path = "pages/home/index.html")
    {
        EXPECT_TRUE(services->get_or_create_page(app, path, ""));
        auto page = top();
        EXPECT_TRUE(page && page->wait_setup(std::chrono::seconds(5)));
        return page;
    }

    std::shared_ptr<pages::Page> top()
    {
        auto current = pages::current_page(*app);
        return current ? std::dynamic_pointer_cast<pages::Page>(*current) : nullptr;
    }

    std::vector<std::string> stack_paths()
    {
        std::vector<std::string> paths;
        for (auto const& page : pages::get_page_stack_pages(*app))
            paths.push_back(page->path());
        return paths;
    }

    AppCaller caller() const { return { app->appid(), app->session().id(), app->session_class() }; }

    // The route's answer: its JSON text, or the error's display text ("code: message" for a
    // host error); "no route" when the registry refuses the caller. `cancelled` fires the
    // call's cancellation before the call starts.
    std::string call(std::string_view route, std::optional<std::string> input,
        std::optional<std::string> page_id = std::nullopt, std::optional<AuthenticatedCaller> as = std::nullopt,
        bool cancelled = false)
    {
        AuthenticatedCaller who = as ? *as : AuthenticatedCaller(caller());
        auto handler = registry.get_host_for_caller(route, who);
        if (!handler)
            return "no route";
        auto [trigger, signal] = make_cancel_signal();
        if (cancelled)
            trigger.send(CancelToken {});
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        handler->call(HostInvocationContext { who, std::move(page_id), app }, std::move(input), std::move(signal))(
            [promise](HostCallResult result) {
                if (!result) {
                    auto const& e = result.error();
                    promise->set_value(
                        e.kind() == NyAppError::Kind::ScriptRuntimeHost ? e.code() + ": " + e.text() : e.to_string());
                } else {
                    promise->set_value(std::get<HostOutput::Json>(result->value).text);
                }
            });
        // Routes run in their app's routing order on the host executor, and their moves ask
        // this thread, the main one, for the web views: it keeps running those while it waits.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() >= deadline)
                return "no answer";
            while (g_main_context_iteration(nullptr, FALSE)) { }
        }
        return answer.get();
    }

    // A move whose call was answered early (cancelled) goes on setting its new page up
    // through this thread's loop: let every page of the app finish it here, so that no set-up
    // of this bed runs in a later test, against that test's backend.
    void settle_page_setups()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            while (g_main_context_iteration(nullptr, FALSE)) { }
            std::vector<std::shared_ptr<PageInstance>> live;
            {
                auto guard = app->lock_state();
                for (auto const& [id, page] : guard.state.page_instances.value)
                    live.push_back(page);
            }
            bool const pending = std::ranges::any_of(live, [](auto const& instance) {
                auto page = std::dynamic_pointer_cast<pages::Page>(instance);
                return page && !page->setup_result();
            });
            if (!pending || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Whether the page's web view was sent `script`.
    bool ran_script(std::string const& script)
    {
        std::lock_guard lock(backend->mutex);
        for (auto const& record : backend->records) {
            std::lock_guard record_lock(record->mutex);
            for (auto const& call : record->calls)
                if (call == "exec_js " + script)
                    return true;
        }
        return false;
    }

    std::shared_ptr<webview::testing::FakeBackend> backend = std::make_shared<webview::testing::FakeBackend>();
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    std::shared_ptr<PageServices> services = pages::make_page_services();
    HostRouteRegistry registry;
    std::shared_ptr<NyApp> app;
};

}
