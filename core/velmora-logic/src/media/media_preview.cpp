// ny.previewMedia. The viewer answers on three callback ids: once when it is on screen, once
// per change of the item shown, once when it closed. Each answer arrives on the user
// interface's thread and is posted to the app's worker, where the preview's state lives: the
// handle, its listeners, the two promises and the abort listener. A preview ends exactly once,
// by its completion answer or by the abort signal; ending detaches the abort listener, removes
// the callbacks and settles whatever is still pending.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "media_preview.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/url.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velmora::logic::media {

using script::ScriptError;
// Validates a script's preview request, starts the viewer and returns a handle that follows it.
// Parsing yields two lists with matching positions: items for the platform and metas for what the
// script is told. Then the order matters: the abort listener is attached, the callbacks are
// registered, the viewer is asked, and last the handle and its promises are built, with earlier
// steps undone when a start fails. Viewer answers pass through relay to the Preview's methods,
// which update the handle, call listeners or end the preview. Every ending goes through finish.
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

ScriptError invalid(std::string_view detail) { return i18n::js_invalid_parameter_error(detail); }

// Builds the name shown in errors: "sources[2]" and "rotate" give "sources[2].rotate", while an
// empty prefix leaves "rotate".
std::string field_name(std::string_view prefix, std::string_view field)
{
    return prefix.empty() ? std::string(field) : fmt::format("{}.{}", prefix, field);
}

ScriptError invalid_preview_field(std::string_view prefix, std::string_view field, std::string_view expected)
{
    return invalid(fmt::format("previewMedia {} must be {}", field_name(prefix, field), expected));
}

Result<std::optional<std::string>> read_optional_string_field(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view prefix = {})
{
    auto text = script::get_optional_string(ctx, object, key);
    // The underlying error is replaced, so the script is told which field was wrong, in the same
    // form as for the other fields.
    if (!text)
        return std::unexpected(invalid_preview_field(prefix, key, "a string"));
    return *text;
}

// Lets NaN and infinity through, since both are numbers to the script. The users of durationMs and
// startIndex test for finite values themselves.
Result<std::optional<double>> read_optional_number_field(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view prefix = {})
{
    auto value = script::get_present_property(ctx, object, key);
    if (!value)
        return std::nullopt;
    if (!JSValueIsNumber(ctx, *value))
        return std::unexpected(invalid_preview_field(prefix, key, "a number"));
    return std::optional(JSValueToNumber(ctx, *value, nullptr));
}

Result<std::optional<std::uint16_t>> read_optional_u16_field(
    JSContextRef ctx, JSObjectRef object, std::string_view key, std::string_view prefix)
{
    auto value = script::get_present_property(ctx, object, key);
    if (!value)
        return std::nullopt;
    // A value that is not a number is not converted; -1 stands in until the next line refuses it.
    // That line checks for fractions and for the range 0 to 65535 before the cast, so 90.5 and
    // 70000 are errors rather than silently altered.
    double const number = JSValueIsNumber(ctx, *value) ? JSValueToNumber(ctx, *value, nullptr) : -1;
    if (!JSValueIsNumber(ctx, *value) || !std::isfinite(number) || number != std::trunc(number) || number < 0 || number > 65535)
        return std::unexpected(invalid_preview_field(prefix, key, "an integer"));
    return std::optional(static_cast<std::uint16_t>(number));
}

Result<std::optional<bool>> read_optional_bool_field(JSContextRef ctx, JSObjectRef object)
{
    auto value = script::get_present_property(ctx, object, "showIndexIndicator");
    if (!value)
        return std::nullopt;
    if (!JSValueIsBoolean(ctx, *value))
        return std::unexpected(invalid_preview_field({}, "showIndexIndicator", "a boolean"));
    return std::optional(JSValueToBoolean(ctx, *value));
}

// Fields as the script gave them, checked for type but not for meaning. Holding them here lets the
// script's properties be read to the end before a path is resolved or a domain is checked.
struct RawPreviewMediaSource {
    std::optional<std::string> path;
    std::optional<std::string> type;
    std::optional<std::uint16_t> rotate;
    std::optional<std::string> object_fit;
    std::optional<double> duration_ms;
};

