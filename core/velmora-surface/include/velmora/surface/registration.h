#pragma once

// The host's own main surfaces, as the user interface registers them.

#include <velmora/surface/content.h>
#include <velmora/surface/error.h>
#include <velmora/surface/model.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::surface {

struct HostMainSurfaceRegistration {
    std::string id;
    SurfaceContent content;
    SurfacePresentation presentation;

    // A host-owned main surface with the trimmed id and the registration's presentation;
    // InvalidParameter "host main surface id must not be empty".
    std::expected<std::pair<Surface, SurfacePresentation>, SurfaceError> into_surface() &&;
};

// Converts in order; the first failure rejects the whole list.
std::expected<std::vector<std::pair<Surface, SurfacePresentation>>, SurfaceError> into_surfaces(
    std::vector<HostMainSurfaceRegistration> registrations);

}
