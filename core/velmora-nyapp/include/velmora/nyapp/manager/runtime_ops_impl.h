#pragma once

// The entry layer through which the rest of the system drives mini-apps: make an app ready,
// open it (in a region), show it again, close it, list it, mark it active. Every operation
// goes to the manager given at construction; without one (the runtime has not started) the
// creating operations fail with "NyApps manager not initialized" and the queries answer
// empty. The class also serves the host's navigation as its RuntimeOps.

#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/runtime_ops.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

// A page instance id in its normal form: trimmed, a UUID, lower case. InvalidParameter "page
// instance id must not be empty" for anything else.
std::expected<std::string, NyAppError> normalize_page_instance_id(std::string_view text);

// The app on top of the app stack; empty texts and session 0 when there is none.
struct NyAppStackTop {
    std::string appid;
    std::string path;
    std::uint64_t session_id = 0;
    friend bool operator==(NyAppStackTop const&, NyAppStackTop const&) = default;
};

class NyAppOperations final : public RuntimeOps, public std::enable_shared_from_this<NyAppOperations> {
public:
    // The channel switch attempts of `ensure_nyapp_ready`.
    static constexpr int SWITCH_ATTEMPTS = 4;

    explicit NyAppOperations(std::shared_ptr<NyApps> manager)
        : m_manager(std::move(manager))
    {
    }

    std::shared_ptr<NyApps> const& manager() const { return m_manager; }

    using AppDone = std::move_only_function<void(std::expected<std::shared_ptr<NyApp>, NyAppError>)>;

    // Leaves a live instance on the resolved channel, waiting (off every lock) for the
    // previous logic worker when the channel changes; `done` runs once, on any thread.
    void ensure_nyapp_ready(std::string app_id, std::optional<Channel> requested, AppDone done);
    std::expected<std::shared_ptr<NyApp>, NyAppError> ensure_app(std::string const& app_id, std::optional<Channel> requested);
    std::expected<std::shared_ptr<NyApp>, NyAppError> ensure_builtin_nyapp(std::string const& app_id);
    std::expected<std::shared_ptr<NyApp>, NyAppError> open_app(std::string const& app_id, NyAppStartupOptions options);
    std::expected<std::shared_ptr<NyApp>, NyAppError> open_nyapp_in_region(std::shared_ptr<NyApp> const& host,
        std::string const& app_id, NyAppOpenRegion region, std::optional<std::string> aside_edge,
        NyAppStartupOptions options);
    std::expected<void, NyAppError> close_nyapp(std::string const& app_id);
    NyAppStackTop get_current_nyapp() const;
    // Every live app but the host surface owner, by app id in byte order.
    std::vector<NyAppRuntimeInfo> list_nyapps() const;
    bool is_nyapp_open(std::string const& app_id) const;
    void mark_nyapp_active(std::string const& app_id);

    // Shows a live app again in its region: main surfaces are activated; an aside's shell
    // surface is made visible in the host's window, or, failing that, the app is opened as
    // an aside at its initial route. "nyapp is not active: {}" for an app that is not live.
    // `done` runs once, on any thread.
    void show_nyapp_in_region(std::shared_ptr<NyApp> const& host, std::string const& app_id, NyAppOpenRegion region,
        std::optional<std::string> aside_edge, AppDone done);
    void refresh_auto_appearances();

    // Page instances named only by their id (trimmed, any case).
    std::shared_ptr<PageInstance> find_page_by_instance_id(std::string_view instance_id) const;
    // Restarts the idle countdown of a hidden instance that has a delay; cancels it otherwise.
    std::expected<void, NyAppError> touch_page_instance_by_id(std::string_view instance_id);
    std::expected<void, NyAppError> notify_page_instance_by_id(
        std::string_view instance_id, PageInstanceNotification notification);
    std::expected<void, NyAppError> dispose_page_instance_by_id(std::string_view instance_id, PageCloseReason reason);
    // True when the page's web view is ready now (`callback` is then dropped unused); false
    // when the answer comes through `callback`, once, from the clock. Without a tag the app's
    // current page is meant.
    bool await_page_webview(std::string const& app_id, std::uint64_t session_id, std::optional<std::string> const& webtag,
        PageWebViewCallback callback);

    // RuntimeOps.
    Channel resolve_open_channel(std::string const& app_id, std::optional<Channel> requested) override;
    void prepare_nyapp_open(std::string const& app_id, Channel channel, OpenDone done) override;
    void notify_open_blocked(NyAppError const& error) override;
    std::expected<std::shared_ptr<RunningNyApp>, NyAppError> ensure_nyapp(
        std::string const& app_id, Channel channel) override;
    std::expected<void, NyAppError> open_nyapp(std::string const& app_id, NyAppStartupOptions options) override;
    std::shared_ptr<RunningNyApp> try_get(std::string const& app_id) override;

private:
    struct PageTarget {
        std::shared_ptr<NyApp> app;
        std::shared_ptr<PageInstance> page;
        std::string instance_id;
    };
    std::expected<PageTarget, NyAppError> page_target(std::string_view instance_id) const;
    void switch_attempt(std::string app_id, Channel channel, std::optional<Channel> requested, int attempt, AppDone done);
    std::shared_ptr<RunningNyApp> running(std::shared_ptr<NyApp> app);

    std::shared_ptr<NyApps> m_manager;
};

}
