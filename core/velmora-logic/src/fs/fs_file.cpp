// NyFile: a file of the calling mini-app's storage, named by a path text and read through its
// methods. It holds no open handle and does not keep its mini-app alive.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "fs_members.h"

#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_paths.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace velmora::logic::fs {

namespace stdfs = std::filesystem;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

// 16777216 bytes. The message in ensure_read_file_size spells the 16 out, so the two must change
// together.
constexpr std::uint64_t READ_LIMIT = 16 * 1024 * 1024;
// Used both to create instances and to recognise them in receiver, so both sides have to use the
// same name.
constexpr std::string_view CLASS_NAME = "NyFile";

struct JSNyFile final : script::NativeObject {
    // The app's data directory when the object was made; nyapp() compares it to notice that the
    // owner now has another one.
    std::string owner_userdata;
    // The script's own text, not a resolved path: reads resolve it again on each call, so they see
    // the storage as it is then.
    std::string path;
    std::weak_ptr<nyapp::NyApp> owner;

    // Returns a shared pointer, so the app stays alive for as long as the caller holds the result.
    Result<std::shared_ptr<nyapp::NyApp>> nyapp() const
    {
        auto app = owner.lock();
        if (!app)
            return std::unexpected(i18n::js_internal_error("NyFile owner NyApp has been released"));
        if (app->user_data_dir().string() != owner_userdata)
            return std::unexpected(i18n::js_internal_error("NyFile owner NyApp changed"));
        return app;
    }
};

Result<void> ensure_read_file_size(std::uint64_t size, std::string_view api)
{
    if (size > READ_LIMIT)
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} file exceeds the {} MiB limit", api, 16)));
    return {};
}

// Reads errno, so it must run before any other call, such as close, can change it.
std::error_code last_error() { return { errno, std::system_category() }; }

// Checks go from the outside in: the text is resolved, its parent directories are checked for
// links, then the entry itself is inspected, and only then is it opened. The result holds the
// whole file in memory.
Result<std::string> read_managed_file(nyapp::NyApp const& owner, std::string const& text, std::string_view api)
{
    auto resolved = VELMORA_TRY(resolve_readable_path(owner, text, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(owner, resolved, api, "path"));
    // The entry is inspected without following it, so a final link is not a regular file and is
    // refused below.
    auto stats = VELMORA_TRY(symlink_metadata(resolved.path, api));
    if (!stats.is_file)
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} path must reference a file", api)));
    mark_usercache_access(resolved);
    VELMORA_TRY_VOID(ensure_read_file_size(stats.size, api));
    // Not following a final link: the entry vetted above is the one read.
    int const fd = ::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // If a link took the entry's place since the check, open fails with ELOOP, which
    // filesystem_error reports as an internal failure.
    if (fd < 0)
        return std::unexpected(filesystem_error(last_error(), api));
    std::string bytes;
    bytes.reserve(stats.size);
    std::array<char, 65536> chunk {};
    // The file may grow after its size was checked, so the loop may read one byte past the limit.
    // At exactly 16777216 bytes it asks for 1 more: end of file means the size is fine, and a byte
    // makes 16777217, which the check after the loop refuses.
    while (bytes.size() <= READ_LIMIT) {
        auto const want = std::min<std::size_t>(chunk.size(), READ_LIMIT + 1 - bytes.size());
        auto const n = ::read(fd, chunk.data(), want);
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            // Saved before close, which may overwrite errno.
            auto error = last_error();
            ::close(fd);
            return std::unexpected(filesystem_error(error, api));
        }
        if (n == 0)
            break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    VELMORA_TRY_VOID(ensure_read_file_size(bytes.size(), api));
    return bytes;
}

// The first invalid sequence of strict UTF-8 decoding, described; none for valid text.
std::optional<std::string> utf8_error(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code_point;
        // A length of zero means that no valid sequence starts at i; otherwise i moves past the
        // whole character.
        if (auto const length = base::decode_utf8(bytes, i, code_point)) {
            i += length;
            continue;
        }
        auto const part = base::ill_formed_utf8_length(bytes, i);
        // A bad part that reaches the end of the data and opens like a real sequence is text cut
        // short; anything else is plainly invalid.
        if (i + part == bytes.size() && base::begins_utf8_sequence(static_cast<unsigned char>(bytes[i])))
            return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", part, i);
    }
    return std::nullopt;
}

// Bad bytes are refused rather than replaced, so a script does not get text that differs from the
// file.
Result<std::string> checked_text(std::string bytes, std::string_view api)
{
    if (auto error = utf8_error(bytes))
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{} invalid utf8 data: {}", api, *error)));
    return bytes;
}

// Copies the bytes into memory owned by the engine, so the string may go away once this returns.
Result<JSObjectRef> uint8_array(JSContextRef ctx, std::string const& bytes)
{
    JSValueRef thrown = nullptr;
    JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, bytes.size(), &thrown);
    if (thrown || !array)
        return std::unexpected(script::error_from_exception(ctx, thrown));
    // An empty array may have no data pointer, which would be taken for a failure below.
    if (!bytes.empty()) {
        auto* data = JSObjectGetTypedArrayBytesPtr(ctx, array, &thrown);
        if (thrown || !data)
            return std::unexpected(script::error_from_exception(ctx, thrown));
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return array;
}

enum class Read : unsigned char { Text, Json, Base64, Bytes, ArrayBuffer };

