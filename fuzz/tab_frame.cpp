// The envelope reader of browser tab frames: it never accepts a frame beyond the size limit,
// with another protocol version, with a binding field outside 1 to 512 bytes, or from text
// that is not JSON; a console frame it accepts is of kind "console", and any other frame it
// accepts is of an inbound bridge kind.

#include "fuzz_support.h"

#include <velmora/browser/inbound.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto frame = browser::classify_inbound_frame(text);
    if (!frame)
        return 0;
    FUZZ_CHECK(text.size() <= browser::MAX_INBOUND_FRAME_BYTES, "a frame beyond the size limit was accepted");
    FUZZ_CHECK(json::parse(text).has_value(), "a frame was accepted from text that is not JSON: " + fuzz::printable(text));
    FUZZ_CHECK(!frame->session_id.empty() && frame->session_id.size() <= browser::MAX_BINDING_FIELD_BYTES,
        "a session id outside 1 to 512 bytes was accepted");
    FUZZ_CHECK(!frame->secret.empty() && frame->secret.size() <= browser::MAX_BINDING_FIELD_BYTES,
        "a secret outside 1 to 512 bytes was accepted");
    auto probe = browser::read_envelope_probe(text);
    FUZZ_CHECK(probe && probe->v == browser::INBOUND_PROTOCOL_VERSION, "a frame of another version was accepted");
    if (frame->console) {
        FUZZ_CHECK(frame->kind == "console", "a console frame of another kind was accepted");
    } else {
        static constexpr std::array<std::string_view, 9> kinds
            = { "hello", "req", "res", "notify", "cancel", "ch.open", "ch.data", "ch.close", "state.ack" };
        FUZZ_CHECK(std::ranges::find(kinds, frame->kind) != kinds.end(), "a frame of an unknown kind was accepted");
    }
    return 0;
}