// Reads one item, either an element of `sources` or the options object itself, in which case the
// prefix is empty. Fields are read in a fixed order and the first one with a wrong type is
// reported.
Result<RawPreviewMediaSource> parse_raw_source_object(JSContextRef ctx, JSObjectRef object, std::string_view prefix = {})
{
    RawPreviewMediaSource raw;
    raw.path = VELMORA_TRY(read_optional_string_field(ctx, object, "path", prefix));
    raw.type = VELMORA_TRY(read_optional_string_field(ctx, object, "type", prefix));
    raw.rotate = VELMORA_TRY(read_optional_u16_field(ctx, object, "rotate", prefix));
    raw.object_fit = VELMORA_TRY(read_optional_string_field(ctx, object, "objectFit", prefix));
    raw.duration_ms = VELMORA_TRY(read_optional_number_field(ctx, object, "durationMs", prefix));
    return raw;
}

// Only `text` is lower-cased, so `prefix` must already be in lower case.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && base::to_ascii_lower(text.substr(0, prefix.size())) == prefix;
}

bool is_video_path(std::string_view path)
{
    // The query and fragment are cut before the extension is looked for, so "clip.MP4?name=a.png"
    // is judged by "mp4".
    auto const head = base::to_ascii_lower(path.substr(0, path.find_first_of("?#")));
    auto const dot = head.find_last_of('.');
    auto const extension = dot == std::string::npos ? head : head.substr(dot + 1);
    return extension == "mp4" || extension == "mov" || extension == "m4v" || extension == "3gp" || extension == "3gpp";
}

// Produces the two views of one item: the platform's, with a resolved path or a checked web
// address, and the script's, with its own text. The first failed check is returned and nothing is
// kept.
Result<std::pair<platform::PreviewMediaItem, SourceMeta>> parse_media_source(nyapp::NyApp const& app, RawPreviewMediaSource const& raw)
{
    if (!raw.path)
        return std::unexpected(invalid("previewMedia item requires path"));
    auto const trimmed = std::string(base::trim(*raw.path));
    if (trimmed.empty())
        return std::unexpected(invalid("previewMedia item path cannot be empty"));
    // Searched for anywhere in the text, which also catches an object joined into a longer path,
    // such as "photos/[object Object]".
    if (trimmed.find("[object Object]") != std::string::npos)
        return std::unexpected(invalid("previewMedia item path must be a string path, got [object Object]"));
    platform::PreviewMediaItem item;
    if (starts_with_ascii_case(trimmed, "http://") || starts_with_ascii_case(trimmed, "https://")) {
        auto parts = url::split_url_scheme_host(trimmed);
        if (!parts || parts->host.empty())
            return std::unexpected(invalid("previewMedia item path must be an http(s) URL with a host"));
        // A host that is not allowed gets a permission error, unlike the malformed address above,
        // so scripts can tell the two apart.
        if (!app.is_domain_allowed(parts->host))
            return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
                fmt::format("domain '{}' is not allowed by nyapp security policy", parts->host)));
        item.path = trimmed;
    } else {
        auto resolved = app.resolve_accessible_path(trimmed);
        if (!resolved)
            return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
        item.path = base::utf8_lossy(resolved->native());
    }
    if (raw.type) {
        auto const word = base::to_ascii_lower(base::trim(*raw.type));
        if (word != "video" && word != "image")
            return std::unexpected(invalid(fmt::format("previewMedia invalid type: {}", *raw.type)));
        item.media_type = word == "video" ? platform::PreviewMediaType::Video : platform::PreviewMediaType::Image;
    } else {
        // Without a stated type the ending of the resolved path decides, and whatever is not
        // recognised as video is shown as an image.
        item.media_type = is_video_path(item.path) ? platform::PreviewMediaType::Video : platform::PreviewMediaType::Image;
    }
    if (raw.rotate) {
        // Accepts quarter turns only. An explicit 0 is passed on, whereas a missing value leaves
        // the item's rotation unset.
        if (*raw.rotate != 0 && *raw.rotate != 90 && *raw.rotate != 180 && *raw.rotate != 270)
            return std::unexpected(invalid(fmt::format("previewMedia invalid rotate: {}", *raw.rotate)));
        item.rotate = raw.rotate;
    }
    if (raw.object_fit) {
        auto const word = base::to_ascii_lower(base::trim(*raw.object_fit));
        using platform::ObjectFit;
        if (word == "cover")
            item.object_fit = ObjectFit::Cover;
        else if (word == "contain")
            item.object_fit = ObjectFit::Contain;
        else if (word == "fill")
            item.object_fit = ObjectFit::Fill;
        else if (word == "fit")
            item.object_fit = ObjectFit::Fit;
        else
            return std::unexpected(invalid(fmt::format("previewMedia invalid objectFit: {}", *raw.object_fit)));
    }
    if (raw.duration_ms) {
        double const d = *raw.duration_ms;
        if (!std::isfinite(d) || d < 0)
            return std::unexpected(invalid("previewMedia durationMs must be a finite non-negative number"));
        // A duration of exactly 0 is treated like a missing one and leaves the field unset.
        if (d != 0) {
            double const rounded = std::round(d);
            // As a double, this limit is rounded up to 2 to the power 64. Doubles below it fit in
            // 64 unsigned bits, and converting one at or above it would be undefined, so those
            // become the maximum. An ordinary 1500.6 becomes 1501.
            item.duration_ms = rounded >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(rounded);
        }
    }
    // Keeps the path exactly as written, untrimmed and unresolved, so the script gets its own text
    // back. The type is read here, before the item is moved from on the next line.
    SourceMeta meta { *raw.path, item.media_type == platform::PreviewMediaType::Video };
    return std::pair { std::move(item), std::move(meta) };
}

