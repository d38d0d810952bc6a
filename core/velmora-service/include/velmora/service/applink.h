#pragma once

// An application link, parsed: an https address on one of the product's link hosts whose path
// begins with "/nyapp/open", naming a mini-app, a page and a query. The navigation service
// parses links and hands each to the handler in APP_LINK_HANDLER (navigation.h).

#include <velmora/service/navigation.h>
#include <velmora/update/channel.h>

#include <optional>
#include <string>

namespace velmora::service::applink {

struct AppLinkTarget {
    std::string link;   // the whole link as received
    std::string app_id; // may be empty
    std::string path;   // page path inside the mini-app, possibly with a "?" query part
    std::string query;  // the remaining query parameters, already joined
    std::optional<update::Channel> release_type;

    friend bool operator==(AppLinkTarget const&, AppLinkTarget const&) = default;
};

}