// Turns the file's bytes into the requested script value. Text and Json must be valid UTF-8; the
// other forms accept any bytes.
Result<JSValueRef> present(JSContextRef ctx, Read read, std::string bytes, std::string_view api)
{
    switch (read) {
    case Read::Text:
        return script::make_string(ctx, VELMORA_TRY(checked_text(std::move(bytes), api)));
    case Read::Json: {
        auto text = VELMORA_TRY(checked_text(std::move(bytes), api));
        // Parsing is left to the context's JSON.parse, looked up on the global object at each
        // call; a failure comes back through call_function.
        auto json = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "JSON"));
        auto parse = VELMORA_TRY(script::get_property(ctx, JSValueToObject(ctx, json, nullptr), "parse"));
        std::array<JSValueRef, 1> args { script::make_string(ctx, text) };
        return script::call_function(ctx, parse, json, args);
    }
    case Read::Base64:
        return script::make_string(ctx, base64_encode(bytes));
    case Read::Bytes:
        return VELMORA_TRY(uint8_array(ctx, bytes));
    case Read::ArrayBuffer: {
        // The buffer is taken from a new array that covers all of it, so its length is exactly the
        // file's size.
        auto array = VELMORA_TRY(uint8_array(ctx, bytes));
        JSValueRef thrown = nullptr;
        JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, array, &thrown);
        if (thrown || !buffer)
            return std::unexpected(script::error_from_exception(ctx, thrown));
        return buffer;
    }
    }
    return JSValueMakeUndefined(ctx);
}

// Callers must test for null, which stands for a "this" that is not a NyFile.
JSNyFile const* receiver(script::CallArgs const& call)
{
    return script::native_cast<JSNyFile>(call.ctx, call.this_object, CLASS_NAME);
}

ScriptError not_a_file() { return ScriptError::type_error("NyFile method called on an object that is not a NyFile"); }

// A method: the receiver checked at once, the owner and the work inside the promise.
template<typename Work>
Result<JSValueRef> method(script::CallArgs const& call, Work&& work)
{
    auto const* file = receiver(call);
    if (!file)
        return std::unexpected(not_a_file());
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    // Held until the method returns, so the app cannot be released while the work uses it.
    auto owner = file->nyapp();
    // The work runs here and now, so the promise is already settled when the script gets it. A
    // missing owner takes the same way out as a failed read: a rejection.
    Result<JSValueRef> outcome = owner ? work(call.ctx, **owner, file->path) : std::unexpected(std::move(owner).error());
    if (outcome)
        pending.settler->resolve(*outcome);
    else
        pending.settler->reject(std::move(outcome).error());
    return pending.promise;
}

script::NativeFunction reader(Read read, std::string_view api)
{
    // The function outlives this call, so it copies read and api; api is a view and needs text
    // that lasts, as the literals below do. The inner lambda may capture by reference because
    // method runs it before returning.
    return [read, api](script::CallArgs const& call) -> Result<JSValueRef> {
        return method(call, [&](JSContextRef ctx, nyapp::NyApp const& app, std::string const& path) -> Result<JSValueRef> {
            auto bytes = VELMORA_TRY(read_managed_file(app, path, api));
            return present(ctx, read, std::move(bytes), api);
        });
    };
}

}

// Makes a NyFile without opening anything. Errors here leave the call directly, not through a
// promise, and a relative path to a missing file still gives an object, since resolving it only
// joins it to the data directory.
script::NativeFunction fs_file()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto path = VELMORA_TRY(path_text(call.ctx, call.arg(0), "fs.file", "path"));
        auto app = VELMORA_TRY(calling_app(call));
        // The resolved path is dropped on purpose: the call is made for its errors, so a bad path
        // is refused at once.
        VELMORA_TRY(resolve_readable_path(*app, path, "fs.file", "path"));
        auto file = std::make_unique<JSNyFile>();
        file->owner_userdata = app->user_data_dir().string();
        file->path = std::move(path);
        file->owner = app;
        return VELMORA_TRY(script::make_instance(call.ctx, CLASS_NAME, std::move(file)));
    };
}

script::NativeFunction file_text() { return reader(Read::Text, "NyFile.text"); }
script::NativeFunction file_json() { return reader(Read::Json, "NyFile.json"); }
script::NativeFunction file_base64() { return reader(Read::Base64, "NyFile.base64"); }
script::NativeFunction file_bytes() { return reader(Read::Bytes, "NyFile.bytes"); }
script::NativeFunction file_array_buffer() { return reader(Read::ArrayBuffer, "NyFile.arrayBuffer"); }

script::NativeFunction file_exists()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return method(call, [](JSContextRef ctx, nyapp::NyApp const& app, std::string const& path) {
            return exists_in(ctx, app, path, "NyFile.exists");
        });
    };
}

script::NativeFunction file_stat()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        return method(call, [](JSContextRef ctx, nyapp::NyApp const& app, std::string const& path) {
            return stat_in(ctx, app, path, "NyFile.stat");
        });
    };
}

// Answers directly instead of by a promise and does not ask for the owner, so it works even after
// the app is gone.
script::NativeFunction file_path()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto const* file = receiver(call);
        if (!file)
            return std::unexpected(not_a_file());
        return script::make_string(call.ctx, file->path);
    };
}

// Scripts get their instances from fs_file, which does not pass through this constructor.
std::expected<void, ScriptError> illegal_nyfile_constructor()
{
    return std::unexpected(ScriptError::with_code("E_ILLEGAL_CONSTRUCTOR", "Use ny.fs.file(path)"));
}

}
