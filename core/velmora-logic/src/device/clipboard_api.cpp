// ny.clipboard: text travels as text, images as files. A read image is saved by the user
// interface as a PNG in the app's temporary folder and handed back as the app's own address.
// Each body asks the user interface synchronously: the worker waits while the main thread
// works the desktop's clipboard, so one context's calls are served in order. An image to
// write is the exception: its picture is drawn within its budget, for seconds, and on a
// starved machine (a decoder that gets no processor) for several budgets; it is written from
// the blocking pool, and the app's other calls go on meanwhile. The app's later changes of
// the clipboard (writes and clears) wait their turn behind it there, so that the last asked
// is the one that stays.

#include "call/calling_app.h"
#include "device_members.h"
#include "fs/fs_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/dismissal.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/clipboard.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace velmora::logic::clipboard {

namespace {

namespace stdfs = std::filesystem;
using platform::ClipboardKind;
using platform::PlatformError;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::size_t MAX_TEXT_BYTES = 1'048'576;
// The user interface's word for "the person dismissed it".
constexpr std::uint32_t DISMISSED = 2000;

struct WriteItem {
    ClipboardKind kind;
    std::string payload;
};

struct Contents {
    std::optional<std::string> text;
    std::optional<std::string> image_path;
    bool canceled = false;
};

ScriptError invalid(std::string_view detail) { return i18n::js_invalid_parameter_error(detail); }

Result<std::string> validate_text(std::string text)
{
    if (text.size() > MAX_TEXT_BYTES)
        return std::unexpected(invalid(fmt::format("clipboard text exceeds {} bytes", MAX_TEXT_BYTES)));
    return text;
}

ScriptError map_platform_error(PlatformError error)
{
    // A dismissal where nothing was shown to dismiss is the user interface's fault.
    if (error.kind() == PlatformError::Kind::BusinessError && error.code() == DISMISSED)
        error = PlatformError::platform("clipboard host reported dismissal without a prompt");
    return i18n::host_error_from_platform_error(error);
}

Result<Contents> read_contents(script::CallArgs const& call, std::optional<ClipboardKind> kind)
{
    auto app = VELMORA_TRY(calling_app(call));
    std::optional<std::string> output;
    if (kind != ClipboardKind::Text) {
        auto const dir = app->temp_dir() / "clipboard";
        std::error_code failed;
        stdfs::create_directories(dir, failed);
        if (failed)
            return std::unexpected(
                i18n::js_internal_error(fmt::format("Failed to prepare clipboard temp dir: {}", failed.message())));
        auto const since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        output = (dir / fmt::format("ny_{}.png", std::max<std::int64_t>(since_epoch, 0))).string();
    }
    auto runtime = VELMORA_TRY(app_platform(*app));
    auto reply = runtime->clipboard_read(kind, output);
    if (!reply) {
        if (reply.error().kind() == PlatformError::Kind::BusinessError && reply.error().code() == DISMISSED)
            return Contents { .canceled = true };
        return std::unexpected(map_platform_error(std::move(reply).error()));
    }
    if (reply->canceled)
        return Contents { .canceled = true };
    Contents contents;
    contents.text = reply->text;
    if (reply->image_path && !reply->image_path->empty())
        contents.image_path = reply->image_path;
    return contents;
}

// One change of the clipboard an app asked for, made through its platform; `slow` for an image,
// whose picture is drawn first.
struct Change {
    std::string appid;
    std::shared_ptr<platform::Platform> runtime;
    std::move_only_function<std::expected<void, PlatformError>(platform::Platform&)> make;
    bool slow = false;
};

// The changes of each app that wait their turn on the blocking pool, by app, its entry there
// while one of them is being made.
std::mutex changes_lock;
std::map<std::string, std::deque<std::move_only_function<void()>>> changes_under_way;

bool changes_wait(std::string const& appid)
{
    std::lock_guard const lock(changes_lock);
    return changes_under_way.contains(appid);
}

void make_queued_changes(std::string const& appid)
{
    for (;;) {
        std::move_only_function<void()> next;
        {
            std::lock_guard const lock(changes_lock);
            auto const at = changes_under_way.find(appid);
            if (at->second.empty()) {
                changes_under_way.erase(at);
                return;
            }
            next = std::move(at->second.front());
            at->second.pop_front();
        }
        next();
    }
}

void queue_change(std::string const& appid, std::move_only_function<void()> made)
{
    std::lock_guard const lock(changes_lock);
    auto [at, first] = changes_under_way.try_emplace(appid);
    at->second.push_back(std::move(made));
    if (first)
        base::host_executor()->spawn_blocking([appid] { make_queued_changes(appid); });
}

// Makes the change and settles its promise: now, on the worker, unless it is slow or a change
// of the app's still waits on the blocking pool, where it then takes its turn.
void make_change(Change change, script::Deferred settler)
{
    auto const appid = change.appid;
    bool const later = change.slow || changes_wait(appid);
    auto made = [change = std::move(change), settler = std::move(settler)]() mutable {
        if (auto outcome = change.make(*change.runtime); outcome)
            settler.resolve_undefined();
        else
            settler.reject(map_platform_error(std::move(outcome).error()));
    };
    if (later)
        queue_change(appid, std::move(made));
    else
        made();
}

// A promise of the change `prepare` finds the call asks for, or of the refusal it finds.
script::NativeFunction changing(std::move_only_function<Result<Change>(script::CallArgs const&)> prepare)
{
    return [prepare = std::move(prepare)](script::CallArgs const& call) mutable -> Result<JSValueRef> {
        auto [promise, settler] = VELMORA_TRY(script::Deferred::create(call.ctx));
        if (auto change = prepare(call); change)
            make_change(std::move(*change), std::move(settler));
        else
            settler.reject(std::move(change).error());
        return promise;
    };
}

// The calling app's change of the clipboard to `item`.
Result<Change> change_to(script::CallArgs const& call, WriteItem item)
{
    auto app = VELMORA_TRY(calling_app(call));
    auto runtime = VELMORA_TRY(app_platform(*app));
    bool const slow = item.kind == ClipboardKind::Image;
    auto make = [item = std::move(item), appid = app->appid()](platform::Platform& platform) {
        return platform.clipboard_write(item.kind, item.payload, appid);
    };
    return Change { app->appid(), std::move(runtime), std::move(make), slow };
}

// A property of `object` read with the engine's to-string conversion; none when the object has
// no such property (an explicit undefined is the text "undefined").
Result<std::optional<std::string>> text_property(JSContextRef ctx, JSObjectRef object, char const* name)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    bool const has = JSObjectHasProperty(ctx, object, key);
    JSStringRelease(key);
    if (!has)
        return std::nullopt;
    auto value = VELMORA_TRY(script::get_property(ctx, object, name));
    return VELMORA_TRY(script::to_string(ctx, value));
}

