#pragma once

// The page bridge's way to the page logic: the app's logic worker pool. A command becomes one
// page-source service message for the app's worker.

#include <velmora/nyapp/bridge/page_bridge.h>

#include <memory>

namespace velmora::nyapp {
class LogicWorkerPool;
}

namespace velmora::nyapp::bridge {

std::shared_ptr<AppServiceBackend> make_worker_pool_backend(std::weak_ptr<LogicWorkerPool> pool);

}
