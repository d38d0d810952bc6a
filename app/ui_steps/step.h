#pragma once

// What every step handler shares: the state of a run of steps, reading a step's members, and
// what a step records for its failure line.

#include <velmora/base/threads/oneshot.h>
#include <velmora/base/threads/async.h>
#include <velmora/nyapp/routes/terminal_automation.h>
#include <velmora/webview/webview.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::shell {
class NyAppShell;
}

namespace brevon::ui_steps {

// How long a step may take to hold before the run stops at it: a bound for "never", many
// times what a loaded two-core machine needs for the slowest step (a page that changes its
// address a hundred times by the megabyte took over 20 s there).
constexpr auto STEP_LIMIT = std::chrono::seconds(60);

struct Run {
    nlohmann::json steps;
    std::size_t at = 0;
    std::chrono::steady_clock::time_point deadline;
    std::optional<velmora::webview::Async<velmora::webview::JsonResult>> pending;
    std::string last; // what the step saw last, for the failure line
    std::optional<velmora::base::Async<std::string>> opening; // a surface being opened; its error or empty
    bool opened = false; // the open ran (once: a refusal is not tried again)
    bool acted = false; // a step that acts once has acted
    std::optional<velmora::base::Async<std::string>> control; // a control request's response line
    // A terminal automation command's answer, once queued.
    std::optional<velmora::base::OneShotReceiver<velmora::nyapp::TerminalCommandResult>> automation;
    std::chrono::steady_clock::time_point next_try; // when a step that retries acts again
    // The answer (JSON) of a script run in the web view of a named widget, once it came.
    std::shared_ptr<std::optional<std::string>> widget_answer;
    // What a picture of the screen waits for before it is taken: the answers of the pages in it
    // once each drew two frames (asked once, again after a page gave none), then the window's
    // paint after the last of them.
    struct PictureWait {
        bool asked = false;
        std::vector<std::shared_ptr<std::optional<std::string>>> pages;
        std::shared_ptr<bool> painted;
    };
    PictureWait picture;
    bool over = false; // the last step held or one failed: nothing is looked at again
};

// One attempt at a step: true once it holds. A handler that has not acted yet acts; one that
// waits for an answer looks whether it came; `run.last` says what it saw.
using Handler = bool (*)(Run& run, nlohmann::json const& step);

// A text member of the step.
inline std::string text(nlohmann::json const& step, char const* name)
{
    return step.at(name).get<std::string>();
}

// Records which of two states the step saw, and answers it.
inline bool note(Run& run, bool state, char const* yes, char const* no)
{
    run.last = state ? yes : no;
    return state;
}

// True the first time a step that acts once asks, false on its later attempts.
inline bool first_attempt(Run& run)
{
    if (run.acted)
        return false;
    run.acted = true;
    return true;
}

// The value of a step's work off the main thread once it is there, which ends the wait.
template<class T>
std::optional<T> arrived(std::optional<velmora::base::Async<T>>& work)
{
    if (work->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    auto value = work->get();
    work.reset();
    return value;
}

// Whether the script `run.pending` runs answered `expect`, once it answered.
bool pending_answer_is(Run& run, nlohmann::json const& expect);

// The active shell window's shell; none noted as the step's last sight.
std::shared_ptr<velmora::ui::shell::NyAppShell> shell_or_note(Run& run);

// Looks at the step under way at once, from an event that may end it before the next look
// comes: what the toolkit does with the event next may end the program (a click on a notice's
// OK), and the step's hold is logged first. Nothing while a look is already under way.
void look_now();

}
