#pragma once

// What a page's content-security policies let it load as a picture. What the browser fetches
// for a page by itself (its icon) keeps to the same rules the engine applies to the page's own
// pictures, so that content the page's policy keeps out cannot use the browser's fetch instead.

#include <span>
#include <string>
#include <string_view>

namespace velmora::browser {

// Whether a page at `page_url`, under each of `policies` (the values of its
// Content-Security-Policy headers and the contents of its policy meta tags; one text may hold
// several policies separated by ','), may load a picture from `picture_url`: every policy whose
// img-src, or else default-src, directive names sources must admit the address.
bool policies_allow_picture(std::span<std::string const> policies, std::string_view page_url, std::string_view picture_url);

}
