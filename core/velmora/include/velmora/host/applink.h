#pragma once

// The handler of application links: decides which mini-app a link opens, marks the open as
// coming from a link (scene 8003, the link as the start-up address) and starts it in the
// background. The navigation service parses links and calls this through its handler slot.

#include <velmora/base/threads/host_executor.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class RuntimeOps;
}
namespace velmora::service::applink {
struct AppLinkTarget;
}

namespace velmora::applink {

inline constexpr std::string_view LOG_TARGET = "velmora::applink";

struct AppLinkContext {
    std::shared_ptr<nyapp::RuntimeOps> runtime; // null: the mini-app runtime is not linked
    std::function<std::optional<std::string>()> home_app_id;
    std::function<void(base::Task)> spawn;
};

// The process's configuration and host executor around the given runtime.
AppLinkContext default_context(std::shared_ptr<nyapp::RuntimeOps> runtime);

// 1 when the open was started; -1 when no mini-app can be named (no app id and no home app)
// or the mini-app runtime is not linked. Never blocks: the open runs as a task.
std::int32_t open_target(service::applink::AppLinkTarget target, AppLinkContext const& context);

}