// ---- the handle

json::Value source_json(std::size_t index, std::vector<SourceMeta> const& metas)
{
    // An index past the end gives an empty object instead of a read outside the list. This covers
    // an empty list too, where clamp_item_index gives 0.
    if (index >= metas.size())
        return json::Value::object();
    return json::Value { { "path", metas[index].path }, { "type", metas[index].video ? "video" : "image" } };
}

// One shape serves both the handle's first `current` and later changes, so a listener receives the
// same fields that a reader of the handle sees.
json::Value change_json(std::size_t index, std::vector<SourceMeta> const& metas)
{
    return json::Value { { "index", index }, { "source", source_json(index, metas) } };
}

ScriptError js_abort_error()
{
    auto error = i18n::plain_error(i18n::E_ABORT, "previewMedia aborted");
    // Scripts commonly recognise an abort by this error name, as with the web's own abortable
    // calls.
    error.name = "AbortError";
    return error;
}

// Slots of listeners: appended or emptied in place, never reused or reordered.
struct Listeners {
    // Positions must hold still because each removal function remembers its number. If the first
    // of two listeners were erased, the second one's removal function would point past its slot.
    std::vector<script::Protected> slots;
};

// Adds `onChange` to the handle. Its functions share ownership of the listeners, so calling them
// after the preview has ended remains valid and merely has no effect on the viewer.
Result<void> install_on_change(JSContextRef ctx, JSObjectRef handle, std::shared_ptr<Listeners> const& listeners)
{
    VELMORA_TRY(script::define_function(ctx, handle, "onChange", 1, [listeners](script::CallArgs const& call) -> Result<JSValueRef> {
        if (!script::is_callable(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("onChange expects a function"));
        std::size_t const slot = listeners->slots.size();
        // The slot keeps the script function from being collected while it is registered. Adding
        // the same function twice fills two slots, and it is then called twice per change.
        listeners->slots.emplace_back(call.ctx, call.arg(0));
        return script::make_function(call.ctx, "", 0, [listeners, slot](script::CallArgs const& inner) -> Result<JSValueRef> {
            listeners->slots[slot].reset();
            return JSValueMakeUndefined(inner.ctx);
        });
    }));
    return {};
}

// Failing to appear is reported as a resolved value, not as a rejection. An empty reason means
// that the viewer was shown.
JSValueRef presentation_value(JSContextRef ctx, std::optional<std::string> const& reason)
{
    if (!reason)
        return script::from_json(ctx, json::Value { { "status", "presented" } });
    return script::from_json(ctx, json::Value { { "status", "notPresented" }, { "reason", *reason } });
}

// A preview between its request and its end; touched only on the app's worker.
struct Preview : std::enable_shared_from_this<Preview> {
    // In the same order as the items sent to the viewer, so an index it reports can be looked up
    // here.
    std::vector<SourceMeta> metas;
    std::shared_ptr<platform::Platform> platform;
    // Keeps the script object alive, because on_change writes `current` to it even when the script
    // itself holds no reference.
    script::Protected handle;
    std::shared_ptr<Listeners> listeners;
    // Starts at the clamped first index, so a report of the item already shown at the start is not
    // treated as a change.
    std::int64_t last_index = 0;
    // This and the next two are emptied once settled, so a filled one is a promise still waiting
    // for its result.
    std::optional<script::Deferred> presented;
    std::optional<script::Deferred> completed;
    // Belongs to a hidden promise on the handle. It resolves when the preview ends and rejects if
    // `current` could not be updated.
    std::optional<script::Deferred> pump;
    std::uint64_t callback_id = 0;
    std::uint64_t presented_callback_id = 0;
    std::uint64_t change_callback_id = 0;
    // Filled together with the function below once the listener has been added. Removal needs that
    // very function object, since event targets match listeners by identity.
    script::Protected signal;
    script::Protected abort_function;
    // Set at the start of finish. An answer may already be posted when the preview ends, and this
    // flag makes it do nothing when it runs.
    bool finished = false;
    // Holds the preview while the viewer may still answer; dropped when it ends.
    std::shared_ptr<Preview> self;

    void detach_abort_listener(JSContextRef ctx)
    {
        // Empty when no signal was given or the listener is already gone, which makes this method
        // harmless in both cases.
        if (!signal)
            return;
        // A missing or failing removeEventListener is ignored, so that a signal's behaviour cannot
        // keep the preview from ending.
        if (auto remove = script::get_property(ctx, signal.object(), "removeEventListener"); remove && script::is_callable(ctx, *remove)) {
            JSValueRef args[] = { script::make_string(ctx, "abort"), abort_function.get() };
            (void)script::call_function(ctx, *remove, signal.get(), args);
        }
        signal.reset();
        abort_function.reset();
    }

    // On an abort the completion id has been removed once before this runs, so the code counts on
    // removal of an id that is already gone being accepted.
    void remove_callbacks()
    {
        messaging::remove_callback(callback_id);
        messaging::remove_callback(presented_callback_id);
        messaging::remove_callback(change_callback_id);
    }

    void on_presented(JSContextRef ctx, bool success)
    {
        // A failed presentation waits for the end, which tells why.
        if (finished || !success || !presented)
            return;
        presented->resolve(presentation_value(ctx, std::nullopt));
        // Emptied so that finish does not settle it again with "notPresented".
        presented.reset();
    }

    void on_change(JSContextRef ctx, messaging::CallbackResult const& result)
    {
        auto const* answer = result.if_success();
        if (finished || !answer)
            return;
        auto index = decode_preview_change(answer->text);
        // An unreadable change is logged and dropped; the preview itself carries on.
        if (!index) {
            VELMORA_LOG_WARN("velmora_logic::media::preview", "previewMedia change payload is not valid JSON: {}", answer->text);
            return;
        }
        // The sign is tested before the unsigned comparison. With three items and item 0 showing,
        // reports of -1, 3 and 0 are ignored, while 2 is applied.
        if (*index < 0 || static_cast<std::uint64_t>(*index) >= metas.size() || *index == last_index)
            return;
        last_index = *index;
        // The object stored as `current` is also the one given to listeners, so a listener that
        // reads the handle finds it already updated.
        JSValueRef change = script::from_json(ctx, change_json(static_cast<std::size_t>(*index), metas));
        if (auto stored = script::set_property(ctx, handle.object(), "current", change); !stored) {
            // The engine failed: the pump ends and no later change is applied.
            messaging::remove_callback(change_callback_id);
            if (pump)
                pump->reject(stored.error());
            pump.reset();
            return;
        }
        // A listener may remove another, which then loses its protection: the snapshot is a
        // script array, which keeps every listener alive until the round ends.
        script::ArrayBuilder snapshot(ctx);
        // Emptied slots are passed over. A listener removed during the round is still called in
        // it, and one added during the round waits for the next change.
        for (auto const& slot : listeners->slots)
            if (slot)
                snapshot.push(slot.get());
        // An exception from one listener is dropped so that the remaining ones still run.
        for (unsigned i = 0; i < snapshot.size(); ++i)
            (void)script::call_function(ctx, snapshot.at(i), JSValueMakeUndefined(ctx), std::span(&change, 1));
    }

    // Ends the preview from the viewer's last answer. A reported failure, an unreadable payload or
    // a blank reason rejects `completed`; otherwise it resolves with the reason and the last item.
    void on_completed(JSContextRef ctx, messaging::CallbackResult const& result)
    {
        if (finished)
            return;
        if (auto const* failure = result.if_failure())
            return finish(ctx, "failed", std::unexpected(i18n::host_error_from_business_code(failure->code)));
        auto decoded = decode_preview_result(result.if_success()->text);
        if (!decoded)
            return finish(ctx, "failed", std::unexpected(i18n::js_internal_error(fmt::format("previewMedia invalid payload: {}", decoded.error()))));
        if (base::trim(decoded->reason).empty())
            return finish(ctx, "failed", std::unexpected(i18n::js_internal_error("previewMedia payload reason must be a non-empty string")));
        // The viewer's index is forced into the list instead of being refused: with three items,
        // -1 becomes 0 and 7 becomes 2.
        auto const index = clamp_item_index(decoded->last_index, metas.size());
        json::Value outcome { { "reason", decoded->reason }, { "index", index }, { "source", source_json(index, metas) } };
        // The word "closed" reaches the script only if `presented` is still pending, meaning that
        // the viewer closed without having reported a successful showing.
        finish(ctx, "closed", std::move(outcome));
    }

    void on_abort(JSContextRef ctx)
    {
        if (finished)
            return;
        // Removed before the cancellation is requested, so that an answer caused by the
        // cancellation does not compete with the abort error.
        messaging::remove_callback(callback_id);
        // A refused cancellation changes nothing: the abort stands.
        (void)platform->cancel_preview_media(callback_id);
        finish(ctx, "canceled", std::unexpected(js_abort_error()));
    }

    // Expects `completed` to be filled, which preview does before returning the handle. `reason`
    // is used for a pending `presented`, and `outcome` settles `completed`.
    void finish(JSContextRef ctx, std::string reason, std::expected<json::Value, ScriptError> outcome)
    {
        // Must come first: detaching calls into the script, and an abort or answer handled after
        // this point has to find the preview ended.
        finished = true;
        detach_abort_listener(ctx);
        remove_callbacks();
        if (outcome)
            completed->resolve_json(std::move(*outcome));
        else
            completed->reject(std::move(outcome).error());
        completed.reset();
        // Still pending means that the viewer did not report being shown. An abort at that stage
        // gives the status "notPresented" with the reason "canceled".
        if (presented) {
            presented->resolve(presentation_value(ctx, reason));
            presented.reset();
        }
        if (pump) {
            pump->resolve_undefined();
            pump.reset();
        }
        handle.reset();
        // May release the last owner of this object, so it stays the final statement and callers
        // touch nothing afterwards.
        self.reset();
    }
};

// Posts a callback's answers to the preview on the app's worker.
std::shared_ptr<messaging::CallbackHandler const> relay(script::ContextPoster poster, std::weak_ptr<Preview> preview,
    void (*apply)(Preview&, JSContextRef, messaging::CallbackResult const&))
{
    // The handler refers to the preview weakly, so a registered callback does not prolong its
    // life. Should the start fail, the preview is gone and a late answer does nothing.
    return std::make_shared<messaging::CallbackHandler const>([poster = std::move(poster), preview, apply](messaging::CallbackResult result) {
        poster.post([preview, apply, result = std::move(result)](JSContextRef ctx) {
            // The lock also keeps the preview alive during the call. That matters when a listener
            // aborts it from within on_change, because finish then drops `self` while the method
            // is still running.
            if (auto live = preview.lock())
                apply(*live, ctx, result);
        });
    });
}

// Builds the part that live and already aborted previews share. The promises are left to the
// callers, since they settle differently.
Result<JSObjectRef> new_handle(JSContextRef ctx, std::vector<SourceMeta> const& metas, std::uint32_t initial,
    std::shared_ptr<Listeners> const& listeners)
{
    JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "current", script::from_json(ctx, change_json(initial, metas))));
    VELMORA_TRY_VOID(install_on_change(ctx, handle, listeners));
    return handle;
}

