#include <velmora/base/try.h>
#include <velmora/platform/clipboard.h>
#include <velmora/platform/platform.h>

#include <velmora/base/strings.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "host/forwarding.h"

namespace velmora::platform {

namespace {

using nlohmann::json;

// A reply whose shape is wrong; the message becomes the invalid-payload reason.
struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses one JSON value, refusing an object that names a member twice (the plain parser would
// silently keep the last one).
json parse_without_repeats(std::string_view text)
{
    std::vector<std::set<std::string>> keys;
    json::parser_callback_t callback = [&keys](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case json::parse_event_t::object_end:
            keys.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys.back().insert(parsed.get<std::string>()).second)
                throw ShapeError(fmt::format("duplicate member \"{}\"", parsed.get<std::string>()));
            break;
        default:
            break;
        }
        return true;
    };
    return velmora::json::parse_lenient_or_throw<json>(text, callback);
}

std::optional<std::string> optional_text(json const& reply, char const* name)
{
    auto it = reply.find(name);
    if (it == reply.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ShapeError(fmt::format("\"{}\" must be a string, found {}", name, it->type_name()));
    return it->get<std::string>();
}

NativeClipboardReply read_reply(json const& reply)
{
    if (!reply.is_object())
        throw ShapeError(fmt::format("expected an object, found {}", reply.type_name()));
    NativeClipboardReply parsed;
    if (auto it = reply.find("ok"); it != reply.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw ShapeError(fmt::format("\"ok\" must be a boolean, found {}", it->type_name()));
        parsed.ok = it->get<bool>();
    }
    if (auto it = reply.find("canceled"); it != reply.end()) {
        if (!it->is_boolean())
            throw ShapeError(fmt::format("\"canceled\" must be a boolean, found {}", it->type_name()));
        parsed.canceled = it->get<bool>();
    }
    parsed.text = optional_text(reply, "text");
    parsed.image_path = optional_text(reply, "imagePath");
    parsed.image_mime = optional_text(reply, "imageMime");
    parsed.detail = optional_text(reply, "detail");
    if (auto it = reply.find("types"); it != reply.end()) {
        if (!it->is_array())
            throw ShapeError(fmt::format("\"types\" must be an array, found {}", it->type_name()));
        for (auto const& word : *it) {
            if (!word.is_string())
                throw ShapeError(fmt::format("\"types\" must hold strings, found {}", word.type_name()));
            parsed.types.push_back(word.get<std::string>());
        }
    }
    if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            throw ShapeError(fmt::format("\"error\" must be an unsigned 32-bit integer, found {}", it->dump()));
        parsed.error = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    return parsed;
}

}

std::optional<ClipboardKind> parse_clipboard_kind(std::string_view word)
{
    if (word == "text")
        return ClipboardKind::Text;
    if (word == "image")
        return ClipboardKind::Image;
    return std::nullopt;
}

char const* to_word(ClipboardKind kind) { return kind == ClipboardKind::Image ? "image" : "text"; }

std::expected<void, PlatformError> NativeClipboardReply::ensure_ok() const
{
    if (error)
        return std::unexpected(PlatformError::business(*error));
    if (ok.value_or(true))
        return {};
    return std::unexpected(PlatformError::platform(detail.value_or("clipboard operation failed")));
}

std::expected<NativeClipboardReply, PlatformError> parse_native_reply(std::string_view text)
{
    auto trimmed = base::trim(text);
    if (trimmed.empty())
        return NativeClipboardReply {};
    try {
        return read_reply(parse_without_repeats(trimmed));
    } catch (std::exception const& error) {
        return std::unexpected(
            PlatformError::platform(fmt::format("clipboard returned invalid payload: {}", error.what())));
    }
}

std::vector<ClipboardKind> clipboard_kinds(NativeClipboardReply const& reply)
{
    std::vector<ClipboardKind> kinds;
    for (auto const& word : reply.types) {
        auto kind = parse_clipboard_kind(word);
        if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
            kinds.push_back(*kind);
    }
    return kinds;
}

Result Platform::clipboard_write(ClipboardKind kind, std::string const& payload) const
{
    auto reply = VELMORA_TRY(parse_native_reply(ui().clipboard_write(to_word(kind), payload)));
    return std::move(reply).into_unit();
}

std::expected<NativeClipboardReply, PlatformError> Platform::clipboard_read(
    std::optional<ClipboardKind> kind, std::optional<std::string> const& image_output_path) const
{
    auto reply = parse_native_reply(ui().clipboard_read(kind ? to_word(*kind) : "", image_output_path.value_or("")));
    if (!reply)
        return reply;
    VELMORA_TRY_VOID(reply->ensure_ok());
    return reply;
}

Result Platform::clipboard_clear() const
{
    auto reply = VELMORA_TRY(parse_native_reply(ui().clipboard_clear()));
    return std::move(reply).into_unit();
}

std::expected<std::vector<ClipboardKind>, PlatformError> Platform::clipboard_types() const
{
    auto reply = VELMORA_TRY(parse_native_reply(ui().clipboard_types()));
    VELMORA_TRY_VOID(reply.ensure_ok());
    return clipboard_kinds(reply);
}

}
