/*
 * Turns a script's patch value into JSON text and checks that such text is an array of patch
 * operations, reporting the first problem found.
 */
#include <velmora/nyapp/page_service/patch_text.h>

#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp::page_service {

std::expected<std::string, script::ScriptError> patch_text(JSContextRef ctx, JSValueRef ops)
{
    auto text = VELMORA_TRY(script::to_string(ctx, ops));
    script::replace_lone_surrogate_escapes(text);
    return text;
}

std::expected<void, std::string> check_patch_ops(std::string const& text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    if (!value->is_array())
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json::describe(*value)));
    // `[{"op":"add"}]` fails with "missing field `path`", while `[]` passes because the loop never
    // runs.
    for (auto const& op : *value) {
        if (!op.is_object())
            return std::unexpected(fmt::format("invalid type: {}, expected struct JsonPatchOp", json::describe(op)));
        for (auto name : { "op", "path" }) {
            auto found = op.find(name);
            if (found == op.end())
                return std::unexpected(fmt::format("missing field `{}`", name));
            if (!found->is_string())
                return std::unexpected(fmt::format("invalid type: {}, expected a string", json::describe(*found)));
        }
    }
    return {};
}

}