// Gives the script a handle of the usual shape without contacting the platform or registering
// callbacks. Both promises are settled at once, and listeners added to it are not called.
Result<JSValueRef> build_pre_aborted_handle(JSContextRef ctx, std::vector<SourceMeta> const& metas, std::uint32_t initial)
{
    auto handle = VELMORA_TRY(new_handle(ctx, metas, initial, std::make_shared<Listeners>()));
    auto [presented, presented_settler] = VELMORA_TRY(script::Deferred::create(ctx));
    presented_settler.resolve(presentation_value(ctx, std::string("canceled")));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "presented", presented));
    auto [completed, completed_settler] = VELMORA_TRY(script::Deferred::create(ctx));
    completed_settler.reject(js_abort_error());
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "completed", completed));
    return handle;
}

// The signal's `aborted` reads as the boolean true.
bool already_aborted(JSContextRef ctx, JSObjectRef signal)
{
    // An error while reading the property counts as not aborted, and so does a value that is
    // merely truthy, such as 1.
    auto aborted = script::get_property(ctx, signal, "aborted");
    return aborted && JSValueIsBoolean(ctx, *aborted) && JSValueToBoolean(ctx, *aborted);
}

Result<JSValueRef> preview(script::CallArgs const& call)
{
    JSContextRef ctx = call.ctx;
    auto app = VELMORA_TRY(calling_app(call));
    auto parsed = VELMORA_TRY(parse_preview_argument(ctx, *app, call.arg(0)));
    // The handle starts from an index within the list, while the platform request carries the
    // parsed start index unclamped.
    auto const initial = clamp_item_index(parsed.start_index, parsed.metas.size());
    // Tested after parsing, so faulty options are reported even when the signal has already fired.
    // Its event will not come again, so adding a listener would be of no use.
    if (parsed.signal && already_aborted(ctx, parsed.signal))
        return build_pre_aborted_handle(ctx, parsed.metas, initial);

    auto state = std::make_shared<Preview>();
    state->metas = parsed.metas;
    state->platform = app->runtime();
    state->last_index = initial;
    state->listeners = std::make_shared<Listeners>();

    if (parsed.signal) {
        auto add = script::get_property(ctx, parsed.signal, "addEventListener");
        if (!add || !script::is_callable(ctx, *add))
            return std::unexpected(invalid("previewMedia signal must be an AbortSignal"));
        // The state protects the function from collection, so a strong reference in the function
        // would make the two keep each other alive.
        std::weak_ptr<Preview> weak = state;
        JSObjectRef on_abort = script::make_function(ctx, "", 0, [weak](script::CallArgs const& inner) -> Result<JSValueRef> {
            if (auto live = weak.lock())
                live->on_abort(inner.ctx);
            return JSValueMakeUndefined(inner.ctx);
        });
        JSValueRef args[] = { script::make_string(ctx, "abort"), on_abort };
        VELMORA_TRY(script::call_function(ctx, *add, parsed.signal, args));
        // Stored after the listener was added successfully; until then detach_abort_listener has
        // nothing to undo.
        state->signal = script::Protected(ctx, parsed.signal);
        state->abort_function = script::Protected(ctx, on_abort);
    }

    auto poster = script::ContextPoster::create(ctx);
    // At this stage the abort listener is the only thing that has to be undone.
    if (!poster) {
        state->detach_abort_listener(ctx);
        return std::unexpected(poster.error());
    }
    std::weak_ptr<Preview> weak = state;
    // The three ids must be registered before the request is built, because it carries them to the
    // viewer.
    state->callback_id = messaging::register_callback_handler(relay(*poster, weak, [](Preview& p, JSContextRef c, messaging::CallbackResult const& r) {
        p.on_completed(c, r);
    }));
    state->presented_callback_id = messaging::register_callback_handler(relay(*poster, weak,
        [](Preview& p, JSContextRef c, messaging::CallbackResult const& r) { p.on_presented(c, r.is_success()); }));
    state->change_callback_id = messaging::register_callback_handler(relay(*poster, weak,
        [](Preview& p, JSContextRef c, messaging::CallbackResult const& r) { p.on_change(c, r); }));

    platform::PreviewMediaRequest request {
        .sources = std::move(parsed.items),
        .start_index = parsed.start_index,
        .advance = std::string(to_word(parsed.advance)),
        .show_index_indicator = parsed.show_index_indicator,
        .callback_id = state->callback_id,
        .presented_callback_id = state->presented_callback_id,
        .change_callback_id = state->change_callback_id,
    };
    // When the viewer refuses to start, the call itself fails and no handle is made, so the
    // listener and the callbacks are taken back here.
    if (auto shown = state->platform->preview_media(request); !shown) {
        state->detach_abort_listener(ctx);
        state->remove_callbacks();
        return std::unexpected(i18n::host_error_from_platform_error(shown.error()));
    }

    auto handle = new_handle(ctx, state->metas, initial, state->listeners);
    // Each step runs only if the one before it succeeded and otherwise passes its error along, so
    // `completed` ends up holding the first error of the chain.
    auto pump = handle ? script::Deferred::create(ctx) : std::unexpected(handle.error());
    auto presented = pump ? script::Deferred::create(ctx) : std::unexpected(pump.error());
    auto completed = presented ? script::Deferred::create(ctx) : std::unexpected(presented.error());
    // The viewer has already accepted the request, so it must also be cancelled, not just
    // disconnected.
    if (!completed) {
        (void)state->platform->cancel_preview_media(state->callback_id);
        state->detach_abort_listener(ctx);
        state->remove_callbacks();
        return std::unexpected(completed.error());
    }
    VELMORA_TRY_VOID(script::set_property(ctx, *handle, "__nyChangePump", pump->first, script::PropertyFlags::Hidden));
    VELMORA_TRY_VOID(script::set_property(ctx, *handle, "presented", presented->first));
    VELMORA_TRY_VOID(script::set_property(ctx, *handle, "completed", completed->first));
    state->pump.emplace(std::move(pump->second));
    state->presented.emplace(std::move(presented->second));
    state->completed.emplace(std::move(completed->second));
    state->handle = script::Protected(ctx, *handle);
    // Until here the local pointer kept the preview alive. The callbacks and the abort function
    // hold it weakly, so without this it would be destroyed on return and later answers would be
    // lost.
    state->self = state;
    return *handle;
}

}

