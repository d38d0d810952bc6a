#pragma once

// Where a running mini-app is shown in the shell now, and the viewport its surface last
// reported.

#include <velmora/surface/layout.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::surface {

enum class OpenRegion : std::uint8_t { Main, Aside };
enum class ShellPresentation : std::uint8_t { Main, Background, Dock, Overlay, Hidden };
std::string_view as_str(ShellPresentation presentation); // "main", "background", "dock", "overlay", "hidden"

struct ShellPresence {
    std::string id;
    OpenRegion region = OpenRegion::Main;
    SizeClass size_class = SizeClass::Medium;
    ShellPresentation presentation = ShellPresentation::Main;
    friend bool operator==(ShellPresence const&, ShellPresence const&) = default;
};

// The presence of an app open in `region` (with its panel id in an aside) under `plan`.
ShellPresence shell_presence(std::string const& app_id, OpenRegion region, std::optional<std::string> const& panel_id,
    LayoutPresentationPlan const& plan);

struct SurfaceViewport {
    std::uint64_t session = 0;
    double width = 0;
    double height = 0;
    bool wide = false;
    friend bool operator==(SurfaceViewport const&, SurfaceViewport const&) = default;
};

// The process-wide viewports by mini-app id. A report is refused (false) for an app that is
// not running or a size that is not finite and positive; "wide" is width >= 600 with a
// hysteresis of 24 around 600 within one session. True when the entry changed; the context
// observer is then told the app id.
bool set_surface_viewport(std::string const& app_id, std::optional<std::uint64_t> running_session, double width, double height);
// The entry when it belongs to `session`.
std::optional<SurfaceViewport> surface_viewport(std::string const& app_id, std::uint64_t session);

}
