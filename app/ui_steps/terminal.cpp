#include "handlers.h"

#include <velmora/host/runtime.h>

namespace brevon::ui_steps::terminal {

bool command(Run& run, nlohmann::json const& step)
{
    // A host command for the terminal surface, queued as the host's own and answered by the
    // surface's workspace; holds when the answer (the result, or "error: " and its text) holds
    // the text.
    if (!run.automation) {
        run.automation = velmora::nyapp::terminal_automation_registry().enqueue(text(step, "terminal"),
            text(step, "action"), step.value("params", nlohmann::json::object()).dump(),
            velmora::terminal_automation::authority());
        return false;
    }
    if (run.automation->wait_for(std::chrono::seconds(0)) != velmora::base::OneShotStatus::Ready)
        return false;
    auto answer = run.automation->take();
    run.automation.reset();
    run.last = !answer ? "(no answer)" : *answer ? **answer : "error: " + answer->error();
    return run.last.find(text(step, "contains")) != std::string::npos;
}

}
