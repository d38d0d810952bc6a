#pragma once

// Modal dialogs and action sheets: the options a script gives, the parameters the page is sent
// and the page's answers. The members themselves are in ui_members.h.

#include <velmora/json/decode.h>
#include <velmora/json/value.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmora::logic::ui {

// The options of ny.alert, ny.confirm and ny.showModal, every key optional.
struct ModalOptions {
    std::optional<std::string> title;
    std::optional<std::string> content;
    std::optional<bool> show_cancel;
    std::optional<std::string> cancel_text;
    std::optional<std::string> cancel_color;
    std::optional<std::string> confirm_text;
    std::optional<std::string> confirm_color;
};
std::expected<ModalOptions, script::ScriptError> read_modal_options(JSContextRef ctx, JSValueRef argument);
// The seven "ui.showModal" parameters in the order the page reads them; absent button texts are
// the display language's.
json::Value modal_params(ModalOptions const& options);

// The page's answer to "ui.showModal": {confirm: bool}, or [bool].
struct ViewModalResult {
    bool confirm = false;
};
json::Result decode(json::Value const& value, ViewModalResult& out);

struct ActionSheetItem {
    std::string id;
    std::string label;
};
struct ActionSheetOptions {
    std::vector<ActionSheetItem> items;
    std::optional<std::string> item_color;
};
std::expected<ActionSheetOptions, script::ScriptError> read_action_sheet_options(JSContextRef ctx, JSValueRef argument);
// Every id and label non-empty, no id twice.
bool action_items_valid(std::vector<ActionSheetItem> const& items);
// The three "ui.showActionSheet" parameters: the labels, the display language's cancel text and
// the item colour ("#007AFF" when none).
json::Value action_sheet_params(ActionSheetOptions const& options);

// The page's answer to "ui.showActionSheet": {tapIndex: integer}, or [integer].
struct ViewActionSheetResult {
    std::int64_t tap_index = 0;
};
json::Result decode(json::Value const& value, ViewActionSheetResult& out);
// The position chosen (none for a cancellation), or the internal error for an answer that is
// neither a cancellation nor a position among `count` items.
std::expected<std::optional<std::size_t>, script::ScriptError> chosen_position(std::int64_t tap_index, std::size_t count);

}
