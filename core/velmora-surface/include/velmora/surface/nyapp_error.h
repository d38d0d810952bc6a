#pragma once

// Where a surface failure reaches a caller that answers in the mini-app runtime's error (the
// bridge, the logic runtime, the host), it becomes that error here, so the app sees the same
// kind, text and code as when the surface layer answered in it.

#include <velmora/nyapp/package/error.h>
#include <velmora/surface/error.h>

#include <expected>
#include <type_traits>
#include <utility>

namespace velmora::surface {

nyapp::NyAppError to_nyapp_error(SurfaceError error);

// A surface result as the runtime's result: the value as it is, the error through
// to_nyapp_error.
template<typename T>
std::expected<T, nyapp::NyAppError> to_nyapp_result(std::expected<T, SurfaceError> result)
{
    if (!result)
        return std::unexpected(to_nyapp_error(std::move(result).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}
