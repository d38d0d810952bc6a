// Modal dialogs (ny.alert, ny.confirm, ny.showModal) and action sheets (ny.showActionSheet).
// The core keeps nothing of a dialog: each is one view call to the app's current page, whose
// runtime has it shown and answers with the user's choice.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "ui_dialogs.h"
#include "ui_members.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/i18n.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>

#include <set>

namespace velmora::logic::ui {

namespace {

using script::ScriptError;

// Only action sheets fall back to this colour; a modal colour that was not given is sent as null
// instead.
constexpr std::string_view DEFAULT_ITEM_COLOR = "#007AFF";

// Which of the three modal members runs: alert and confirm fix the cancel button.
enum class ModalKind { Alert, Confirm, Modal };

// Only the message of the inner error is kept, so a failure deep in one entry, such as a label of
// the wrong type, reaches the script as a conversion error of "items".
script::ScriptError items_error(ScriptError const& inner) { return args::conversion_error("items", inner.message); }

// Stops at the first entry that cannot be read. An empty array is read as an empty list, and ids
// may repeat here: both are judged later by the member.
std::expected<std::vector<ActionSheetItem>, ScriptError> read_items(JSContextRef ctx, JSValueRef value)
{
    auto array = VELMORA_TRY(args::require_array(ctx, value));
    auto const count = VELMORA_TRY(args::array_length(ctx, array));
    std::vector<ActionSheetItem> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        JSValueRef exception = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, &exception);
        // Reading an element can run a script getter that throws, so the exception is checked
        // before the element is used.
        if (exception)
            return std::unexpected(script::error_from_exception(ctx, exception));
        auto object = VELMORA_TRY(args::require_object(ctx, element));
        auto id = VELMORA_TRY(args::required_string(ctx, object, "id", "id"));
        auto label = VELMORA_TRY(args::required_string(ctx, object, "label", "label"));
        items.push_back({ std::move(id), std::move(label) });
    }
    return items;
}

// One body serves three members. The kind is captured by value and used twice: before the view
// call it fixes the cancel button, and in the answer it picks the shape of the resolved value.
script::NativeFunction modal_member(ModalKind kind)
{
    return [kind](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto options = VELMORA_TRY(read_modal_options(call.ctx, call.arg(0)));
        // The option is read (and refused when it is not a boolean) even where it is replaced.
        if (kind == ModalKind::Alert)
            options.show_cancel = false;
        else if (kind == ModalKind::Confirm)
            options.show_cancel = true;
        // Options are read before the promise exists, so a bad option is returned as the call's
        // own error. Every failure after this line rejects the promise instead.
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        if (!is_open(**app)) {
            pending.settler->reject(i18n::js_service_unavailable_error("NyApp is closed; modal suppressed"));
            return pending.promise;
        }
        // The answer can come after this function has returned and on any thread, so the callback
        // holds a shared pointer to the settler and captures no script context or value.
        call_page_dialog<ViewModalResult>(*app, "ui.showModal", modal_params(options), "WebView modal failed: ",
            [kind, settler = pending.settler](std::expected<ViewModalResult, ScriptError> answer) {
                if (!answer)
                    return settler->reject(std::move(answer).error());
                // With an answer of confirm = false, alert still resolves to undefined, confirm
                // resolves to false and showModal resolves to {"status": "canceled"}.
                switch (kind) {
                case ModalKind::Alert:
                    return settler->resolve_undefined();
                case ModalKind::Confirm:
                    return settler->resolve_json(answer->confirm);
                case ModalKind::Modal:
                    break;
                }
                settler->resolve_json(json::Value { { "status", answer->confirm ? "ok" : "canceled" } });
            });
        return pending.promise;
    };
}

