/*
 * Turns host registrations of main surfaces into surface and presentation pairs, moving the
 * content out of each registration.
 */
#include <velmora/surface/registration.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

namespace velmora::surface {

std::expected<std::pair<Surface, SurfacePresentation>, SurfaceError> HostMainSurfaceRegistration::into_surface() &&
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::unexpected(SurfaceError::invalid_parameter("host main surface id must not be empty"));
    Surface surface { .id = std::string(trimmed),
        .owner = SurfaceOwner::host(),
        .role = SurfaceRole::Main,
        .content = std::move(content) };
    return std::pair { std::move(surface), std::move(presentation) };
}

std::expected<std::vector<std::pair<Surface, SurfacePresentation>>, SurfaceError> into_surfaces(
    std::vector<HostMainSurfaceRegistration> registrations)
{
    std::vector<std::pair<Surface, SurfacePresentation>> surfaces;
    for (auto& registration : registrations) {
        // A blank id returns its error from the whole function and drops the pairs built so far,
        // so the caller gets either a pair for each registration or none.
        auto surface = VELMORA_TRY(std::move(registration).into_surface());
        surfaces.push_back(std::move(surface));
    }
    return surfaces;
}

}
