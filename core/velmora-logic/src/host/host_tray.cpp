// The status-bar item of `ny.tray`, which only the Control app customises. The user interface
// draws the item; this side hands it the icon, title, menu and visibility, and wires the script's
// handlers to the app events the user interface raises for a click on the item or on a menu
// entry. Every call answers at once or throws.

#include "call/arguments.h"
#include "host_members.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// Registration and removal must use the same name, so both take it from here.
constexpr std::string_view CLICK_EVENT = "ny.tray.click";

// The length of the last menu each app set, by app id. It counts positions, not handlers:
// separators and entries without a click handler are included, since a position is what names a
// menu event.
struct MenuCounts {
    std::mutex mutex;
    std::map<std::string, std::size_t> counts;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
MenuCounts& menu_counts()
{
    static MenuCounts shared;
    return shared;
}

// Live click handlers of every context: the item reports its clicks while there is one.
std::atomic<std::uint64_t>& click_handlers()
{
    static std::atomic<std::uint64_t> count { 0 };
    return count;
}

// The click registrations of one context that its script has not removed. They end with the
// context (its handlers go with it), so its shutdown gives them back: left counted, one app that
// once asked for clicks would keep the item's own menu from opening for as long as the process
// runs.
class TrayClickRegistrations final : public script::ContextService {
public:
    // The callbacks are fetched through the function when needed, not held by reference, because
    // shutdown may come long after the registration.
    explicit TrayClickRegistrations(std::function<platform::UiCallbacks&()> ui)
        : m_ui(std::move(ui))
    {
    }

    void added() { m_live.fetch_add(1); }
    // False when the registration was already given back with the context.
    bool removed()
    {
        // Lowers the count without passing zero. A failed exchange reloads `live` and the test
        // runs again. From 2 it stores 1 and, `live` still being 2, answers true; from 0 it stores
        // nothing and answers false.
        auto live = m_live.load();
        while (live > 0 && !m_live.compare_exchange_weak(live, live - 1)) { }
        return live > 0;
    }

    void on_context_shutdown(script::Context&) override
    {
        // Taking the whole count in one exchange makes a later removed() answer false, so the same
        // registrations are not subtracted twice from the total.
        auto const live = m_live.exchange(0);
        // The subtraction returns the total before it, so equality means no other context has
        // handlers left. With a total of 3 and 2 here, 3 differs from 2 and clicks stay
        // intercepted; with a total of 2 they are released. The test for zero comes first, since
        // an idle context would otherwise match 0 with 0.
        if (live > 0 && click_handlers().fetch_sub(live) == live && m_ui)
            (void)m_ui().set_tray_click_intercept(false);
    }

private:
    std::function<platform::UiCallbacks&()> m_ui;
    std::atomic<std::uint64_t> m_live { 0 };
};

// The index is the position in the script's array, so the third entry, separator or not, raises
// "ny.tray.menu:2".
std::string menu_event(std::size_t index) { return fmt::format("ny.tray.menu:{}", index); }

// The user interface answers only true or false; the text given here is the detail the script
// gets.
Result<void> answered(bool done, std::string_view failure)
{
    if (!done)
        return std::unexpected(i18n::host_error_from_platform_error(platform::PlatformError::platform(std::string(failure))));
    return {};
}

// Anything but a real boolean yields the fallback: a missing field, the number 1, or a getter that
// fails.
bool boolean_or(JSContextRef ctx, JSObjectRef item, std::string_view key, bool fallback)
{
    auto value = script::get_property(ctx, item, key);
    return value && JSValueIsBoolean(ctx, *value) ? JSValueToBoolean(ctx, *value) : fallback;
}

}

