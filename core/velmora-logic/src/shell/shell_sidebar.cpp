// The Control app's sidebar actions: ny.shell.sidebarActions.replace, update and remove. The
// list lives in the shell state under a generation; each call reads a snapshot, prepares the
// next list, registers the handlers under event names that carry the next generation, commits
// only if the generation is still the one it read, and asks the shell host to show the list,
// putting the previous one back when the host refuses. Handlers of an older list can therefore
// never answer an activation of the current one.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "host/host_members.h"
#include "shell_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/script/engine/context.h>
#include <velmora/shell/runtime.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using script::ScriptError;
using shell::ShellError;
using shell::ShellSidebarAction;
// Errors travel as ScriptError throughout, so VELMORA_TRY can hand a failure from any helper
// straight up to sidebar_member.
template<typename T>
using Result = std::expected<T, ScriptError>;

using Handlers = std::map<std::string, std::shared_ptr<script::Protected>>;

// Generation 7 and id "sync" give "ny.shell.sidebarActions:7:sync". The id goes last, so a colon
// inside it cannot be mistaken for the end of the generation.
std::string sidebar_action_event(std::uint64_t generation, std::string_view id)
{
    return fmt::format("ny.shell.sidebarActions:{}:{}", generation, id);
}

// The event names are rebuilt from the ids, not stored, so generation must be the one these
// handlers were registered under; with another number the names would not match.
void unregister_all(script::Context& context, std::uint64_t generation, Handlers const& handlers)
{
    // At once: one name at a time would walk the app's whole handler list for each.
    std::unordered_set<std::string> names;
    for (auto const& [id, handler] : handlers)
        names.insert(sidebar_action_event(generation, id));
    nyapp::unregister_app_handlers(context, names);
}

ScriptError host_error(std::string_view kind, std::string message) { return i18n::plain_error(kind, std::move(message)); }

// Sorts shell errors by whose problem they are: a missing action, the shell's own state, or the
// caller's input. A kind that is not listed falls to the default and is reported as an invalid
// argument, so a new internal kind needs its own case.
ScriptError js_error(ShellError const& error)
{
    using Kind = ShellError::Kind;
    switch (error.kind()) {
    case Kind::ActionNotFound:
        return host_error(i18n::E_NOT_FOUND, error.to_string());
    case Kind::NotInitialized:
    case Kind::HostOperation:
    case Kind::StateChanged:
    case Kind::PinsChanged:
    case Kind::Io:
        return host_error(i18n::E_INTERNAL, error.to_string());
    default:
        return host_error(i18n::E_INVALID_ARG, error.to_string());
    }
}

// The handlers one context has in the shell, and the generation they answer to. When the
// context ends its actions leave the sidebar, unless another writer replaced them since.
class HandlerRegistry final : public script::ContextService {
public:
    // Keyed by action id. Holds the handlers of this context's last successful commit, and is the
    // source from which update and remove register them again.
    Handlers handlers;
    // Zero until the first successful commit, which stores the generation it read plus one.
    std::uint64_t generation = 0;

    void on_context_shutdown(script::Context&) override
    {
        // Both at their defaults means this context never committed a list. An empty map with a
        // nonzero generation goes on, as the context still wrote the current list.
        if (handlers.empty() && generation == 0)
            return;
        auto manager = shell::runtime::manager();
        if (!manager)
            return;
        auto current = (*manager)->snapshot().sidebar_actions;
        // If this context wrote generation 5 and another writer has since made it 6, the list is
        // no longer this context's to clear.
        if (current.generation != generation)
            return;
        // Clearing is itself a new generation, so a writer that still holds a snapshot of the old
        // one fails its commit.
        shell::SidebarActionCollection cleared { {}, generation + 1, true };
        if (!(*manager)->commit_sidebar_actions(generation, cleared))
            return;
        // The host refused the empty list, so the former one goes back under its own number, and
        // the host is asked again to show it. Results are dropped because a shutdown has no caller
        // to tell.
        if (!shell::runtime::apply_current_sidebar_actions()) {
            (void)(*manager)->commit_sidebar_actions(generation + 1, current);
            (void)shell::runtime::apply_current_sidebar_actions();
        }
    }
};

