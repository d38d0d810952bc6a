#pragma once

#include <velmora/ui/desktop/network_info.h>

namespace velmora::ui {

// The path of the default route: usable when the desktop's network monitor says the network
// is available, carried by the interfaces of the IPv4 and IPv6 default routes, each kind read
// from the kernel's description of the interface. Updates come on the main loop.
std::unique_ptr<NetworkPathMonitor> make_default_route_monitor();
NetworkPath read_default_route_path();

// Timers and answers for the network requests: the 1-second query bound on the main loop and
// the core's callback.
NetworkInfoHost main_loop_network_host();

}
