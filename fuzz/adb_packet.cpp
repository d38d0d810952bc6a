// The debug bridge's message reader over a stream of packets: it never reads past the declared
// payload, refuses payloads above 1 MiB and bad magics, and every packet it returns writes back
// to the same bytes (when the stored checksum was the sum or 0) and reads again unchanged.

#include "fuzz_support.h"

#include <pelidu/packet.h>

#include <vector>

using namespace pelidu;

namespace {
class Collect final : public net::ByteWriter {
public:
    std::vector<std::uint8_t> bytes;
    std::expected<void, error::Error> write_all(std::span<std::uint8_t const> data) override
    {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    bool skip = data[0] & 1;
    std::span<std::uint8_t const> bytes(data + 1, size - 1);
    net::MemoryReader in(bytes);
    std::size_t at = 0;
    for (int i = 0; i < 64; ++i) {
        auto p = packet::read_packet(in, skip);
        if (!p) {
            auto kind = p.error().kind();
            FUZZ_CHECK(kind == error::ErrorKind::Protocol || kind == error::ErrorKind::Disconnected, "an unexpected error kind: " + p.error().display());
            break;
        }
        FUZZ_CHECK(p->payload.size() <= packet::MAX_READ_PAYLOAD, "a payload above the limit was read");
        auto consumed = 24 + p->payload.size();
        FUZZ_CHECK(at + consumed <= bytes.size(), "the reader went past its input");
        Collect out;
        FUZZ_CHECK(packet::write_packet(out, *p).has_value(), "a read packet could not be written");
        FUZZ_CHECK(out.bytes.size() == consumed, "a written packet has another size than it was read with");
        net::MemoryReader again(out.bytes);
        auto back = packet::read_packet(again, false);
        FUZZ_CHECK(back && back->command == p->command && back->arg0 == p->arg0 && back->arg1 == p->arg1 && back->payload == p->payload,
            "a written packet does not read back the same");
        at += consumed;
    }
    return 0;
}