// Reached through the context, so update and remove find what an earlier call stored. Both users
// check the pointer before they use it.
std::shared_ptr<HandlerRegistry> handler_registry(script::Context& context)
{
    return context.ensure_service<HandlerRegistry>([] { return std::make_shared<HandlerRegistry>(); });
}

// Undefined and null both count as absent, and so does a property whose read fails.
bool has_property(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    auto value = script::get_property(ctx, object, key);
    return value && !JSValueIsUndefined(ctx, *value) && !JSValueIsNull(ctx, *value);
}

// Only enumerable properties are listed by JavaScriptCore, so a non-enumerable extra field passes
// unnoticed. The first unknown name ends the search and is the one reported.
Result<void> reject_unknown_keys(JSContextRef ctx, JSObjectRef object, std::initializer_list<std::string_view> allowed)
{
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    std::optional<std::string> unknown;
    for (std::size_t i = 0, n = JSPropertyNameArrayGetCount(names); i < n && !unknown; ++i) {
        auto key = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, i));
        if (std::ranges::find(allowed, std::string_view(key)) == allowed.end())
            unknown = std::move(key);
    }
    // The name array is owned here and must be released on both outcomes, which is why the loop
    // records the unknown key instead of returning from inside.
    JSPropertyNameArrayRelease(names);
    if (unknown)
        return std::unexpected(host_error(i18n::E_INVALID_ARG, fmt::format("unknown shell sidebar action field '{}'", *unknown)));
    return {};
}

// Returns the trimmed text, so "  Home " becomes "Home" and a string of blanks is refused. A
// missing property reads as undefined and gets the "must be a string" error.
Result<std::string> required_string(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    auto value = script::get_property(ctx, object, key);
    if (!value || !JSValueIsString(ctx, *value))
        return std::unexpected(host_error(i18n::E_INVALID_ARG, fmt::format("shell sidebar action {} must be a string", key)));
    auto text = VELMORA_TRY(script::to_string(ctx, *value));
    auto trimmed = std::string(base::trim(text));
    if (trimmed.empty())
        return std::unexpected(host_error(i18n::E_INVALID_ARG, fmt::format("shell sidebar action {} must not be empty", key)));
    return trimmed;
}

// Optional means the field may be absent, not blank: a label of " " still fails in
// required_string.
Result<std::optional<std::string>> optional_string(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    if (!has_property(ctx, object, key))
        return std::nullopt;
    return VELMORA_TRY(required_string(ctx, object, key));
}

// Unlike optional_string, blank text here means no value and is not an error. A number such as 3
// is refused, not converted.
Result<std::optional<std::string>> optional_value(JSContextRef ctx, JSObjectRef object)
{
    if (!has_property(ctx, object, "value"))
        return std::nullopt;
    auto value = VELMORA_TRY(script::get_property(ctx, object, "value"));
    if (!JSValueIsString(ctx, value))
        return std::unexpected(host_error(i18n::E_INVALID_ARG, "shell sidebar action value must be a string"));
    auto text = std::string(base::trim(VELMORA_TRY(script::to_string(ctx, value))));
    if (text.empty())
        return std::nullopt;
    return text;
}

// Takes real booleans only, so 0 or "false" is refused. The empty result keeps "not given" apart
// from false: parse_action turns it into false, while update passes it on as it is.
Result<std::optional<bool>> optional_disabled(JSContextRef ctx, JSObjectRef object)
{
    if (!has_property(ctx, object, "disabled"))
        return std::nullopt;
    auto value = VELMORA_TRY(script::get_property(ctx, object, "disabled"));
    if (!JSValueIsBoolean(ctx, value))
        return std::unexpected(host_error(i18n::E_INVALID_ARG, "shell sidebar action disabled must be a boolean"));
    return JSValueToBoolean(ctx, value);
}

