#include <velmora/base/net/mdns_query.h>

namespace velmora::base {

std::vector<std::uint8_t> mdns_ptr_query(std::initializer_list<std::string_view> labels, MdnsReply reply)
{
    // The header: id, flags, one question, no answer, authority or additional records.
    std::vector<std::uint8_t> query { 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 };
    for (std::string_view label : labels) {
        query.push_back(std::uint8_t(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    query.push_back(0);
    // Type PTR (12), class IN (1).
    query.insert(query.end(), { 0x00, 0x0C, std::uint8_t(reply == MdnsReply::unicast ? 0x80 : 0x00), 0x01 });
    return query;
}

}
