#pragma once

// The ports the web engine never lets a page reach: what brevon fetches on a page's behalf (its
// icon) keeps to them as the engine does.

#include <string_view>

namespace velmora::base {

// Whether the web engine refuses a page's load of `url` for its port, as it applies its list of
// blocked ports (services that a page's request could be made to speak to: mail, IRC, X, the
// file shares and the like): an http or https address with an explicit port on the list, or
// with a port that is no port (not a number, 0, above 65535). An address without a port, or of
// a scheme whose port is ignored (file), is not refused for it; neither is ftp's own 21 or 22.
// An address that cannot be read far enough to find its port is refused.
bool engine_refuses_port(std::string_view url);

}
