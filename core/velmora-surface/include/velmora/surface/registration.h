#pragma once

// The host's own main surfaces, as the user-interface layer describes them in JSON:
// {"id", "content", "presentation"} (or the same three values as an array).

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

json::Result decode(json::Value const& value, HostMainSurfaceRegistration& out);

// The whole text must be one registration, or one array of them; the reader's error text.
std::expected<HostMainSurfaceRegistration, std::string> parse_registration(std::string_view text);
std::expected<std::vector<HostMainSurfaceRegistration>, std::string> parse_registrations(std::string_view text);
// Converts in order; the first failure rejects the whole list.
std::expected<std::vector<std::pair<Surface, SurfacePresentation>>, SurfaceError> into_surfaces(
    std::vector<HostMainSurfaceRegistration> registrations);

}