// Accepts a path, an options object describing one item, or an options object with a `sources`
// list. Raw fields are collected first and checked afterwards, and the first error abandons the
// whole result.
std::expected<ParsedPreview, ScriptError> parse_preview_argument(JSContextRef ctx, nyapp::NyApp const& app, JSValueRef argument)
{
    ParsedPreview out;
    std::vector<RawPreviewMediaSource> raws;
    std::optional<double> start;
    std::optional<std::string> advance;
    std::optional<bool> indicator;
    if (JSValueIsString(ctx, argument)) {
        auto text = script::to_string(ctx, argument);
        if (!text)
            return std::unexpected(invalid("previewMedia path must be a string"));
        raws.push_back({ .path = std::move(*text) });
    } else if (!JSValueIsObject(ctx, argument)) {
        return std::unexpected(invalid("previewMedia expects a string path or an options object"));
    } else {
        JSObjectRef options = JSValueToObject(ctx, argument, nullptr);
        if (auto signal = script::get_present_property(ctx, options, "signal")) {
            if (!JSValueIsObject(ctx, *signal))
                return std::unexpected(invalid("previewMedia signal must be an AbortSignal"));
            out.signal = JSValueToObject(ctx, *signal, nullptr);
        }
        // Without `sources` the options object is itself the single item, and startIndex is not
        // read.
        auto sources = script::get_present_property(ctx, options, "sources");
        if (!sources) {
            raws.push_back(VELMORA_TRY(parse_raw_source_object(ctx, options)));
            advance = VELMORA_TRY(read_optional_string_field(ctx, options, "advance"));
            indicator = VELMORA_TRY(read_optional_bool_field(ctx, options));
        } else {
            if (!JSValueIsArray(ctx, *sources))
                return std::unexpected(invalid("previewMedia sources must be an array"));
            JSObjectRef array = JSValueToObject(ctx, *sources, nullptr);
            auto count = args::array_length(ctx, array);
            if (!count)
                return std::unexpected(invalid(fmt::format("previewMedia sources: {}", count.error().message)));
            // Elements a getter makes new are kept in a script array, where the collector sees them.
            script::ArrayBuilder elements(ctx);
            // The elements are gathered before their fields are read, so a getter on one element
            // cannot change which elements follow. A hole in the array comes out as undefined and
            // is refused below as not being an object.
            for (std::uint32_t i = 0; i < *count; ++i) {
                JSValueRef thrown = nullptr;
                JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, &thrown);
                if (thrown)
                    return std::unexpected(script::error_from_exception(ctx, thrown));
                elements.push(element);
            }
            for (std::uint32_t i = 0; i < elements.size(); ++i) {
                // Puts the position into field errors, as in "previewMedia sources[1].rotate must
                // be an integer".
                auto const prefix = fmt::format("sources[{}]", i);
                JSValueRef element = elements.at(i);
                if (!JSValueIsObject(ctx, element))
                    return std::unexpected(invalid(fmt::format("previewMedia {} must be an object", prefix)));
                raws.push_back(VELMORA_TRY(parse_raw_source_object(ctx, JSValueToObject(ctx, element, nullptr), prefix)));
            }
            start = VELMORA_TRY(read_optional_number_field(ctx, options, "startIndex"));
            advance = VELMORA_TRY(read_optional_string_field(ctx, options, "advance"));
            indicator = VELMORA_TRY(read_optional_bool_field(ctx, options));
        }
    }
    // Reached with an empty `sources` array, as the other two forms add one item.
    if (raws.empty())
        return std::unexpected(invalid("previewMedia requires at least one item"));
    for (auto const& raw : raws) {
        auto [item, meta] = VELMORA_TRY(parse_media_source(app, raw));
        // Both lists grow together, which is what lets one index serve the platform and the
        // script.
        out.items.push_back(std::move(item));
        out.metas.push_back(std::move(meta));
    }
    if (start) {
        if (!std::isfinite(*start) || *start != std::trunc(*start))
            return std::unexpected(invalid("previewMedia startIndex must be a finite integer"));
        // Limited to 32 bits so that the cast is defined: 1e12 becomes 2147483647. The number of
        // items is not considered here.
        out.start_index = static_cast<std::int32_t>(std::clamp(*start, -2147483648.0, 2147483647.0));
    }
    out.advance = VELMORA_TRY(parse_advance(advance));
    // Unless the script decides, the indicator is shown from two items upwards.
    out.show_index_indicator = indicator.value_or(out.items.size() >= 2);
    return out;
}

