#pragma once

// The one datagram a device discovery sends to the mDNS group: a standard query (id 0, no
// flags) holding a single PTR question for a service type such as "_adb._tcp.local".

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velmora::base {

// Where the question asks the answers to go: to the group, or straight back to the asker (the
// top bit of the question's class).
enum class MdnsReply { multicast, unicast };

// The query for the name of `labels` (each at most 63 bytes), class IN.
std::vector<std::uint8_t> mdns_ptr_query(std::initializer_list<std::string_view> labels, MdnsReply reply);

}
