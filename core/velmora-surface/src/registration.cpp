#include <velmora/surface/registration.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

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

json::Result decode(json::Value const& value, HostMainSurfaceRegistration& out)
{
    json::RecordReader record(value, "struct HostMainSurfaceRegistration");
    record.required("id", out.id);
    record.required("content", out.content);
    record.required("presentation", out.presentation);
    return record.finish();
}

std::expected<HostMainSurfaceRegistration, std::string> parse_registration(std::string_view text)
{
    auto parsed = json::parse_as<HostMainSurfaceRegistration>(text);
    if (!parsed)
        return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

std::expected<std::vector<HostMainSurfaceRegistration>, std::string> parse_registrations(std::string_view text)
{
    auto parsed = json::parse_as<std::vector<HostMainSurfaceRegistration>>(text);
    if (!parsed)
        return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

std::expected<std::vector<std::pair<Surface, SurfacePresentation>>, SurfaceError> into_surfaces(
    std::vector<HostMainSurfaceRegistration> registrations)
{
    std::vector<std::pair<Surface, SurfacePresentation>> surfaces;
    for (auto& registration : registrations) {
        auto surface = VELMORA_TRY(std::move(registration).into_surface());
        surfaces.push_back(std::move(surface));
    }
    return surfaces;
}

}