// Missing and blank text both mean manual. Case and surrounding space do not matter, but the error
// quotes the text as it was given.
std::expected<PreviewAdvance, ScriptError> parse_advance(std::optional<std::string> const& text)
{
    if (!text)
        return PreviewAdvance::Manual;
    auto const word = base::to_ascii_lower(base::trim(*text));
    if (word.empty() || word == "manual")
        return PreviewAdvance::Manual;
    if (word == "next")
        return PreviewAdvance::Next;
    if (word == "loop")
        return PreviewAdvance::Loop;
    return std::unexpected(invalid(fmt::format("previewMedia invalid advance: {}", *text)));
}

std::string_view to_word(PreviewAdvance advance)
{
    switch (advance) {
    case PreviewAdvance::Next:
        return "next";
    case PreviewAdvance::Loop:
        return "loop";
    case PreviewAdvance::Manual:
        // Manual shares the final return, which also covers a value outside the enumerators.
        break;
    }
    return "manual";
}

std::uint32_t clamp_item_index(std::int64_t index, std::size_t count)
{
    // An empty list gets 0 as its upper bound, since count - 1 would be below the lower bound and
    // std::clamp requires ordered bounds. Index 5 gives 2 for three items and 0 for none.
    std::int64_t const upper = count == 0 ? 0 : static_cast<std::int64_t>(count) - 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(index, 0, upper));
}

