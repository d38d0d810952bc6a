/*
 * Builds the objects `{status: "ok"}` and `{status: "canceled"}` through one shared helper; when
 * the property cannot be written, the caller gets that error in place of an object.
 */
#include <velmora/logic/call/dismissal.h>

#include <velmora/base/try.h>

namespace velmora::logic::dismissal {

namespace {

std::expected<JSObjectRef, script::ScriptError> with_status(JSContextRef ctx, std::string_view status)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, object, "status", script::make_string(ctx, status)));
    return object;
}

}

std::expected<JSObjectRef, script::ScriptError> completed(JSContextRef ctx) { return with_status(ctx, "ok"); }

std::expected<JSObjectRef, script::ScriptError> canceled(JSContextRef ctx) { return with_status(ctx, "canceled"); }

}
