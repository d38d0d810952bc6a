#pragma once

// The rules of a mini-app's own surfaces that do not depend on the app object: float options
// and their checks, where the host places the surface, the word that describes how it is
// shown, and which addresses a URL-callback surface may load.

#include <velmora/surface/error.h>
#include <velmora/surface/model.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::surface {

enum class PageSurfaceKind : std::uint8_t { Window = 0, Overlay = 1 };
enum class SurfacePosition : std::uint8_t { Center = 0, Bottom = 1, Left = 2, Right = 3, Top = 4 };

struct FloatOptions {
    bool close_button = false;
    FloatDismiss dismiss = FloatDismiss::Manual;
    bool modal = false;
    friend bool operator==(FloatOptions const&, FloatOptions const&) = default;
};

// The request's options, else the defaults (URL callback: close button, manual, modal;
// otherwise manual for a window and tap-outside for an overlay), then checked:
// "tapOutside dismissal requires an overlay surface", "a manual URL callback surface
// requires closeButton".
std::expected<FloatOptions, SurfaceError> resolve_float_options(
    PageSurfaceKind kind, std::optional<FloatOptions> requested, bool url_callback);

// The dock edge an aside request names: none for center.
std::optional<SurfaceEdge> edge_of(SurfacePosition position);
// Where the host places a surface the manager ended with `role` (and `edge` for an aside).
SurfacePosition host_position(SurfaceRole role, std::optional<SurfaceEdge> edge, SurfacePosition requested);
// "main", "popover", "overlay" (an aside shown over the content) or "dock".
std::string_view presentation_word(SurfaceRole role, bool overlay);

// https, or http to a loopback host (or any host during a development session); file URLs,
// other schemes and addresses without a host are refused with their texts.
std::expected<void, SurfaceError> validate_url_callback_url(std::string_view url, bool dev_session_active);

}
