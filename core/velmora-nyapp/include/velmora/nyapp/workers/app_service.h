#pragma once

// The app service object: the native record of the app a logic script declared, with the
// lifecycle handlers it defines. The app bootstrap script (globals `__registerApp`, `getApp`,
// `App`) builds the app object and constructs the native class `NyAppSvc`, which records the
// handlers and stores itself in the app runtime context; lifecycle events from the host are then
// delivered to those handlers.

#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/script/engine/engine.h>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

class NyApp;

class NyAppSvc {
public:
    NyAppSvc(JSContextRef ctx, JSObjectRef app_instance);

    // The handler of the event, or null.
    JSValueRef handler(AppServiceEvent event) const;
    JSObjectRef app_instance() const { return m_app_instance.object(); }
    void set_handler(JSContextRef ctx, AppServiceEvent event, JSValueRef function);

private:
    std::map<AppServiceEvent, std::shared_ptr<script::Protected>> m_handlers;
    script::Protected m_app_instance;
};

// Registers the class `NyAppSvc` as a global and evaluates the app bootstrap script.
std::expected<void, script::ScriptError> install_app_service(script::Context& context);

// Delivers an app lifecycle event to the app service object of the context, as a context task.
// For onLaunch, `app`'s launch-completed signal is set when the delivery ends, whichever way it
// ends (also when the context shuts down before it finished).
void deliver_app_service_event(std::size_t worker, std::string app_id, std::shared_ptr<script::Context> const& context,
    AppServiceEvent event, std::optional<std::string> args, std::shared_ptr<NyApp> launched_app);

}