script::NativeFunction tray_set_icon()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        if (!JSValueIsString(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("icon must be a string"));
        auto icon = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TraySetIcon));
        VELMORA_TRY_VOID(answered(host->ui().set_tray_icon(icon), "Failed to set tray icon"));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction tray_set_title()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // Clearing the title takes an explicit null or undefined, which leaves the string empty; a
        // call with no argument at all is refused as a mistake.
        if (call.args.empty())
            return std::unexpected(ScriptError::type_error("1 argument required, but 0 found"));
        std::string title;
        JSValueRef value = call.arg(0);
        if (JSValueIsString(call.ctx, value))
            title = VELMORA_TRY(script::to_string(call.ctx, value));
        else if (!JSValueIsUndefined(call.ctx, value) && !JSValueIsNull(call.ctx, value))
            return std::unexpected(ScriptError::type_error("title must be a string, null or undefined"));
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TraySetTitle));
        VELMORA_TRY_VOID(answered(host->ui().set_tray_title(title), "Failed to set tray title"));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction tray_set_menu()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        JSValueRef argument = call.arg(0);
        if (!JSValueIsArray(call.ctx, argument))
            return std::unexpected(ScriptError::type_error("items must be an array of objects"));
        JSObjectRef array = JSValueToObject(call.ctx, argument, nullptr);
        auto length = args::array_length(call.ctx, array);
        if (!length)
            return std::unexpected(args::conversion_error("items", length.error().message));
        // A getter may answer a new object for an element: the items are kept in a script
        // array, where the collector sees them.
        script::ArrayBuilder items(call.ctx);
        // All elements are checked before anything is changed, so one that is not an object leaves
        // the previous menu and its handlers as they were.
        for (std::uint32_t index = 0; index < *length; ++index) {
            JSValueRef item = JSObjectGetPropertyAtIndex(call.ctx, array, index, nullptr);
            if (!JSValueIsObject(call.ctx, item))
                return std::unexpected(ScriptError::type_error("items must be an array of objects"));
            items.push(item);
        }
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TraySetMenu));
        auto& context = *call.context;
        auto const& app_id = logic_app(context)->app_id;

        std::size_t previous = 0;
        {
            // The lock covers only the map access. The loop further down reads properties whose
            // getters may run script and call back into this member, and a std::mutex must not be
            // locked again by the thread holding it.
            std::lock_guard lock(menu_counts().mutex);
            if (auto found = menu_counts().counts.find(app_id); found != menu_counts().counts.end())
                previous = found->second;
        }
        // Goes by the old length, not the new one. When 5 entries are replaced by 3, the handlers
        // at positions 3 and 4 go as well.
        for (std::size_t index = 0; index < previous; ++index)
            nyapp::unregister_app_handler(context, menu_event(index));

        std::vector<platform::TrayMenuItem> menu;
        for (std::uint32_t index = 0; index < items.size(); ++index) {
            JSObjectRef item = JSValueToObject(call.ctx, items.at(index), nullptr);
            // A separator's other fields are not read, but it still uses up its index, which keeps
            // event names in step with menu positions.
            if (boolean_or(call.ctx, item, "separator", false)) {
                menu.push_back({ .separator = true });
                continue;
            }
            auto label = script::get_property(call.ctx, item, "label");
            std::string text;
            if (label && JSValueIsString(call.ctx, *label))
                text = VELMORA_TRY(script::to_string(call.ctx, *label));
            menu.push_back({ .label = std::move(text),
                .enabled = boolean_or(call.ctx, item, "enabled", true),
                .checked = boolean_or(call.ctx, item, "checked", false) });
            // An entry without a callable handler is still shown; clicking it simply reaches no
            // function.
            auto on_click = script::get_property(call.ctx, item, "onClick");
            if (on_click && script::is_callable(call.ctx, *on_click))
                VELMORA_TRY(nyapp::register_app_handler(context, menu_event(index), *on_click));
        }
        {
            std::lock_guard lock(menu_counts().mutex);
            // Recorded before the user interface is asked, so if it refuses the menu, the next
            // call still removes the handlers registered above.
            menu_counts().counts[app_id] = items.size();
        }
        VELMORA_TRY_VOID(answered(host->ui().set_tray_menu(menu), "Failed to set tray menu"));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction tray_on_click()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        if (!script::is_callable(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("handler must be a function"));
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TrayOnClick));
        auto& context = *call.context;
        // Copied because the unsubscribe function uses it after this call has ended.
        auto ui = host->ui;
        auto registrations = context.ensure_service<TrayClickRegistrations>([&] { return std::make_shared<TrayClickRegistrations>(ui); });
        if (!registrations)
            return std::unexpected(ScriptError::context_closed());
        // Registered before anything is counted, so a failure here leaves both counts untouched.
        auto token = VELMORA_TRY(nyapp::register_app_handler(context, std::string(CLICK_EVENT), call.arg(0)));
        registrations->added();
        // Only the step from 0 to 1 turns interception on. The answer is ignored, so a refusal
        // does not undo the registration.
        if (click_handlers().fetch_add(1) == 0)
            (void)ui().set_tray_click_intercept(true);
        auto unsub = std::make_shared<nyapp::AppHandlerUnsub>(nyapp::app_handler_unsub(context, std::string(CLICK_EVENT), token));
        auto removed = std::make_shared<std::atomic<bool>>(false);
        // Weak, so that an unsubscribe function the script still holds does not keep the context's
        // service alive.
        std::weak_ptr<TrayClickRegistrations> weak_registrations = registrations;
        return script::make_function(call.ctx, "unsubscribe", 0,
            [unsub, removed, ui, weak_registrations](script::CallArgs const& inner) -> Result<JSValueRef> {
            auto registrations = weak_registrations.lock();
            // The order matters: the flag stops a second call, and removed() stops a call whose
            // registration was already given back at shutdown. Either would otherwise lower the
            // total twice.
            if (!removed->exchange(true) && registrations && registrations->removed()) {
                unsub->unsubscribe();
                // With two handlers, the first removal sees 2 and leaves interception on; the
                // second sees 1 and turns it off.
                if (click_handlers().fetch_sub(1) == 1)
                    (void)ui().set_tray_click_intercept(false);
            }
            return JSValueMakeUndefined(inner.ctx);
        });
    };
}

script::NativeFunction tray_show()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TrayShow));
        VELMORA_TRY_VOID(answered(host->ui().set_tray_visible(true), "Failed to set tray visibility"));
        return JSValueMakeUndefined(call.ctx);
    };
}

// Changes visibility only; the menu and click handlers stay registered, so tray_show need not set
// them again.
script::NativeFunction tray_hide()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto const* host = VELMORA_TRY(admitted(call, LogicRoute::TrayHide));
        VELMORA_TRY_VOID(answered(host->ui().set_tray_visible(false), "Failed to set tray visibility"));
        return JSValueMakeUndefined(call.ctx);
    };
}

}
