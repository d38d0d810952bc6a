#pragma once

// The error of the surface layer: opening, moving and closing an app's surfaces and the host's
// appearance and display language. The mini-app runtime shows these failures under its own
// error's kinds and texts, so the kinds here are the ones a surface failure is shown as, and
// the display text is the one the runtime shows for it; velmora/surface/nyapp_error.h turns one
// into the runtime's error where a failure crosses to a caller that answers in it.

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::platform {
class PlatformError;
}
namespace velmora::nyapp {
class NyAppError;
}

namespace velmora::surface {

class SurfaceError {
public:
    enum class Kind : std::uint8_t {
        InvalidParameter,
        UnsupportedOperation,
        ResourceNotFound,
        ResourceExhausted,
        SurfaceConflict,
        SurfaceRoleLocked,
        Runtime,
        // The page layer refused a surface's page; its error is passed on whole.
        PageLayer,
    };

    // An error of any kind but PageLayer, carrying `text`.
    SurfaceError(Kind kind, std::string text);

    static SurfaceError invalid_parameter(std::string text) { return { Kind::InvalidParameter, std::move(text) }; }
    static SurfaceError unsupported_operation(std::string text)
    {
        return { Kind::UnsupportedOperation, std::move(text) };
    }
    static SurfaceError resource_not_found(std::string text) { return { Kind::ResourceNotFound, std::move(text) }; }
    static SurfaceError resource_exhausted(std::string text) { return { Kind::ResourceExhausted, std::move(text) }; }
    static SurfaceError conflict(std::string text) { return { Kind::SurfaceConflict, std::move(text) }; }
    static SurfaceError role_locked(std::string text) { return { Kind::SurfaceRoleLocked, std::move(text) }; }
    static SurfaceError runtime(std::string text) { return { Kind::Runtime, std::move(text) }; }

    // A failure of the host under a surface: not supported, a missing asset and a bad parameter
    // keep their text under the matching kind, anything else is a Runtime error carrying the
    // platform's display text.
    static SurfaceError from(platform::PlatformError error);
    // The page layer's refusal of a surface's page, kept whole for the caller it goes back to.
    static SurfaceError page_layer(nyapp::NyAppError error);

    Kind kind() const { return m_kind; }
    // The payload text; for PageLayer the page layer's payload text.
    std::string const& text() const { return m_text; }
    // PageLayer only: the page layer's error, else null.
    nyapp::NyAppError const* page_layer_error() const { return m_page_layer.get(); }

    // The display text ("Invalid parameter: ...", "... not found"); for PageLayer the page
    // layer's display text.
    std::string to_string() const;

    friend bool operator==(SurfaceError const& a, SurfaceError const& b);

private:
    Kind m_kind;
    std::string m_text;
    // Never changed once made, so copies may share it; boxed so that this header needs only the
    // forward declaration.
    std::shared_ptr<nyapp::NyAppError const> m_page_layer;
};

}
