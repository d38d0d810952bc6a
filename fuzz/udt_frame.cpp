// The television data channel's frame reader and method-return reader: frames never exceed
// 1 MiB, a frame's payload is exactly what its header announced, and the method-return reader
// fails only with a Protocol error.

#include "fuzz_support.h"

#include <airkan/udt.h>

#include <nlohmann/json.hpp>

using namespace airkan;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> bytes(data, size);
    udt::MemoryReader in(bytes);
    std::size_t at = 0;
    for (int i = 0; i < 32; ++i) {
        auto p = udt::read_packet(in);
        if (!p) {
            auto kind = p.error().kind();
            FUZZ_CHECK(kind == error::ErrorKind::Protocol || kind == error::ErrorKind::Io, "an unexpected error kind: " + p.error().display());
            break;
        }
        FUZZ_CHECK(p->size() <= udt::MAX_PAYLOAD, "a payload above the limit was read");
        FUZZ_CHECK(at + 16 + p->size() <= size, "the reader went past its input");
        at += 16 + p->size();
        auto r = udt::method_return(*p, "airkan_1");
        if (!r)
            FUZZ_CHECK(r.error().kind() == error::ErrorKind::Protocol, "method_return failed with another kind: " + r.error().display());
        else if (r->has_value())
            FUZZ_CHECK((*r)->is_object(), "a method return that is not an object");
    }
    auto whole = udt::method_return(bytes, "airkan_1");
    if (!whole)
        FUZZ_CHECK(whole.error().kind() == error::ErrorKind::Protocol, "method_return failed with another kind");
    return 0;
}
