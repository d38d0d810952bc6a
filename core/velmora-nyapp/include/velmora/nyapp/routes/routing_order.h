#pragma once

// An app's page routing, one move at a time. A navigation reads the current page, moves the
// page stack and tells the pages they are hidden or shown; two of them interleaved on the host
// executor's threads would push their pages in any order and leave a covered page marked
// shown. Every routing step of an app therefore joins the app's queue, in the order the calls
// came, and the queue runs them one after the other on the host executor; other apps' steps
// run beside them. A step that waits (for a web view to be ready) hands its wait on and
// returns: the queue holds no thread while nothing runs.

#include <functional>
#include <memory>

namespace velmora::nyapp {

class NyApp;

// Runs `step` on the host executor once the app's earlier steps have returned. Called on the
// thread that takes the call, so that calls made one after the other keep their order.
void run_in_routing_order(std::shared_ptr<NyApp> const& app, std::move_only_function<void()> step);

}
