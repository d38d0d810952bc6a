#pragma once

// The members of the page user interface: in-app routing, toasts, modal dialogs and action
// sheets, and what they share.

#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/pages/view_call.h>
#include <velmora/script/engine/engine.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::script {
class Context;
}

namespace velmora::logic::ui {

// The routing members.
script::NativeFunction navigate_to();
script::NativeFunction redirect_to();
script::NativeFunction switch_tab();
script::NativeFunction re_launch();
script::NativeFunction navigate_back();
// Opening and leaving other mini-apps.
script::NativeFunction navigate_to_app();
script::NativeFunction navigate_back_app();
// The toast members.
script::NativeFunction show_toast();
script::NativeFunction hide_toast();
// The dialog members.
script::NativeFunction alert();
script::NativeFunction confirm();
script::NativeFunction show_modal();
script::NativeFunction show_action_sheet();
// The more-actions member, and the registry of its handlers that the installer gives every
// logic context before installing the member.
script::NativeFunction set_more_actions();
void install_more_actions_registry(script::Context& context);
// One entry of ny.setMoreActions, checked: the trimmed label and icon and the onClick function.
struct MoreActionItem {
    std::string label;
    std::string icon;
    JSValueRef on_click;
};
std::expected<MoreActionItem, script::ScriptError> read_more_action(JSContextRef ctx, JSObjectRef item);
// "ny://..." or a relative path without "..", a root or a URL scheme.
bool is_local_icon_path(std::string_view icon);
// The app event of the entry at `index` of the menu of `generation`: "ny.moreActions:{g}:{i}".
std::string more_action_event_name(std::uint64_t generation, std::size_t index);
// The "ui.showToast" parameters of ny.showToast's options, in the order the page reads them.
std::expected<json::Value, script::ScriptError> read_toast_options(JSContextRef ctx, JSValueRef argument);

// Whether the app's session is open: the dialogs of a closed app are suppressed.
bool is_open(nyapp::NyApp& app);

// A dialog view call on the app's current page, its answer read as T. A failure of the call or
// of the reading is an internal error whose detail is `prefix` and the failure's text. `done`
// may run on any thread.
template<class T>
void call_page_dialog(std::shared_ptr<nyapp::NyApp> const& app, std::string method, json::Value const& params,
    std::string prefix, std::move_only_function<void(std::expected<T, script::ScriptError>)> done)
{
    nyapp::pages::call_current_page_view(app, method, params.dump(),
        [method, prefix = std::move(prefix), done = std::move(done)](std::expected<std::string, nyapp::NyAppError> answer) mutable {
            auto decoded = answer ? nyapp::pages::decode_view_call_result<T>(method, *answer)
                                  : std::expected<T, nyapp::NyAppError>(std::unexpected(std::move(answer).error()));
            if (decoded)
                done(std::move(*decoded));
            else
                done(std::unexpected(i18n::js_internal_error(prefix + decoded.error().to_string())));
        });
}

}
