#pragma once

// Hooks through which the surface layer tells the logic layer about surfaces. Start-up fills
// each once; until then the surface layer skips the call. A second fill keeps the first.

#include <velmora/base/threads/set_once.h>

#include <functional>
#include <optional>
#include <string>

namespace velmora::surface {

// (surface id, close reason) -> whether a close registration existed.
using SurfaceCloseObserver = std::function<bool(std::string const&, std::optional<std::string> const&)>;
// (previous active main surface, new active main surface).
using SurfaceActiveMainObserver
    = std::function<void(std::optional<std::string> const&, std::optional<std::string> const&)>;
// (surface id, visible) -> whether a registration received it.
using SurfaceVisibilityObserver = std::function<bool(std::string const&, bool)>;
// (app id): the app's surface context changed.
using SurfaceContextObserver = std::function<void(std::string const&)>;
// (app id) -> the app's surface context as JSON text, when it has one.
using SurfaceContextSnapshot = std::function<std::optional<std::string>(std::string const&)>;

struct SurfaceObservers {
    base::SetOnce<SurfaceCloseObserver> close;
    base::SetOnce<SurfaceActiveMainObserver> active_main;
    base::SetOnce<SurfaceVisibilityObserver> visibility;
    base::SetOnce<SurfaceContextObserver> context;
    base::SetOnce<SurfaceContextSnapshot> context_snapshot;
};

SurfaceObservers& SURFACE_OBSERVERS();

}