namespace {

// A JSON integer within the signed 64-bit range; a fraction or another type is refused.
std::optional<std::int64_t> whole(nlohmann::json const& value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    // A number held as floating point is refused even when it has no fraction, such as 2.0.
    return std::nullopt;
}

}

// Reads `["closed",2]` and `{"reason":"closed","lastIndex":2}` alike. The error is plain text
// because on_completed places it inside its own message. The index is not compared with the number
// of items here.
std::expected<RawPreviewResult, std::string> decode_preview_result(std::string const& text)
{
    nlohmann::json parsed = velmora::json::parse_lenient<nlohmann::json>(text);
    if (parsed.is_discarded())
        return std::unexpected("the payload is not JSON");
    nlohmann::json reason, index;
    if (parsed.is_array()) {
        if (parsed.size() != 2)
            return std::unexpected("expected [reason, lastIndex]");
        reason = parsed[0];
        index = parsed[1];
    } else if (parsed.is_object()) {
        if (!parsed.contains("reason"))
            return std::unexpected("missing field `reason`");
        // Both keys are checked before they are read, since [] on a non-const JSON object would
        // quietly insert a null for a missing one.
        if (!parsed.contains("lastIndex"))
            return std::unexpected("missing field `lastIndex`");
        reason = parsed["reason"];
        index = parsed["lastIndex"];
    } else {
        return std::unexpected("expected an object");
    }
    if (!reason.is_string())
        return std::unexpected("`reason` must be a string");
    auto last = whole(index);
    if (!last)
        return std::unexpected("`lastIndex` must be an integer");
    return RawPreviewResult { reason.get<std::string>(), *last };
}

// Accepts `[2]` or `{"index":2}`. Whether the index fits the list is left to on_change, which
// knows the items.
std::expected<std::int64_t, std::string> decode_preview_change(std::string const& text)
{
    nlohmann::json parsed = velmora::json::parse_lenient<nlohmann::json>(text);
    if (parsed.is_discarded())
        return std::unexpected("the payload is not JSON");
    nlohmann::json index;
    // The length must be exactly one, so a longer array is refused rather than read by its first
    // value.
    if (parsed.is_array() && parsed.size() == 1)
        index = parsed[0];
    else if (parsed.is_object() && parsed.contains("index"))
        index = parsed["index"];
    else
        return std::unexpected("missing field `index`");
    auto value = whole(index);
    if (!value)
        return std::unexpected("`index` must be an integer");
    return *value;
}

script::NativeFunction preview_media() { return preview; }

}