ScriptError unknown_type(std::string_view word)
{
    return invalid(fmt::format("unknown clipboard type '{}'; expected text, image", word));
}

Result<WriteItem> image_item(nyapp::NyApp const& app, std::string_view given)
{
    auto const path = std::string(base::trim(given));
    if (path.empty())
        return std::unexpected(invalid("clipboard image filePath is required"));
    if (fs::is_platform_file_reference(path) && app.has_transient_file_reference(path))
        return WriteItem { ClipboardKind::Image, path };
    if (fs::is_platform_file_reference(path) || !path.starts_with("ny://"))
        return std::unexpected(
            invalid("clipboard image filePath must be an ny:// path or a file returned by ny.pickFile/ny.pickMedia"));
    auto resolved = app.resolve_accessible_path(path);
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    std::error_code failed;
    auto const status = stdfs::status(*resolved, failed);
    if (failed)
        return std::unexpected(invalid(failed.message()));
    if (!stdfs::is_regular_file(status))
        return std::unexpected(invalid(fmt::format("clipboard image filePath is not a file: {}", resolved->string())));
    return WriteItem { ClipboardKind::Image, base::utf8_lossy(resolved->native()) };
}

Result<WriteItem> item_to_write(script::CallArgs const& call, nyapp::NyApp const& app)
{
    JSContextRef ctx = call.ctx;
    if (!JSValueIsObject(ctx, call.arg(0)))
        return std::unexpected(invalid("clipboard.write item must be an object"));
    auto* item = JSValueToObject(ctx, call.arg(0), nullptr);
    auto type = VELMORA_TRY(text_property(ctx, item, "type"));
    if (!type)
        return std::unexpected(invalid("clipboard.write item requires type: 'text' | 'image'"));
    if (*type == "text") {
        auto text = VELMORA_TRY(text_property(ctx, item, "text"));
        if (!text)
            return std::unexpected(invalid("clipboard.write text item requires string `text`"));
        return WriteItem { ClipboardKind::Text, VELMORA_TRY(validate_text(std::move(*text))) };
    }
    if (*type == "image") {
        auto file = VELMORA_TRY(text_property(ctx, item, "filePath"));
        if (!file)
            return std::unexpected(invalid("clipboard.write image item requires string `filePath`"));
        return image_item(app, *file);
    }
    return std::unexpected(unknown_type(*type));
}

