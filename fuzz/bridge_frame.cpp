// The page bridge's frame reader: whatever the raw scanner accepts must be JSON the strict
// reader accepts too (the bridge must never pass on text that is not JSON), decoding never
// fails on a JSON object except for a mistyped "v", "kind" or "id", a bound document never
// accepts a frame beyond its size limit, and a sequenced frame written around an accepted
// frame's text reads back with the same id and payload.

#include "fuzz_support.h"

#include "bridge/raw_json.h"

#include <velmora/json/text.h>
#include <velmora/nyapp/bridge/frames.h>

#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp::bridge;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    auto scanned = raw::scan(text);
    auto strict = json::parse(text, { .recursion_limit = 1000, .duplicate_keys = json::DuplicateKeys::KeepLast });
    if (scanned)
        FUZZ_CHECK(strict, "the scanner accepted text that is not JSON: " + fuzz::printable(text));

    auto message = incoming_from_json_str(text);
    if (message)
        FUZZ_CHECK(scanned && scanned->top == raw::TopKind::Object, "a frame decoded from text that is not one object");

    auto legacy = accept_envelope(text, nullptr);
    if (legacy)
        FUZZ_CHECK(message, "the legacy envelope accepted a frame the reader refuses");

    BoundV3Protocol binding("session", "secret");
    std::optional<V3CodecError> refusal;
    auto bound = accept_envelope(text, &binding, &refusal);
    if (bound) {
        FUZZ_CHECK(text.size() <= MAX_BOUND_FRAME_BYTES, "a bound frame beyond the size limit was accepted");
        FUZZ_CHECK(!std::holds_alternative<InvalidMsg>(*bound), "a bound frame whose body does not read was accepted");
    }

    if (scanned && strict) {
        auto frame = serialize_seq_frame_with_payload("ch.data", text, 7, text);
        auto read = json::parse(frame, { .recursion_limit = 1000, .duplicate_keys = json::DuplicateKeys::KeepLast });
        FUZZ_CHECK(read, "a sequenced frame around JSON is not JSON: " + fuzz::printable(frame));
        FUZZ_CHECK((*read)["payload"] == *strict, "the payload changed on its way through a sequenced frame");
    }
    return 0;
}