// Keeps the function beside the action, not in it: the action goes into the shell's list, the
// function into the handler map.
struct ParsedAction {
    ShellSidebarAction action;
    std::shared_ptr<script::Protected> on_activate;
};

Result<ParsedAction> parse_action(JSContextRef ctx, JSValueRef element)
{
    auto object = VELMORA_TRY(args::require_object(ctx, element));
    // Checked ahead of the required fields, so a misspelt "onactivate" is named as unknown instead
    // of showing up as a missing function.
    VELMORA_TRY_VOID(reject_unknown_keys(ctx, object, { "id", "placement", "label", "icon", "value", "disabled", "onActivate" }));
    ShellSidebarAction action;
    action.id = VELMORA_TRY(required_string(ctx, object, "id"));
    auto placement = VELMORA_TRY(required_string(ctx, object, "placement"));
    if (placement == "header")
        action.placement = shell::SidebarPlacement::Header;
    else if (placement == "footer")
        action.placement = shell::SidebarPlacement::Footer;
    else
        return std::unexpected(host_error(i18n::E_INVALID_ARG, fmt::format("unknown shell sidebar action placement '{}'", placement)));
    action.label = VELMORA_TRY(required_string(ctx, object, "label"));
    action.icon = VELMORA_TRY(required_string(ctx, object, "icon"));
    action.value = VELMORA_TRY(optional_value(ctx, object));
    action.disabled = VELMORA_TRY(optional_disabled(ctx, object)).value_or(false);
    auto handler = VELMORA_TRY(script::get_property(ctx, object, "onActivate"));
    if (!script::is_callable(ctx, handler))
        return std::unexpected(host_error(i18n::E_INVALID_ARG, "shell sidebar action onActivate must be a function"));
    // The action is moved in here; only the returned, validated one may be used from this point.
    auto validated = shell::validate(std::move(action));
    if (!validated)
        return std::unexpected(js_error(validated.error()));
    return ParsedAction { std::move(*validated), std::make_shared<script::Protected>(ctx, handler) };
}

// Keeps the manager with the list read from it, so that commit writes to the same manager, which
// the shared pointer keeps alive until then.
struct Snapshot {
    std::shared_ptr<shell::ShellManager> manager;
    shell::SidebarActionCollection current;
};

// Must run before the next list is built, because commit compares against the generation captured
// here.
Result<Snapshot> take_snapshot()
{
    auto manager = shell::runtime::manager();
    if (!manager)
        return std::unexpected(js_error(manager.error()));
    return Snapshot { *manager, (*manager)->snapshot().sidebar_actions };
}

