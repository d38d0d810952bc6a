/*
 * Opens a mini-app from an app link. open_target settles the app id and the channel on the calling
 * thread, then hands the preparation and the open to the context's spawn, so its return value
 * speaks only for the first half. default_context supplies the host's own home app and executor.
 */
#include <velmora/host/applink.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/service/applink.h>

namespace velmora::applink {

AppLinkContext default_context(std::shared_ptr<nyapp::RuntimeOps> runtime)
{
    return {
        .runtime = std::move(runtime),
        .home_app_id = [] { return app_context::home_app_id(); },
        .spawn = [](base::Task task) { base::host_executor()->spawn(std::move(task)); },
    };
}

// Returns -1 when no app id or no runtime is found, and 1 once the open is handed over. A later
// failure does not change that 1; it is reported to the runtime or logged.
std::int32_t open_target(service::applink::AppLinkTarget target, AppLinkContext const& context)
{
    // 1. The mini-app: the link's own, else the host's home app.
    std::string app_id(base::trim(target.app_id));
    // An id of only blanks is empty after the trim, so it falls back to the home app too.
    if (app_id.empty()) {
        if (auto home = context.home_app_id ? context.home_app_id() : std::nullopt)
            app_id = *home;
    }
    if (app_id.empty()) {
        VELMORA_LOG_WARN(LOG_TARGET, "AppLink missing appId and the host has no homeAppId");
        return -1;
    }
    auto runtime = context.runtime;
    if (!runtime) {
        VELMORA_LOG_WARN(LOG_TARGET, "AppLink open failed for {}: the mini-app runtime is not available", app_id);
        return -1;
    }

    // 2. and 3. The channel: the link's, else that of a running instance.
    auto const channel = runtime->resolve_open_channel(app_id, target.channel);
    VELMORA_LOG_INFO(LOG_TARGET, "AppLink accepted: appid={}, path={}, releaseType={}", app_id, target.path,
        update::as_str(channel));

    // 4. The options mark the open as coming from this link.
    auto options = nyapp::NyAppStartupOptions::new_(target.path);
    options.query = target.query;
    options.url = target.url;
    options.scene = nyapp::APP_LINK_SCENE;
    options.channel = channel;

    // 5. The open itself runs in the background.
    context.spawn([runtime, app_id, channel, options = std::move(options)]() mutable {
        // Preparation answers through a callback, so the closures own runtime and app_id; they are
        // mutable because options is moved onward.
        runtime->prepare_nyapp_open(app_id, channel,
            [runtime, app_id, options = std::move(options)](std::expected<void, nyapp::NyAppError> prepared) mutable {
                if (!prepared) {
                    runtime->notify_open_blocked(prepared.error());
                    return;
                }
                if (auto opened = runtime->open_nyapp(app_id, std::move(options)); !opened)
                    VELMORA_LOG_WARN(LOG_TARGET, "AppLink open failed for {}: {}", app_id, opened.error().to_string());
            });
    });
    return 1;
}

}
