/*
 * Builds the component's error values and converts them at its two borders: platform errors come
 * in through from, and errors for mini-apps go out through to_nyapp_error. An error from the page
 * layer is carried whole inside a SurfaceError and comes out again unchanged.
 */
#include <velmora/surface/error.h>
#include <velmora/surface/nyapp_error.h>

#include <velmora/platform/error.h>

namespace velmora::surface {

SurfaceError::SurfaceError(Kind kind, std::string text)
    : m_kind(kind)
    , m_text(std::move(text))
{
}

SurfaceError SurfaceError::from(platform::PlatformError error)
{
    using PK = platform::PlatformError::Kind;
    switch (error.kind()) {
    case PK::NotSupported: return unsupported_operation(error.text());
    case PK::AssetNotFound: return resource_not_found(error.text());
    case PK::InvalidParameter: return invalid_parameter(error.text());
    // Kinds without a counterpart become Runtime and take to_string() rather than the bare text.
    default: return runtime(error.to_string());
    }
}

SurfaceError SurfaceError::page_layer(nyapp::NyAppError error)
{
    // The text must be read before the next line moves the error away.
    SurfaceError out(Kind::PageLayer, error.text());
    out.m_page_layer = std::make_shared<nyapp::NyAppError const>(std::move(error));
    return out;
}

std::string SurfaceError::to_string() const
{
    // The runtime's display text for the same kind and text: one table of texts, which a
    // mini-app and this component's logs both read.
    return to_nyapp_error(*this).to_string();
}

// Wrapped errors are compared by value, not by pointer. If just one side carries one, the two are
// unequal.
bool operator==(SurfaceError const& a, SurfaceError const& b)
{
    if (a.m_kind != b.m_kind || a.m_text != b.m_text)
        return false;
    if (!a.m_page_layer || !b.m_page_layer)
        return !a.m_page_layer && !b.m_page_layer;
    return *a.m_page_layer == *b.m_page_layer;
}

nyapp::NyAppError to_nyapp_error(SurfaceError error)
{
    using NK = nyapp::NyAppError::Kind;
    switch (error.kind()) {
    case SurfaceError::Kind::InvalidParameter: return { NK::InvalidParameter, error.text() };
    case SurfaceError::Kind::UnsupportedOperation: return { NK::UnsupportedOperation, error.text() };
    case SurfaceError::Kind::ResourceNotFound: return { NK::ResourceNotFound, error.text() };
    case SurfaceError::Kind::ResourceExhausted: return { NK::ResourceExhausted, error.text() };
    case SurfaceError::Kind::SurfaceConflict: return { NK::SurfaceConflict, error.text() };
    case SurfaceError::Kind::SurfaceRoleLocked: return { NK::SurfaceRoleLocked, error.text() };
    case SurfaceError::Kind::Runtime: return { NK::Runtime, error.text() };
    case SurfaceError::Kind::PageLayer: break;
    }
    // Relies on a PageLayer error holding its payload, as page_layer() sets it up.
    return *error.page_layer_error();
}

}