// Registers the handlers under the next generation, commits the list, has the host show it and
// moves the registry over; on any failure the shell and the registry stay as they were.
Result<void> commit(script::Context& context, Snapshot const& snapshot, std::vector<ShellSidebarAction> next, Handlers handlers)
{
    // If this is 4, handlers are registered under 5, the commit requires that 4 is still current,
    // and the new list carries 5. Handlers under 4 stay registered until the very end, so a
    // failure leaves the old list answered.
    auto const generation = snapshot.current.generation;
    // Looked up, not searched for each handler: a list of thousands would cost their square.
    std::unordered_set<std::string_view> listed;
    // The set holds views into the ids of next, so next must not change until the filter below has
    // run.
    for (auto const& action : next)
        listed.insert(action.id);
    // Drops handlers whose action is not in the new list, so none is registered for an action that
    // cannot be activated.
    std::erase_if(handlers, [&](auto const& entry) { return !listed.contains(entry.first); });
    Handlers registered;
    for (auto const& [id, handler] : handlers) {
        // Registered ahead of the commit, so the list never becomes current before its handlers
        // exist. If the third of five fails, registered holds the first two, and just those are
        // taken back.
        auto token = nyapp::register_app_handler(context, sidebar_action_event(generation + 1, id), handler->get());
        if (!token) {
            unregister_all(context, generation + 1, registered);
            return std::unexpected(std::move(token).error());
        }
        registered.emplace(id, handler);
    }
    shell::SidebarActionCollection collection { std::move(next), generation + 1, true };
    if (auto committed = snapshot.manager->commit_sidebar_actions(generation, std::move(collection)); !committed) {
        // The host has not been asked to show anything yet, so the new registrations are all there
        // is to undo.
        unregister_all(context, generation + 1, registered);
        return std::unexpected(js_error(committed.error()));
    }
    // The shell state already holds the new list here. On refusal the old collection is committed
    // back with its old generation, which matches the handlers the registry still has registered.
    if (auto applied = shell::runtime::apply_current_sidebar_actions(); !applied) {
        (void)snapshot.manager->commit_sidebar_actions(generation + 1, snapshot.current);
        (void)shell::runtime::apply_current_sidebar_actions();
        unregister_all(context, generation + 1, registered);
        return std::unexpected(js_error(applied.error()));
    }
    auto registry = handler_registry(context);
    if (registry) {
        // Must come before the registry is overwritten, as the old event names are built from its
        // old generation and ids. On a first commit the map is empty and no names are passed.
        unregister_all(context, registry->generation, registry->handlers);
        registry->generation = generation + 1;
        registry->handlers = std::move(handlers);
    }
    return {};
}

// Wraps the three actions alike: find the calling context, check the route, run the body, and turn
// the outcome into a promise. The work is finished by the time the promise is returned.
template<typename Body>
script::NativeFunction sidebar_member(LogicRoute route, Body body)
{
    return [route, body](script::CallArgs const& call) -> Result<JSValueRef> {
        // Called on the spot so that VELMORA_TRY returns into outcome; without the inner lambda, a
        // failure would leave the native function directly instead of becoming a rejected promise.
        auto outcome = [&]() -> Result<void> {
            auto* context = VELMORA_TRY(calling_context(call));
            // Comes before the body, so an app without the route has none of its arguments read.
            VELMORA_TRY(authorization::require(*context, route));
            return body(call, *context);
        }();
        if (!outcome)
            return rejected_promise(call.ctx, std::move(outcome).error());
        // The body has already taken effect here, so a failure to create the promise does not undo
        // the new list.
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        pending.settler->resolve_undefined();
        return pending.promise;
    };
}

// Returns a copy of the map, so callers may change it freely; the registry itself moves only when
// commit succeeds.
Handlers retained_handlers(script::Context& context)
{
    auto registry = handler_registry(context);
    return registry ? registry->handlers : Handlers {};
}

}

script::NativeFunction sidebar_actions_replace()
{
    return sidebar_member(LogicRoute::ShellSidebarActionsReplace, [](script::CallArgs const& call, script::Context& context) -> Result<void> {
        JSValueRef list = call.arg(0);
        if (!JSValueIsArray(call.ctx, list))
            return std::unexpected(args::conversion_error("actions", "expected an array"));
        auto array = JSValueToObject(call.ctx, list, nullptr);
        auto length = args::array_length(call.ctx, array);
        if (!length)
            return std::unexpected(args::conversion_error("actions", length.error().message));
        std::vector<ShellSidebarAction> actions;
        Handlers handlers;
        // The first bad element ends the call, and the shell has not been touched by then.
        for (std::uint32_t i = 0; i < *length; ++i) {
            auto element = JSObjectGetPropertyAtIndex(call.ctx, array, i, nullptr);
            auto parsed = VELMORA_TRY(parse_action(call.ctx, element));
            // For a repeated id the map keeps the last handler, while both actions go on to
            // validate_generation.
            handlers[parsed.action.id] = parsed.on_activate;
            actions.push_back(std::move(parsed.action));
        }
        // Taken after the elements are read, since reading properties can run script getters,
        // which might change the list themselves.
        auto snapshot = VELMORA_TRY(take_snapshot());
        auto validated = shell::validate_generation(std::move(actions));
        if (!validated)
            return std::unexpected(js_error(validated.error()));
        shell::warn_on_indistinguishable_icons(*validated);
        return commit(context, snapshot, std::move(*validated), std::move(handlers));
    });
}

