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
    default: return runtime(error.to_string());
    }
}

SurfaceError SurfaceError::page_layer(nyapp::NyAppError error)
{
    SurfaceError out(Kind::PageLayer, error.text());
    out.m_page_layer = std::make_shared<nyapp::NyAppError const>(std::move(error));
    return out;
}

std::string SurfaceError::to_string() const
{
    switch (m_kind) {
    case Kind::InvalidParameter: return "Invalid parameter: " + m_text;
    case Kind::UnsupportedOperation: return "Unsupported operation: " + m_text;
    case Kind::ResourceNotFound: return m_text + " not found";
    case Kind::ResourceExhausted: return "Resource exhausted: " + m_text;
    case Kind::SurfaceConflict: return "Surface conflict: " + m_text;
    case Kind::SurfaceRoleLocked: return "Surface role locked: " + m_text;
    case Kind::Runtime: return "Runtime error: " + m_text;
    case Kind::PageLayer: return m_page_layer->to_string();
    }
    return m_text;
}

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
    return *error.page_layer_error();
}

}
