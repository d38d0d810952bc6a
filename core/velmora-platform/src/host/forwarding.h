#pragma once

#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <expected>
#include <memory>
#include <string>

namespace velmora::platform::detail {

// A forwarding operation's result: the user interface's false becomes the operation's message.
inline std::expected<void, PlatformError> check(bool done, std::string message)
{
    if (done)
        return {};
    return std::unexpected(PlatformError::platform(std::move(message)));
}

// The user interface to call from a later completion: the given one, else the process-wide one,
// which lives until the process ends.
inline std::shared_ptr<UiCallbacks> hold(std::shared_ptr<UiCallbacks> const& ui)
{
    if (ui)
        return ui;
    return std::shared_ptr<UiCallbacks>(&ui_callbacks(), [](UiCallbacks*) { });
}

}