std::expected<JSValueRef, ScriptError> show_action_sheet_call(script::CallArgs const& call)
{
    auto options = VELMORA_TRY(read_action_sheet_options(call.ctx, call.arg(0)));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    // A reference is enough here because the callback below captures by copy, which copies the
    // shared pointer itself and keeps the settler alive after `pending` is gone.
    auto const& settler = pending.settler;
    // An empty list passes this check, having no entry to refuse. It is rejected further down, so
    // in a closed app an empty list gives the closed-app error, while a duplicate id gives the
    // parameter error.
    if (!action_items_valid(options.items)) {
        settler->reject(i18n::js_invalid_parameter_error("Action items need unique non-empty ids and non-empty labels"));
        return pending.promise;
    }
    auto app = calling_app(call);
    if (!app) {
        settler->reject(std::move(app).error());
        return pending.promise;
    }
    if (!is_open(**app)) {
        settler->reject(i18n::js_service_unavailable_error("NyApp is closed; actionSheet suppressed"));
        return pending.promise;
    }
    if (options.items.empty()) {
        settler->reject(i18n::js_invalid_parameter_error("items cannot be empty"));
        return pending.promise;
    }
    // The page is sent the labels only; the chosen position is mapped back to the id here.
    std::vector<std::string> ids;
    for (auto const& item : options.items)
        ids.push_back(item.id);
    call_page_dialog<ViewActionSheetResult>(*app, "ui.showActionSheet", action_sheet_params(options),
        "WebView action sheet failed: ",
        [ids = std::move(ids), settler](std::expected<ViewActionSheetResult, ScriptError> answer) {
            if (!answer)
                return settler->reject(std::move(answer).error());
            // The result has two layers: the outer one tells an invalid answer, the inner one a
            // cancellation. The inner test asks for presence, not value, so position 0 is a real
            // choice. With ids "a" and "b", tapIndex 0 resolves with id "a", -1 resolves as
            // canceled and 2 rejects.
            auto position = chosen_position(answer->tap_index, ids.size());
            if (!position)
                return settler->reject(std::move(position).error());
            if (!*position)
                return settler->resolve_json(json::Value { { "status", "canceled" } });
            settler->resolve_json(json::Value { { "status", "ok" }, { "id", ids[**position] } });
        });
    return pending.promise;
}

}

// Any status other than Opened counts as closed.
bool is_open(nyapp::NyApp& app) { return app.session().status() == nyapp::NyAppSessionStatus::Opened; }

// Absent keys stay empty here and get their defaults in modal_params, which leaves alert and
// confirm free to overwrite show_cancel in between.
std::expected<ModalOptions, ScriptError> read_modal_options(JSContextRef ctx, JSValueRef argument)
{
    auto object = VELMORA_TRY(args::require_object(ctx, argument));
    ModalOptions options;
    options.title = VELMORA_TRY(args::optional_string(ctx, object, "title", "title"));
    options.content = VELMORA_TRY(args::optional_string(ctx, object, "content", "content"));
    options.show_cancel = VELMORA_TRY(args::optional_bool(ctx, object, "showCancel", "show_cancel"));
    options.cancel_text = VELMORA_TRY(args::optional_string(ctx, object, "cancelText", "cancel_text"));
    options.cancel_color = VELMORA_TRY(args::optional_string(ctx, object, "cancelColor", "cancel_color"));
    options.confirm_text = VELMORA_TRY(args::optional_string(ctx, object, "confirmText", "confirm_text"));
    options.confirm_color = VELMORA_TRY(args::optional_string(ctx, object, "confirmColor", "confirm_color"));
    return options;
}

json::Value modal_params(ModalOptions const& options)
{
    // Colours have no default on this side, so the page receives null for a missing one, whereas
    // texts are always sent as strings.
    auto text_or_null = [](std::optional<std::string> const& text) { return text ? json::Value(*text) : json::Value(); };
    json::Value params = json::Value::object();
    params["title"] = options.title.value_or("");
    params["content"] = options.content.value_or("");
    // The default matters to showModal alone, since alert and confirm have set the flag by now.
    params["showCancel"] = options.show_cancel.value_or(true);
    // The fallback replaces an absent text only; an empty string from the script is sent as it is.
    params["cancelText"] = options.cancel_text.value_or(i18n::t(i18n::I18nKey::CommonCancel));
    params["cancelColor"] = text_or_null(options.cancel_color);
    params["confirmText"] = options.confirm_text.value_or(i18n::t(i18n::I18nKey::CommonConfirm));
    params["confirmColor"] = text_or_null(options.confirm_color);
    return params;
}

