// The more-actions menu: ny.setMoreActions fills the app's "more" menu. The entries (label and
// icon) live in the app's state, where the user interface reads them when it shows the menu;
// each entry's onClick is the handler of an app event named for the menu's generation and the
// entry's position, so a choice made from a menu since replaced finds no current entry.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "ui_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>

namespace velmora::logic::ui {

namespace {

using script::ScriptError;

constexpr std::size_t MAX_MORE_ACTIONS = 7;

// Shared by every app of the process, so two menus never share a generation; never 0.
std::atomic<std::uint64_t> g_next_generation { 1 };

std::uint64_t take_generation()
{
    auto generation = g_next_generation.fetch_add(1);
    return generation == 0 ? g_next_generation.fetch_add(1) : generation;
}

ScriptError invalid(std::string message) { return i18n::plain_error(i18n::E_INVALID_ARG, std::move(message)); }

// The handlers one logic context registered for its app's menu. When the context goes, a menu
// whose handlers went with it is emptied and moved to a new generation, so a choice made from
// it is refused.
struct MoreActionHandlerRegistry final : script::ContextService {
    std::mutex mutex;
    std::string app_id;
    std::uint64_t generation = 0;
    std::size_t count = 0;

    void on_context_shutdown(script::Context&) override
    {
        std::lock_guard lock(mutex);
        if (generation == 0 || app_id.empty())
            return;
        auto manager = nyapp::registry_manager();
        auto app = manager ? manager->live(app_id) : nullptr;
        if (!app)
            return;
        auto guard = app->lock_state();
        auto& menu = guard.state.more_actions;
        // A newer context's menu stays.
        if (menu.generation != generation)
            return;
        if (menu.generation < std::numeric_limits<std::uint64_t>::max())
            ++menu.generation;
        menu.items.clear();
    }
};

bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F
            && static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

// An own string member, trimmed, neither empty nor holding control characters.
std::expected<std::string, ScriptError> item_text(JSContextRef ctx, JSObjectRef item, std::string_view key)
{
    auto value = VELMORA_TRY(script::get_property(ctx, item, key));
    if (!JSValueIsString(ctx, value))
        return std::unexpected(invalid(fmt::format("More action {} must be a string", key)));
    auto text = VELMORA_TRY(script::to_string(ctx, value));
    auto trimmed = std::string(base::trim(text));
    if (trimmed.empty())
        return std::unexpected(invalid(fmt::format("More action {} must not be empty", key)));
    if (has_control_character(trimmed))
        return std::unexpected(invalid(fmt::format("More action {} must not contain control characters", key)));
    return trimmed;
}

bool has_url_scheme(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c == ':')
            return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

}

bool is_local_icon_path(std::string_view icon)
{
    if (icon.starts_with("ny://"))
        return true;
    if (icon.starts_with("/") || has_url_scheme(icon))
        return false;
    for (auto const& part : std::filesystem::path(icon))
        if (part == "..")
            return false;
    return true;
}

std::expected<MoreActionItem, ScriptError> read_more_action(JSContextRef ctx, JSObjectRef item)
{
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, item);
    std::optional<std::string> unknown;
    for (std::size_t i = 0; i < JSPropertyNameArrayGetCount(names) && !unknown; ++i) {
        auto name = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, i));
        if (name != "icon" && name != "label" && name != "onClick")
            unknown = name;
    }
    JSPropertyNameArrayRelease(names);
    if (unknown)
        return std::unexpected(invalid(fmt::format("unknown More action field '{}'", *unknown)));
    auto icon = VELMORA_TRY(item_text(ctx, item, "icon"));
    if (!is_local_icon_path(icon))
        return std::unexpected(invalid(fmt::format("More action icon '{}' must be an nyapp-accessible local resource path", icon)));
    auto label = VELMORA_TRY(item_text(ctx, item, "label"));
    auto on_click = VELMORA_TRY(script::get_property(ctx, item, "onClick"));
    if (!script::is_callable(ctx, on_click))
        return std::unexpected(invalid("More action onClick must be a function"));
    return MoreActionItem { std::move(label), std::move(icon), on_click };
}

std::string more_action_event_name(std::uint64_t generation, std::size_t index)
{
    return fmt::format("ny.moreActions:{}:{}", generation, index);
}

void install_more_actions_registry(script::Context& context)
{
    if (!context.service<MoreActionHandlerRegistry>())
        context.set_service(std::make_shared<MoreActionHandlerRegistry>());
}

script::NativeFunction set_more_actions()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        JSContextRef ctx = call.ctx;
        auto array = VELMORA_TRY(args::require_array(ctx, call.arg(0)));
        auto const too_many = [] { return std::unexpected(invalid(fmt::format("setMoreActions accepts at most {} items", MAX_MORE_ACTIONS))); };
        auto const count = args::array_length(ctx, array);
        if (!count)
            return too_many();
        // Elements and handlers that getters make new are kept in script arrays, where the
        // collector sees them, until they are registered.
        script::ArrayBuilder objects(ctx);
        for (std::uint32_t i = 0; i < *count; ++i) {
            JSValueRef exception = nullptr;
            JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, i, &exception);
            if (exception)
                return std::unexpected(script::error_from_exception(ctx, exception));
            objects.push(VELMORA_TRY(args::require_object(ctx, element)));
        }
        if (objects.size() > MAX_MORE_ACTIONS)
            return too_many();
        auto app = VELMORA_TRY(calling_app(call));
        auto registry = call.context ? call.context->service<MoreActionHandlerRegistry>() : nullptr;
        // A context that is shutting down keeps no handlers: none would be unregistered.
        if (!registry)
            return std::unexpected(ScriptError::context_closed());

        std::vector<nyapp::NyAppMoreAction> entries;
        script::ArrayBuilder on_clicks(ctx);
        for (std::uint32_t i = 0; i < objects.size(); ++i) {
            auto item = VELMORA_TRY(read_more_action(ctx, JSValueToObject(ctx, objects.at(i), nullptr)));
            // An icon that does not resolve to a file leaves the entry without one.
            std::string icon_path;
            if (auto resolved = app->resolve_accessible_path(item.icon)) {
                std::error_code ec;
                if (std::filesystem::exists(*resolved, ec))
                    icon_path = resolved->string();
            }
            entries.push_back({ std::move(item.label), std::move(icon_path) });
            on_clicks.push(item.on_click);
        }

        auto const generation = take_generation();
        for (std::uint32_t i = 0; i < on_clicks.size(); ++i) {
            auto registered = nyapp::register_app_handler(*call.context, more_action_event_name(generation, i), on_clicks.at(i));
            if (!registered) {
                for (std::size_t j = 0; j < i; ++j)
                    nyapp::unregister_app_handler(*call.context, more_action_event_name(generation, j));
                return std::unexpected(std::move(registered).error());
            }
        }
        {
            auto guard = app->lock_state();
            guard.state.more_actions = { generation, std::move(entries) };
        }
        std::lock_guard lock(registry->mutex);
        for (std::size_t i = 0; i < registry->count; ++i)
            nyapp::unregister_app_handler(*call.context, more_action_event_name(registry->generation, i));
        registry->app_id = app->appid();
        registry->generation = generation;
        registry->count = on_clicks.size();
        return JSValueMakeUndefined(ctx);
    };
}

}
