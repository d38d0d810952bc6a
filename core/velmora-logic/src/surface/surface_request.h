#pragma once

// The internal open options of the page and URL openers, read into the surface layer's request.

#include "surface_internal.h"

#include <velmora/surface/open_surface.h>

namespace velmora::logic::surface_api {

struct OpenRequest {
    ::velmora::surface::PageSurfaceRequest request;
    bool full_chrome = false;
};

// Reads target, query, kind, position, size, interaction, role and chrome, in that order; the
// first refusal wins; a URL target must pass the URL rule under `policy`. The surface id is
// left for the opener.
Result<OpenRequest> read_open_options(JSContextRef ctx, JSObjectRef options, UrlPolicy const* policy = nullptr);

}