json::Result decode(json::Value const& value, ViewModalResult& out)
{
    json::RecordReader record(value, "struct ViewModalResult");
    record.required("confirm", out.confirm);
    return record.finish();
}

std::expected<ActionSheetOptions, ScriptError> read_action_sheet_options(JSContextRef ctx, JSValueRef argument)
{
    auto object = VELMORA_TRY(args::require_object(ctx, argument));
    // Present is enough here: an undefined or null list fails as a list.
    VELMORA_TRY_VOID(args::require_key(ctx, object, "items", "items"));
    auto value = VELMORA_TRY(script::get_property(ctx, object, "items"));
    // The result is tested by hand because its error must be wrapped by items_error, which a plain
    // early return would skip.
    auto items = read_items(ctx, value);
    if (!items)
        return std::unexpected(items_error(items.error()));
    auto color = VELMORA_TRY(args::optional_string(ctx, object, "itemColor", "item_color"));
    return ActionSheetOptions { std::move(*items), std::move(color) };
}

bool action_items_valid(std::vector<ActionSheetItem> const& items)
{
    std::set<std::string> seen;
    // Insertion reports false for an id already seen, so "a", "b", "a" fails at the third entry.
    // Ids are compared exactly, and labels may repeat.
    for (auto const& item : items)
        if (item.id.empty() || item.label.empty() || !seen.insert(item.id).second)
            return false;
    return true;
}

json::Value action_sheet_params(ActionSheetOptions const& options)
{
    json::Value labels = json::Value::array();
    // Labels go out in list order with none left out; the page's index is mapped back to an id by
    // that same position.
    for (auto const& item : options.items)
        labels.push_back(item.label);
    json::Value params = json::Value::object();
    params["itemList"] = std::move(labels);
    params["cancelText"] = i18n::t(i18n::I18nKey::CommonCancel);
    params["itemColor"] = options.item_color.value_or(std::string(DEFAULT_ITEM_COLOR));
    return params;
}

json::Result decode(json::Value const& value, ViewActionSheetResult& out)
{
    // Only the shape is checked here. The range of the index is left to chosen_position, which
    // knows the number of items.
    json::RecordReader record(value, "struct ViewActionSheetResult");
    record.required("tapIndex", out.tap_index);
    return record.finish();
}

std::expected<std::optional<std::size_t>, ScriptError> chosen_position(std::int64_t tap_index, std::size_t count)
{
    if (tap_index == -1)
        return std::nullopt;
    if (tap_index < -1)
        return std::unexpected(i18n::js_internal_error(
            fmt::format("ActionSheet callback invalid payload: tapIndex {} is not a cancellation or item index", tap_index)));
    // Negative values have returned by now, so the cast cannot turn one into a huge index. With a
    // count of 3, index 2 is returned and index 3 is an error.
    if (static_cast<std::uint64_t>(tap_index) >= count)
        return std::unexpected(i18n::js_internal_error(fmt::format(
            "ActionSheet callback invalid payload: tapIndex {} is outside items length {}", tap_index, count)));
    return static_cast<std::size_t>(tap_index);
}

script::NativeFunction alert() { return modal_member(ModalKind::Alert); }
script::NativeFunction confirm() { return modal_member(ModalKind::Confirm); }
script::NativeFunction show_modal() { return modal_member(ModalKind::Modal); }
// No kind needs capturing here, so the plain function is returned.
script::NativeFunction show_action_sheet() { return show_action_sheet_call; }

}
