#pragma once

// One surface of a window: what it shows, who owns it and in which role it is shown.

#include <velmora/surface/content.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::surface {

enum class SurfaceRole : std::uint8_t { Main, Aside, Float };
enum class SurfaceEdge : std::uint8_t { Left, Right, Top, Bottom };
enum class AsideSlotKind : std::uint8_t { Panel, Native };
enum class SizeClass : std::uint8_t { Compact, Medium, Expanded };
enum class FloatDismiss : std::uint8_t { TapOutside, Manual };

std::string_view as_str(SurfaceRole role);     // "main", "aside", "float"
std::string_view as_str(SurfaceEdge edge);     // "left", "right", "top", "bottom"
std::string_view as_str(AsideSlotKind kind);   // "panel", "native"
std::string_view as_str(SizeClass size_class); // "compact", "medium", "expanded"
std::string_view as_str(FloatDismiss dismiss); // "tapOutside", "manual"

// The screen (no surface id) or another surface.
struct FloatAnchor {
    std::optional<std::string> surface_id;
    friend bool operator==(FloatAnchor const&, FloatAnchor const&) = default;
};

struct FloatSpec {
    FloatAnchor anchor;
    FloatDismiss dismiss = FloatDismiss::TapOutside;
    bool modal = false;
    bool close_button = false;
    friend bool operator==(FloatSpec const&, FloatSpec const&) = default;
};

// A mini-app (its id), the page that opened the surface (its page instance id), or the host.
struct SurfaceOwner {
    enum class Kind : std::uint8_t { Host, Nyapp, Page };
    Kind kind = Kind::Host;
    std::string id;
    static SurfaceOwner host() { return {}; }
    static SurfaceOwner nyapp(std::string app_id) { return { Kind::Nyapp, std::move(app_id) }; }
    static SurfaceOwner page(std::string page_instance_id) { return { Kind::Page, std::move(page_instance_id) }; }
    friend bool operator==(SurfaceOwner const&, SurfaceOwner const&) = default;
};

struct Surface {
    std::string id;
    SurfaceOwner owner;
    SurfaceRole role = SurfaceRole::Main;
    SurfaceContent content;
    std::optional<double> preferred_size;
    std::optional<SurfaceEdge> edge;
    std::optional<FloatSpec> float_spec;
    bool hidden = false;

    bool is_modal_float() const { return role == SurfaceRole::Float && float_spec && float_spec->modal; }
    // The slot of an aside: native content in the native slot, everything else in the panel.
    std::optional<AsideSlotKind> slot() const
    {
        if (role != SurfaceRole::Aside)
            return std::nullopt;
        return content.is_native() ? AsideSlotKind::Native : AsideSlotKind::Panel;
    }
    friend bool operator==(Surface const&, Surface const&) = default;
};

}
