#pragma once

// Readers for record fields whose null and absent forms mean different things.

#include <velmora/json/decode.h>
#include <velmora/nyapp/package/patch.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace velmora::nyapp::detail {

// Null is kept as "clear"; use with RecordReader::defaulted so that absent stays nullopt.
template <class T>
json::Result decode_patch(json::Value const& value, Patch<T>& out)
{
    if (value.is_null()) {
        out.emplace(std::nullopt);
        return {};
    }
    using json::decode;
    T item {};
    if (auto read = decode(value, item); !read)
        return read;
    out.emplace(std::move(item));
    return {};
}

// A field that may be absent but, when present, must hold a value (null is a type error).
template <class T>
json::Result decode_present(json::Value const& value, std::optional<T>& out)
{
    using json::decode;
    T item {};
    if (auto read = decode(value, item); !read)
        return read;
    out = std::move(item);
    return {};
}

inline json::Error failure(std::string message) { return json::Error { std::move(message), std::nullopt }; }

}
