// ny.clipboard: text travels as text, images as files. A read image is saved by the user
// interface as a PNG in the app's temporary folder and handed back as the app's own address.
// Each body asks the user interface synchronously: the worker waits while the main thread
// works the desktop's clipboard, so one context's calls are served in order. An image to
// write is the exception: its picture is drawn within its budget, for seconds, and on a
// starved machine (a decoder that gets no processor) for several budgets; it is written from
// the blocking pool, and the app's other calls go on meanwhile.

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
#include <filesystem>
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

Result<void> write_item(script::CallArgs const& call, WriteItem const& item)
{
    auto app = VELMORA_TRY(calling_app(call));
    auto runtime = VELMORA_TRY(app_platform(*app));
    if (auto written = runtime->clipboard_write(item.kind, item.payload, app->appid()); !written)
        return std::unexpected(map_platform_error(std::move(written).error()));
    return {};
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

// The image written from the blocking pool; its promise settles from there.
void write_image_off_the_worker(nyapp::NyApp const& app, WriteItem item, script::Deferred settler)
{
    auto runtime = app_platform(app);
    if (!runtime) {
        settler.reject(std::move(runtime).error());
        return;
    }
    base::host_executor()->spawn_blocking(
        [runtime = std::move(*runtime), item = std::move(item), appid = app.appid(), settler = std::move(settler)]() mutable {
            if (auto written = runtime->clipboard_write(item.kind, item.payload, appid); written)
                settler.resolve_undefined();
            else
                settler.reject(map_platform_error(std::move(written).error()));
        });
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
    return promised([](script::CallArgs const& call) -> Result<JSValueRef> {
        auto text = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        // The size comes first, even for a context whose app has gone.
        text = VELMORA_TRY(validate_text(std::move(text)));
        VELMORA_TRY_VOID(write_item(call, { ClipboardKind::Text, std::move(text) }));
        return JSValueMakeUndefined(call.ctx);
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
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
        auto& settler = created.second;
        auto item = [&]() -> Result<std::pair<std::shared_ptr<nyapp::NyApp>, WriteItem>> {
            auto app = VELMORA_TRY(calling_app(call));
            auto item = VELMORA_TRY(item_to_write(call, *app));
            return std::pair { std::move(app), std::move(item) };
        }();
        if (!item) {
            settler.reject(std::move(item).error());
            return created.first;
        }
        auto& [app, what] = *item;
        if (what.kind == ClipboardKind::Image) {
            write_image_off_the_worker(*app, std::move(what), std::move(settler));
            return created.first;
        }
        if (auto written = write_item(call, what); written)
            settler.resolve_undefined();
        else
            settler.reject(std::move(written).error());
        return created.first;
    };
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
    return promised([](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        auto runtime = VELMORA_TRY(app_platform(*app));
        if (auto cleared = runtime->clipboard_clear(); !cleared)
            return std::unexpected(map_platform_error(std::move(cleared).error()));
        return JSValueMakeUndefined(call.ctx);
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
