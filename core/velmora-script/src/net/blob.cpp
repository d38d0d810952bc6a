/*
 * Connects native code with the script that implements Blob, File and FormData. install_blob runs
 * that script once per context with two UTF-8 helpers; the other public functions then call its
 * internals under the key "blob" and do not read the script objects' own properties. Bytes are
 * copied in both directions, so native data and script buffers never share memory. The functions
 * that build objects return script errors, while those that read them answer nullopt for a value
 * the script does not recognise.
 */
#include "engine/runtime_impl.h"
#include "script_sources.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/net/blob.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace velmora::script {

using namespace platform_detail;

namespace {

std::expected<JSValueRef, ScriptError> encode_utf8(CallArgs const& call)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(call.ctx, call.arg(0), &exception);
    // On an exception JSValueToStringCopy returns null, so there is no string to release on this
    // path.
    if (exception)
        return std::unexpected(error_from_exception(call.ctx, exception));
    std::string bytes = utf8_of(call.ctx, string);
    // Released before the array is made, so that a failure there cannot leak it.
    JSStringRelease(string);
    return VELMORA_TRY(make_uint8_array(call.ctx, std::move(bytes)));
}

std::expected<JSValueRef, ScriptError> decode_utf8_call(CallArgs const& call)
{
    auto bytes = VELMORA_TRY(view_bytes(call.ctx, call.arg(0)));
    return decode_utf8(call.ctx, as_chars(bytes));
}

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The script's entry in the platform registry is the mark that it has run. A missing registry or a
// failed lookup counts as not installed.
bool is_installed(JSContextRef ctx, std::string_view module)
{
    auto registry = platform_registry(ctx);
    if (!registry)
        return false;
    auto member = get_property(ctx, *registry, module);
    return member && JSValueIsObject(ctx, *member);
}

// Does not convert other types: an undefined member gives nullopt, not the text "undefined".
// blob_data relies on this to tell a File, which has a name, from a plain Blob.
std::optional<std::string> string_member(JSContextRef ctx, JSObjectRef object, std::string_view name)
{
    auto value = get_property(ctx, object, name);
    if (!value || !JSValueIsString(ctx, *value))
        return std::nullopt;
    auto text = to_string(ctx, *value);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

}

std::expected<void, ScriptError> install_blob(Context& context)
{
    JSContextRef ctx = global_context(context);
    // Makes a repeated install do nothing; running the script again would define a second set of
    // classes.
    if (is_installed(ctx, "blob"))
        return {};
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(define_function(ctx, host, "utf8Encode", 1, encode_utf8));
    VELMORA_TRY(define_function(ctx, host, "utf8Decode", 1, decode_utf8_call));
    VELMORA_TRY(run_platform_script(ctx, { js::blob }, "velmora:blob", host));
    return {};
}

std::expected<JSObjectRef, ScriptError> make_blob(JSContextRef ctx, std::string_view bytes, std::string_view type,
    std::optional<FileInfo> file)
{
    JSValueRef array = VELMORA_TRY(make_uint8_array(ctx, std::string(bytes)));
    // An undefined name tells the script that no file was given; the time is then passed as 0.
    JSValueRef name = file ? make_string(ctx, file->name) : JSValueMakeUndefined(ctx);
    JSValueRef last_modified = JSValueMakeNumber(ctx, file ? static_cast<double>(file->last_modified_ms) : 0);
    JSValueRef made = VELMORA_TRY(call_internal(ctx, "blob", "makeBlob", { array, make_string(ctx, type), name, last_modified }));
    return as_object(made);
}

std::optional<BlobData> blob_data(JSContextRef ctx, JSValueRef value)
{
    auto record = call_internal(ctx, "blob", "blobData", { value });
    // The script answers with an object only for its own blobs, so any other result means that the
    // value is not one.
    if (!record || !JSValueIsObject(ctx, *record))
        return std::nullopt;
    JSObjectRef object = as_object(*record);
    auto bytes = get_property(ctx, object, "bytes");
    if (!bytes)
        return std::nullopt;
    auto view = view_bytes(ctx, *bytes);
    if (!view)
        return std::nullopt;
    BlobData data;
    // Copied before the property reads below, as the view points into a script buffer and should
    // not be held across further calls into the engine.
    data.bytes.assign(as_chars(*view));
    data.type = string_member(ctx, object, "type").value_or("");
    if (auto name = string_member(ctx, object, "name")) {
        auto last_modified = get_property(ctx, object, "lastModified");
        double const ms = last_modified ? JSValueToNumber(ctx, *last_modified, nullptr) : 0;
        // A missing or unreadable time arrives as NaN, and converting that to an integer is
        // undefined behaviour, so anything not finite becomes 0.
        data.file = FileInfo { .name = std::move(*name),
            .last_modified_ms = std::isfinite(ms) ? static_cast<std::int64_t>(ms) : 0 };
    }
    return data;
}

// Flattens a FormData into native entries in the script's order. The pairs ["a", "1"] and ["f", a
// File] give one entry with `value` "1" and one with `blob` filled.
std::optional<std::vector<FormDataEntry>> form_data_entries(JSContextRef ctx, JSValueRef value)
{
    auto list = call_internal(ctx, "blob", "formDataEntries", { value });
    if (!list || !JSValueIsObject(ctx, *list))
        return std::nullopt;
    JSObjectRef array = as_object(*list);
    auto length = get_property(ctx, array, "length");
    unsigned const count = length ? static_cast<unsigned>(JSValueToNumber(ctx, *length, nullptr)) : 0;
    std::vector<FormDataEntry> entries;
    entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        JSObjectRef pair = as_object(JSObjectGetPropertyAtIndex(ctx, array, i, nullptr));
        JSValueRef name = JSObjectGetPropertyAtIndex(ctx, pair, 0, nullptr);
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx, pair, 1, nullptr);
        FormDataEntry entry;
        entry.name = to_string(ctx, name).value_or("");
        if (JSValueIsString(ctx, item))
            entry.value = to_string(ctx, item).value_or("");
        else
            entry.blob = blob_data(ctx, item);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The reverse of form_data_entries. An entry with a blob uses it and ignores `value`; the first
// failure to make a blob ends the whole call.
std::expected<JSObjectRef, ScriptError> make_form_data(JSContextRef ctx, std::vector<FormDataEntry> const& entries)
{
    ArrayBuilder pairs(ctx);
    for (auto const& entry : entries) {
        JSValueRef value;
        if (entry.blob) {
            // A FormData holds Files only: a Blob entry becomes a File named "blob".
            FileInfo file = entry.blob->file.value_or(FileInfo { .name = "blob", .last_modified_ms = now_ms() });
            value = VELMORA_TRY(make_blob(ctx, entry.blob->bytes, entry.blob->type, std::move(file)));
        } else {
            value = make_string(ctx, entry.value);
        }
        JSValueRef pair[] = { make_string(ctx, entry.name), value };
        pairs.push(JSObjectMakeArray(ctx, 2, pair, nullptr));
    }
    JSValueRef list = pairs.array();
    JSValueRef made = VELMORA_TRY(call_internal(ctx, "blob", "makeFormData", { list }));
    return as_object(made);
}

}
