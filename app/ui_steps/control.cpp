#include "handlers.h"

#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/json/lenient.h>

namespace brevon::ui_steps::control {

bool request(Run& run, nlohmann::json const& step)
{
    // Dispatched in process as the agent tools do, off the main thread: the handlers wait for
    // window work that the main thread does.
    if (!run.control) {
        velmora::control_runtime::ControlRequest request;
        request.id = "ui-step";
        request.method = text(step, "control");
        if (step.contains("params"))
            request.params = velmora::control_runtime::OptionalValue(velmora::json::parse_lenient_or_throw<velmora::json::Value>(step.at("params").dump()));
        run.control = velmora::base::run_async({ .name = "ui-step-control" }, [request = std::move(request)]() mutable {
            return velmora::control_protocol::write_message(velmora::control_runtime::dispatch(std::move(request)));
        });
        return false;
    }
    auto line = arrived(run.control);
    if (!line)
        return false;
    run.last = *line;
    return run.last.find(text(step, "contains")) != std::string::npos;
}

bool socket(Run& run, nlohmann::json const& step)
{
    // What an agent session asks first: the control socket switched on (or off).
    auto switched = velmora::control_runtime::local_control::switch_server(step.at("controlSocket").get<bool>());
    run.last = switched ? "switched" : switched.error().text();
    return switched.has_value();
}

}