Result<std::optional<ClipboardKind>> read_options(JSContextRef ctx, JSValueRef options)
{
    if (JSValueIsUndefined(ctx, options))
        return std::nullopt;
    if (!JSValueIsObject(ctx, options))
        return std::unexpected(invalid("clipboard.read options must be an object"));
    auto type = VELMORA_TRY(text_property(ctx, JSValueToObject(ctx, options, nullptr), "type"));
    if (!type)
        return std::nullopt;
    auto kind = platform::parse_clipboard_kind(*type);
    if (!kind)
        return std::unexpected(unknown_type(*type));
    return kind;
}

Result<JSValueRef> status_object(JSContextRef ctx, Contents const& contents, bool with_items, nyapp::NyApp const* app)
{
    if (contents.canceled)
        return VELMORA_TRY(dismissal::canceled(ctx));
    JSObjectRef out = VELMORA_TRY(dismissal::completed(ctx));
    if (!with_items) {
        if (contents.text)
            VELMORA_TRY_VOID(script::set_property(ctx, out, "text", script::make_string(ctx, *contents.text)));
        else
            VELMORA_TRY_VOID(script::set_property(ctx, out, "status", script::make_string(ctx, "empty")));
        return out;
    }
    if (!contents.text && !contents.image_path) {
        VELMORA_TRY_VOID(script::set_property(ctx, out, "status", script::make_string(ctx, "empty")));
        return out;
    }
    json::Value items = json::Value::array();
    if (contents.text)
        items.push_back(json::Value { { "type", "text" }, { "text", *contents.text } });
    if (contents.image_path) {
        auto uri = app ? app->to_uri(*contents.image_path) : std::nullopt;
        if (!uri)
            return std::unexpected(i18n::js_internal_error("clipboard failed to convert image path to ny:// uri"));
        items.push_back(json::Value { { "type", "image" }, { "filePath", *uri } });
    }
    VELMORA_TRY_VOID(script::set_property(ctx, out, "items", script::from_json(ctx, items)));
    return out;
}

// A promise settled with the body's outcome. The bodies finish before they return: their only
// wait is the user interface's synchronous answer.
script::NativeFunction promised(std::move_only_function<Result<JSValueRef>(script::CallArgs const&)> body)
{
    return [body = std::move(body)](script::CallArgs const& call) mutable -> Result<JSValueRef> {
        auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
        auto outcome = body(call);
        if (outcome)
            created.second.resolve(*outcome);
        else
            created.second.reject(std::move(outcome).error());
        return created.first;
    };
}

}

script::NativeFunction write_text()
{
    return changing([](script::CallArgs const& call) -> Result<Change> {
        auto text = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        // The size comes first, even for a context whose app has gone.
        text = VELMORA_TRY(validate_text(std::move(text)));
        return change_to(call, { ClipboardKind::Text, std::move(text) });
    });
}

script::NativeFunction read_text()
{
    return promised([](script::CallArgs const& call) -> Result<JSValueRef> {
        auto contents = VELMORA_TRY(read_contents(call, ClipboardKind::Text));
        return status_object(call.ctx, contents, false, nullptr);
    });
}

script::NativeFunction write()
{
    return changing([](script::CallArgs const& call) -> Result<Change> {
        auto app = VELMORA_TRY(calling_app(call));
        return change_to(call, VELMORA_TRY(item_to_write(call, *app)));
    });
}

script::NativeFunction read()
{
    return promised([](script::CallArgs const& call) -> Result<JSValueRef> {
        auto kind = VELMORA_TRY(read_options(call.ctx, call.arg(0)));
        auto contents = VELMORA_TRY(read_contents(call, kind));
        std::shared_ptr<nyapp::NyApp> app;
        if (contents.image_path && !contents.canceled)
            app = VELMORA_TRY(calling_app(call));
        return status_object(call.ctx, contents, true, app.get());
    });
}

script::NativeFunction clear()
{
    return changing([](script::CallArgs const& call) -> Result<Change> {
        auto app = VELMORA_TRY(calling_app(call));
        auto runtime = VELMORA_TRY(app_platform(*app));
        return Change { app->appid(), std::move(runtime), [](platform::Platform& platform) { return platform.clipboard_clear(); } };
    });
}

script::NativeFunction types()
{
    return promised([](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        auto runtime = VELMORA_TRY(app_platform(*app));
        // Read here rather than through the platform's list: a dismissal must be told apart.
        auto const reply = runtime->ui().clipboard_types();
        if (auto ok = reply.ensure_ok(); !ok)
            return std::unexpected(map_platform_error(std::move(ok).error()));
        if (reply.canceled)
            return std::unexpected(i18n::js_internal_error("clipboard host reported dismissal for a type peek"));
        json::Value words = json::Value::array();
        for (auto kind : platform::clipboard_kinds(reply))
            words.push_back(platform::to_word(kind));
        return script::from_json(call.ctx, words);
    });
}

}