script::NativeFunction sidebar_actions_update()
{
    return sidebar_member(LogicRoute::ShellSidebarActionsUpdate, [](script::CallArgs const& call, script::Context& context) -> Result<void> {
        auto id = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        if (!JSValueIsObject(call.ctx, call.arg(1)))
            return std::unexpected(host_error(i18n::E_INVALID_ARG, "ny.shell.sidebarActions.update patch must be an object"));
        auto patch = JSValueToObject(call.ctx, call.arg(1), nullptr);
        // The id, placement and onActivate cannot be patched; changing those takes a replace.
        VELMORA_TRY_VOID(reject_unknown_keys(call.ctx, patch, { "label", "icon", "value", "disabled" }));
        shell::ShellSidebarActionUpdate update;
        update.label = VELMORA_TRY(optional_string(call.ctx, patch, "label"));
        update.icon = VELMORA_TRY(optional_string(call.ctx, patch, "icon"));
        // Looks for the key itself, because has_property cannot tell { value: null } from {}. The
        // first assigns an empty result to update.value, the second leaves it untouched.
        JSStringRef value_key = JSStringCreateWithUTF8CString("value");
        bool has_value_key = JSObjectHasProperty(call.ctx, patch, value_key);
        JSStringRelease(value_key);
        if (has_value_key)
            update.value = VELMORA_TRY(optional_value(call.ctx, patch));
        update.disabled = VELMORA_TRY(optional_disabled(call.ctx, patch));
        auto handlers = retained_handlers(context);
        auto snapshot = VELMORA_TRY(take_snapshot());
        auto trimmed = std::string(base::trim(id));
        // Checked after the snapshot, so when there is no shell manager that error is reported
        // first.
        if (trimmed.empty())
            return std::unexpected(js_error(ShellError::empty_action_id()));
        if (update.empty())
            return std::unexpected(js_error(ShellError::empty_action_update(trimmed)));
        // Works on the snapshot's items, so the patch applies to exactly the list whose generation
        // commit checks.
        auto next = shell::apply_update(snapshot.current.items, trimmed, update);
        if (!next)
            return std::unexpected(js_error(next.error()));
        if (update.icon || update.value)
            shell::warn_on_indistinguishable_icons(*next);
        // Even a changed label registers all retained handlers anew, because their event names
        // carry the generation.
        return commit(context, snapshot, std::move(*next), std::move(handlers));
    });
}

script::NativeFunction sidebar_actions_remove()
{
    return sidebar_member(LogicRoute::ShellSidebarActionsRemove, [](script::CallArgs const& call, script::Context& context) -> Result<void> {
        auto id = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        auto trimmed = std::string(base::trim(id));
        auto handlers = retained_handlers(context);
        // Erased from the copy only, so if the remove fails later the registered handler keeps
        // working.
        handlers.erase(trimmed);
        auto snapshot = VELMORA_TRY(take_snapshot());
        if (trimmed.empty())
            return std::unexpected(js_error(ShellError::empty_action_id()));
        auto next = snapshot.current.items;
        // An id that matches nothing is an error and stops here, so the generation does not
        // advance for an unchanged list.
        if (std::erase_if(next, [&](ShellSidebarAction const& action) { return action.id == trimmed; }) == 0)
            return std::unexpected(js_error(ShellError::action_not_found(trimmed)));
        // Removing the last action passes an empty list: no handlers are registered, but the
        // generation still advances and the host is asked to show it.
        return commit(context, snapshot, std::move(next), std::move(handlers));
    });
}

}
