#pragma once

// Pinned items of the shell's sidebar: mini-apps and bookmarks, at most eight, in order.

#include <velmora/json/decode.h>
#include <velmora/shell/error.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora::shell {

inline constexpr std::size_t PIN_LIMIT = 8;

// What a pin points at. Written {"kind": "nyapp" | "bookmark", "key": text}.
struct ShellPinTarget {
    enum class Kind : std::uint8_t { Nyapp, Bookmark };
    Kind kind = Kind::Nyapp;
    std::string key;

    static ShellPinTarget nyapp(std::string key) { return { Kind::Nyapp, std::move(key) }; }
    static ShellPinTarget bookmark(std::string key) { return { Kind::Bookmark, std::move(key) }; }

    // The target with its key trimmed; InvalidState "shell Pin target must not be empty".
    std::expected<ShellPinTarget, ShellError> validate() const;

    friend bool operator==(ShellPinTarget const&, ShellPinTarget const&) = default;
};

// One pinned item: its target is its identity.
struct ShellPin {
    ShellPinTarget target;
    friend bool operator==(ShellPin const&, ShellPin const&) = default;
};

struct PinCollection {
    std::vector<ShellPin> items;
    std::uint32_t version = 1;

    // A decoded collection made usable: version 1, every key trimmed and not empty, no
    // duplicates, at most PIN_LIMIT items; the first bad item decides the error.
    static std::expected<PinCollection, ShellError> restore(PinCollection decoded);

    friend bool operator==(PinCollection const&, PinCollection const&) = default;
};

std::string_view as_str(ShellPinTarget::Kind kind); // "nyapp", "bookmark"

json::Result decode(json::Value const& value, ShellPinTarget& out);
json::Result decode(json::Value const& value, ShellPin& out);
json::Result decode(json::Value const& value, PinCollection& out);
json::Value to_json(ShellPinTarget const& target);
json::Value to_json(PinCollection const& pins);

}
