// Web content from a mini-app's logic: the rule for which addresses it may show or hand off,
// ny.openExternal (the desktop's handler for the address) and ny.surface.openUrl (an in-app
// browser tab, which this host hands to the desktop's default browser while no browser is
// linked, or the window's aside).

#include "call/calling_app.h"
#include "surface_internal.h"
#include "surface_request.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/url.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/platform/app_runtime.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::logic::surface_api {

namespace {

// "%" and two hexadecimal digits stand for their byte; any other "%" is the character itself,
// as in a file named "100%.txt". Nothing when the bytes decoded are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text)
{
    // Gives 0 to 15 for a hexadecimal digit in either case and -1 for anything else, which is how
    // the loop tells an escape from a plain percent sign.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound on `i + 2` makes sure both digits exist before either is read, and `low` is
        // looked up only when `high` was a digit. In "a%20b" the "%" at index 1 gives high 2 and
        // low 0, so byte 32 is written and both digits are skipped; in "100%.txt" the "." gives -1
        // and the "%" is copied as it stands.
        int const high = text[i] == '%' && i + 2 < text.size() ? hex(text[i + 1]) : -1;
        int const low = high < 0 ? -1 : hex(text[i + 2]);
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // The whole result is checked at once, not byte by byte, because one character may be spread
    // over several escapes: "%C3%A9" decodes to two bytes that are valid only together.
    if (!base::is_valid_utf8(out))
        return std::nullopt;
    return out;
}

// Used where policy turns an address down: a remote file authority, a path or domain the app may
// not reach, or a scheme not allowed for hand-off. Malformed addresses go through
// invalid_surface_target instead.
script::ScriptError denied(std::string message) { return surface_error(SurfaceErrorCode::Denied, std::move(message)); }

// Expects text already trimmed that begins with "file:" in any letter case, as validate_url_target
// has checked. The path is cut out, decoded and put to the policy, but what is returned is the
// address as the app spelled it, escapes included.
Result<std::string> validate_file_url(std::string const& trimmed, UrlPolicy const& policy)
{
    // Five characters are "file:"; the caller's prefix test makes this cut valid.
    auto rest = std::string_view(trimmed).substr(5);
    if (!rest.starts_with("//"))
        return std::unexpected(invalid_surface_target("file URL must use file://"));
    rest.remove_prefix(2);
    std::string_view path;
    if (rest.starts_with('/')) {
        path = rest;
    } else {
        auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::unexpected(invalid_surface_target("file URL must contain an absolute path"));
        auto authority = rest.substr(0, slash);
        if (!authority.empty() && base::to_ascii_lower(authority) != "localhost")
            return std::unexpected(denied("remote file URL authorities are not allowed"));
        path = rest.substr(slash);
    }
    // This looks at the path before decoding, so a raw "?" or "#" is refused while a file name
    // that carries one as "%3F" or "%23" still passes and is decoded below.
    if (path.find_first_of("?#") != std::string_view::npos)
        return std::unexpected(invalid_surface_target("file URL query and fragment components are not supported"));
    auto decoded = percent_decode(path);
    if (!decoded)
        return std::unexpected(invalid_surface_target("file URL contains invalid percent encoding"));
    if (decoded->empty() || !decoded->starts_with('/'))
        return std::unexpected(invalid_surface_target("file URL path must be absolute"));
    // The policy is asked about the decoded path, the name the file has on disk: "/a%20b" is
    // checked as "/a b". A policy that has no path check refuses every file address.
    if (!policy.path_accessible || !policy.path_accessible(*decoded))
        return std::unexpected(denied("file URL is outside this nyapp's host-authorized paths"));
    return trimmed;
}

}

// The one rule for content an app may show, used by open_url and, for https, by external_target.
// An https address needs an allowed host and a file address an accessible path; any other scheme
// is refused. The trimmed address is returned, and callers should pass that on rather than their
// own input.
Result<std::string> validate_url_target(std::string_view url, UrlPolicy const& policy)
{
    auto const trimmed = std::string(base::trim(url));
    if (trimmed.empty())
        return std::unexpected(invalid_surface_target("url must be non-empty"));
    // File addresses leave here because they are judged by their path and do not take part in the
    // host check below.
    if (base::to_ascii_lower(trimmed).starts_with("file:"))
        return validate_file_url(trimmed, policy);
    auto split = url::split_url_scheme_host(trimmed);
    if (!split)
        return std::unexpected(invalid_surface_target("url must be an absolute https or file URL"));
    if (split->scheme != "https")
        return std::unexpected(invalid_surface_target("url must use https or an authorized file URL"));
    // An empty `domain_allowed` refuses every host, so a default-constructed policy admits
    // nothing.
    if (!policy.domain_allowed || !policy.domain_allowed(split->host))
        return std::unexpected(denied(fmt::format("domain '{}' is not allowed by nyapp security policy", split->host)));
    return trimmed;
}

// Both functions hold the app by shared pointer, so the policy may outlive the call that made it.
// They ask the app when an address is checked, not when the policy is built.
UrlPolicy url_policy_of(std::shared_ptr<nyapp::NyApp> const& app)
{
    return {
        .domain_allowed = [app](std::string_view host) { return app->is_domain_allowed(host); },
        .path_accessible = [app](std::string_view path) { return app->resolve_accessible_path(path).has_value(); },
    };
}

// Stricter parsing comes first and the scheme decides afterwards: https falls back on
// validate_url_target and its domain rule, mailto and tel pass as they are, and the rest is denied
// by name. A file address is therefore denied here even when openUrl would accept it.
Result<std::string> external_target(std::string_view url, UrlPolicy const& policy)
{
    auto const trimmed = std::string(base::trim(url));
    if (trimmed.empty())
        return std::unexpected(invalid_surface_target("openExternal requires a url"));
    // The scheme is the lowercased text before the first colon, so "MAILTO:x" is compared as
    // "mailto". Without a colon the cut has length 0 and leaves an empty scheme, which fails the
    // test below.
    auto const colon = trimmed.find(':');
    auto const scheme = base::to_ascii_lower(std::string_view(trimmed).substr(0, colon == std::string::npos ? 0 : colon));
    // A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".", so "1a:x"
    // is refused as not absolute. The characters are taken as unsigned because the classification
    // functions are undefined for negative values.
    bool const valid_scheme = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0]))
        && std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
    if (colon == std::string::npos || !valid_scheme)
        return std::unexpected(invalid_surface_target("openExternal requires an absolute URL"));
    if (scheme == "https")
        return validate_url_target(trimmed, policy);
    // These schemes name no web host, so there is nothing for the domain rule to check.
    if (scheme == "mailto" || scheme == "tel")
        return trimmed;
    return std::unexpected(denied(fmt::format("URL scheme '{}' is not allowed for external hand-off", scheme)));
}

namespace {

// Blocks on the user interface, which opens the address on its main thread.
std::expected<std::optional<std::string>, script::ScriptError> open_with_platform(
    nyapp::NyApp& app, std::string const& url, platform::OpenUrlTarget target)
{
    // The reference may hold no runtime; that becomes an ordinary script error instead of a null
    // dereference.
    auto const& platform = app.runtime();
    if (!platform)
        return std::unexpected(surface_error(SurfaceErrorCode::Failed, "Platform error: platform runtime is not initialized"));
    auto opened = platform->open_url({ .owner_appid = app.appid(), .url = url, .owner_session_id = app.session().id(),
        .from_user_gesture = target != platform::OpenUrlTarget::External, .target = target });
    if (!opened)
        return std::unexpected(surface_error(SurfaceErrorCode::Failed, opened.error().to_string()));
    // The tab id is optional: open_url makes an owned handle when there is one and a plain group
    // record when there is not, and open_external ignores it.
    return opened->tab_id;
}

// The complete list of option names openUrl accepts. An option added to the code below must be
// added here too, or reject_unknown_options will refuse it. `edge` and `size` are read only when
// the address goes to the aside overlay.
constexpr std::string_view OPEN_URL_OPTIONS[] = { "as", "edge", "size", "key" };

// With no tab id there is nothing to close or watch, so unlike owned_browser_tab_handle this
// defines no functions and registers no handler.
Result<JSObjectRef> group_handle(JSContextRef ctx)
{
    JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, true)));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, true)));
    return handle;
}

// The aside handle's `activate` shows it again.
Result<void> add_activate(JSContextRef ctx, JSObjectRef handle)
{
    // `show` is looked up on the handle at the time of the call, so the handle must already have
    // it when a script activates it. Its result is awaited and only its success or failure is
    // passed on: the promise given to the script resolves with undefined.
    VELMORA_TRY(script::define_owned_function(ctx, handle, "activate", 0,
        [](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            auto show = VELMORA_TRY(script::get_property(call.ctx, self, "show"));
            auto pending = VELMORA_TRY(pending_promise(call.ctx));
            // A `show` that throws at once is turned into a rejection, so the script meets both
            // kinds of failure in the same promise.
            auto shown = script::call_function(call.ctx, show, self, {});
            if (!shown) {
                pending.settler->reject(std::move(shown).error());
                return pending.promise;
            }
            script::await_value(call.ctx, *shown, [settler = pending.settler](JSContextRef, Result<JSValueRef> done) {
                if (done)
                    settler->resolve_undefined();
                else
                    settler->reject(std::move(done).error());
            });
            return pending.promise;
        }));
    return {};
}


// What an owned tab handle's functions share. The close listeners are hidden values of the
// handle (by the ids here), so that a closed handle nothing holds goes with its listeners.
struct OwnedTab {
    // One instance is shared by the handle's functions and the close handler, so a close from
    // either side is seen by the other.
    std::string tab_id;
    std::optional<std::string> key;
    std::vector<std::uint64_t> listeners;
    // Raised before use, so the first id is 1. Ids are not reused after an unsubscribe, which
    // keeps each slot name tied to a single registration.
    std::uint64_t next_listener = 0;
    // Set once the close handler is registered and emptied by end_subscription when the tab has
    // closed.
    std::optional<nyapp::AppHandlerUnsub> subscription;
};

std::string close_listener_slot(std::uint64_t id) { return "close listener:" + std::to_string(id); }

// Reads the handle's own `alive` property. A missing handle, a failed read or a value that is not
// a boolean all count as closed.
bool alive_of(JSContextRef ctx, JSValueRef handle)
{
    if (!handle || !JSValueIsObject(ctx, handle))
        return false;
    auto flag = script::get_property(ctx, JSValueToObject(ctx, handle, nullptr), "alive");
    return flag && JSValueIsBoolean(ctx, *flag) && JSValueToBoolean(ctx, *flag);
}

// Closes the owned handle once: the key's entry goes (when it is still this handle), then the
// close listeners run with the reason; a listener that throws does not stop the others.
Result<void> finish_owned_browser_tab_close(JSContextRef ctx, JSObjectRef handle, OwnedTab& tab, std::string const& reason)
{
    if (tab.key) {
        auto registry = VELMORA_TRY(surface_registry(ctx));
        auto entry = VELMORA_TRY(script::get_property(ctx, registry, *tab.key));
        if (JSValueIsObject(ctx, entry) && JSValueIsStrictEqual(ctx, entry, handle)) {
            JSStringRef name = JSStringCreateWithUTF8CString(tab.key->c_str());
            JSObjectDeleteProperty(ctx, registry, name, nullptr);
            JSStringRelease(name);
        }
    }
    // The guard that makes the close happen once: a second run may still tidy the registry entry
    // above but does not run the listeners again.
    if (!alive_of(ctx, handle))
        return {};
    // The flags change before any listener runs, so a listener sees the handle as closed, and a
    // `close` it calls on the handle resolves at once without asking for the tab to be closed
    // again.
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, false)));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, false)));
    JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, event, "reason", script::make_string(ctx, reason)));
    JSValueRef argument = event;
    // The listeners are gathered before the first one is called. One that unsubscribes another, or
    // adds a new one, changes `tab.listeners` but not the round in progress.
    script::ArrayBuilder snapshot(ctx);
    for (auto const id : tab.listeners)
        if (JSValueRef listener = script::get_hidden(ctx, handle, close_listener_slot(id)))
            snapshot.push(listener);
    for (unsigned index = 0; index < snapshot.size(); ++index)
        (void)script::call_function(ctx, snapshot.at(index), JSValueMakeUndefined(ctx), std::span(&argument, 1));
    return {};
}

// The token is moved out before it is used, so a second call finds nothing and does nothing. Both
// ways of closing, the script's and the browser's, may therefore call this.
void end_subscription(OwnedTab& tab)
{
    if (auto subscription = std::exchange(tab.subscription, std::nullopt))
        subscription->unsubscribe();
}

}

// Builds the handle in a fixed order: the state flags, the functions, the handler for the
// browser's close event, and last finish_handle with the placement and key. Each function captures
// the shared OwnedTab and finds the handle itself through the call, so the native side holds no
// reference to the script object.
Result<JSObjectRef> owned_browser_tab_handle(JSContextRef ctx, script::Context& context, std::string tab_id,
    std::optional<std::string> key, std::string const& placement)
{
    JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "alive", JSValueMakeBoolean(ctx, true)));
    VELMORA_TRY_VOID(script::set_property(ctx, handle, "visible", JSValueMakeBoolean(ctx, true)));
    auto tab = std::make_shared<OwnedTab>(OwnedTab { .tab_id = std::move(tab_id), .key = key });
    VELMORA_TRY(script::define_function(ctx, handle, "close", 0, [tab](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        bool const alive = alive_of(call.ctx, call.this_object);
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // Closing a closed handle is not an error; it resolves without reaching the user
        // interface.
        if (!alive || !call.this_object) {
            pending.settler->resolve_undefined();
            return pending.promise;
        }
        // The user interface closes the tab on its main thread while the worker waits, so the
        // browser's own close report for this tab arrives only once the handle is closed.
        auto services = host_services(*call.context);
        // The tab goes first and the handle follows. When the user interface is absent or refuses,
        // the promise is rejected while the handle stays alive with its listeners, so the script
        // can try again.
        if (!services || !(*services)->ui || !(*services)->ui().close_browser_tab(tab->tab_id)) {
            pending.settler->reject(
                surface_error(SurfaceErrorCode::Failed, "Platform error: Failed to close browser tab: " + tab->tab_id));
            return pending.promise;
        }
        if (auto closed = finish_owned_browser_tab_close(call.ctx, call.this_object, *tab, "programmatic"); !closed) {
            pending.settler->reject(std::move(closed).error());
            return pending.promise;
        }
        end_subscription(*tab);
        pending.settler->resolve_undefined();
        return pending.promise;
    }));
    VELMORA_TRY(script::define_function(ctx, handle, "activate", 0, [tab](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        bool const alive = alive_of(call.ctx, call.this_object);
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // Unlike `close`, activating a closed tab is refused, since there is nothing left to bring
        // forward.
        if (!alive) {
            pending.settler->reject(surface_error(SurfaceErrorCode::Closed, "this tab is closed"));
            return pending.promise;
        }
        // The platform call runs on the host executor so that the script's worker does not wait
        // for it. The task holds the app, the id and the settler by value, because this call has
        // returned by the time it runs.
        base::spawn_host_task([app, id = tab->tab_id, settler = pending.settler] {
            auto const& platform = app->runtime();
            auto activated = platform ? platform->activate_browser_tab(id)
                                      : platform::Result(std::unexpected(platform::PlatformError::platform(
                                            "platform runtime is not initialized")));
            if (activated)
                settler->resolve_undefined();
            else
                settler->reject(surface_error(SurfaceErrorCode::Failed, activated.error().to_string()));
        });
        return pending.promise;
    }));
    VELMORA_TRY(script::define_owned_function(ctx, handle, "onClose", 1,
        [tab](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            if (!script::is_callable(call.ctx, call.arg(0)))
                return std::unexpected(script::ScriptError::type_error("listener must be a function"));
            // The function is stored on the handle before its id joins the list, so a failed store
            // leaves no id without a listener.
            auto const id = ++tab->next_listener;
            VELMORA_TRY_VOID(script::set_hidden(call.ctx, self, close_listener_slot(id), call.arg(0)));
            tab->listeners.push_back(id);
            auto removed = std::make_shared<bool>(false);
            auto unsubscribe = script::make_function(call.ctx, "unsubscribe", 0,
                [tab, removed](script::CallArgs const& inner) -> Result<JSValueRef> {
                    JSValueRef target = script::get_hidden(inner.ctx, inner.callee, "target");
                    JSValueRef listener = script::get_hidden(inner.ctx, inner.callee, "listener");
                    // The exchange comes first in the condition, so the flag is set on the first
                    // call whatever the other tests say, and later calls do nothing. Without it, a
                    // stale `unsubscribe` would also remove a later registration of the same
                    // function.
                    if (std::exchange(*removed, true) || !target || !listener || !JSValueIsObject(inner.ctx, target))
                        return JSValueMakeUndefined(inner.ctx);
                    // Every registration of that function goes.
                    auto owner = JSValueToObject(inner.ctx, target, nullptr);
                    std::erase_if(tab->listeners, [&](std::uint64_t entry) {
                        auto const slot = close_listener_slot(entry);
                        JSValueRef held = script::get_hidden(inner.ctx, owner, slot);
                        if (!held || !JSValueIsStrictEqual(inner.ctx, held, listener))
                            return false;
                        script::delete_hidden(inner.ctx, owner, slot);
                        return true;
                    });
                    return JSValueMakeUndefined(inner.ctx);
                });
            // The handle and the listener hang on the `unsubscribe` function as hidden values, not
            // in its native capture, so the garbage collector can see the references and free the
            // group together.
            VELMORA_TRY_VOID(script::set_hidden(call.ctx, unsubscribe, "target", self));
            VELMORA_TRY_VOID(script::set_hidden(call.ctx, unsubscribe, "listener", call.arg(0)));
            return unsubscribe;
        }));
    // The handler holds the handle as its hidden owner: the app's handlers keep it until the
    // tab closes, and nothing native keeps it after.
    auto handler = script::make_function(ctx, "onBrowserTabClosed", 1, [tab](script::CallArgs const& call) -> Result<JSValueRef> {
        // A payload without a reason counts as closed by the user. One without an id leaves the
        // text empty, and the comparison below then ignores the event.
        std::string id;
        std::string reason = "user";
        if (JSValueIsObject(call.ctx, call.arg(0))) {
            auto payload = JSValueToObject(call.ctx, call.arg(0), nullptr);
            if (auto value = script::get_property(call.ctx, payload, "id"); value && !JSValueIsUndefined(call.ctx, *value))
                id = script::to_string(call.ctx, *value).value_or("");
            if (auto value = script::get_property(call.ctx, payload, "reason"); value && !JSValueIsUndefined(call.ctx, *value))
                reason = script::to_string(call.ctx, *value).value_or("user");
        }
        // The event concerns any browser tab of the app, and each owned handle registers a handler
        // of its own, so reports for other tabs must be passed over.
        if (id != tab->tab_id)
            return JSValueMakeUndefined(call.ctx);
        JSObjectRef self = script::function_owner(call.ctx, call.callee);
        if (!self)
            return JSValueMakeUndefined(call.ctx);
        VELMORA_TRY_VOID(finish_owned_browser_tab_close(call.ctx, self, *tab, reason));
        end_subscription(*tab);
        return JSValueMakeUndefined(call.ctx);
    });
    VELMORA_TRY_VOID(script::set_hidden(ctx, handler, "owner", handle));
    auto const event = std::string(BROWSER_TAB_CLOSED_EVENT);
    auto token = VELMORA_TRY(nyapp::register_app_handler(context, event, handler));
    tab->subscription = nyapp::app_handler_unsub(context, event, token);
    return finish_handle(ctx, handle, "tab", placement, std::move(key), std::string("tab"));
}

namespace {
}

script::NativeFunction open_external()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // Refusals here are errors of the call itself, whereas openUrl reports nearly all of its
        // own through a promise. The address is checked before the platform sees it, and it is the
        // validated text that is handed over.
        auto app = VELMORA_TRY(calling_app(call));
        auto url = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        auto target = VELMORA_TRY(external_target(url, url_policy_of(app)));
        VELMORA_TRY(open_with_platform(*app, target, platform::OpenUrlTarget::External));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction open_url()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto url = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        JSContextRef ctx = call.ctx;
        JSObjectRef options = JSValueIsObject(ctx, call.arg(1)) ? JSValueToObject(ctx, call.arg(1), nullptr)
                                                                : JSObjectMake(ctx, nullptr, nullptr);
        auto pending = VELMORA_TRY(pending_promise(ctx));
        // Once the promise exists, a refusal must reject it and return it, not escape as a thrown
        // error. Only a url that cannot be converted, or a promise that cannot be made, fails the
        // call directly.
        auto fail = [&](script::ScriptError error) {
            pending.settler->reject(std::move(error));
            return pending.promise;
        };
        // 1, 2.
        if (auto guarded = reject_unknown_options(ctx, options, OPEN_URL_OPTIONS, "ny.surface.openUrl"); !guarded)
            return fail(guarded.error());
        auto app = calling_app(call);
        if (!app)
            return fail(app.error());
        // 3, 4. Only the first placement counts.
        std::vector<std::string> placements { "tab" };
        // Accepts one placement or an ordered array, so "aside" and ["aside", "tab"] both choose
        // the aside. An empty array is refused, which is what makes `placements.front()` below
        // valid.
        if (auto as = script::get_present_property(ctx, options, "as")) {
            if (JSValueIsArray(ctx, *as)) {
                auto collected = collect_placements(ctx, JSValueToObject(ctx, *as, nullptr));
                if (!collected)
                    return fail(collected.error());
                if (collected->empty())
                    return fail(invalid_surface_target("as must name at least one placement"));
                placements = std::move(*collected);
            } else if (auto text = script::to_string(ctx, *as)) {
                placements = { *text };
            } else {
                return fail(invalid_surface_target("as must be a placement or an ordered array of placements"));
            }
        }
        auto const placement = std::string(base::trim(placements.front()));
        if (placement != "tab" && placement != "aside")
            return fail(invalid_surface_target(fmt::format("as must be one of 'tab' | 'aside'; got {}", placement)));
        // 5.
        auto key = read_surface_key(ctx, options);
        if (!key)
            return fail(key.error());
        auto const trimmed = std::string(base::trim_ascii(url));
        // The application's own scheme is caught before validate_url_target, which would also
        // refuse it but only with the general message about https and file addresses.
        if (trimmed == "velmora://downloads")
            return fail(invalid_surface_target("velmora://downloads is reserved; use ny.shell.openBuiltin('downloads')"));
        if (base::to_ascii_lower(trimmed).starts_with("velmora:"))
            return fail(invalid_surface_target("only velmora://downloads is a public built-in URL"));
        auto target = validate_url_target(trimmed, url_policy_of(*app));
        if (!target)
            return fail(target.error());

        // Captures by value because it runs after this call has returned. A failure inside
        // finish_handle replaces the handle and so reaches the script as a rejection.
        auto finish = [settler = pending.settler, placement, key = *key](JSContextRef ctx, Result<JSObjectRef> handle, std::string_view scope) {
            if (handle)
                handle = finish_handle(ctx, *handle, "tab", placement, key, std::string(scope));
            if (handle)
                settler->resolve(*handle);
            else
                settler->reject(std::move(handle).error());
        };

        // With no primary window `compact_aside` is false, so an aside request takes the overlay
        // path.
        auto window = ::velmora::surface::primary_window_controller();
        bool const compact_aside = window && ::velmora::surface::aside_browser_is_compact(*window);
        if (placement == "aside" && !compact_aside) {
            // The window's aside shows the address as an overlay surface of the app.
            JSObjectRef spec = JSObjectMake(ctx, nullptr, nullptr);
            auto edge = read_optional_string(ctx, options, "edge");
            if (!edge)
                return fail(edge.error());
            // A missing edge means "right". The names are compared exactly after trimming, so
            // "Left" is refused.
            auto const edge_name = edge->has_value() ? std::string(base::trim(**edge)) : std::string("right");
            if (edge_name != "left" && edge_name != "right" && edge_name != "top" && edge_name != "bottom")
                return fail(invalid_surface_target(
                    fmt::format("edge must be left, right, top, or bottom; got {}", edge->value_or(""))));
            (void)script::set_property(ctx, spec, "url", script::make_string(ctx, *target));
            (void)script::set_property(ctx, spec, "kind", script::make_string(ctx, "overlay"));
            (void)script::set_property(ctx, spec, "position", script::make_string(ctx, edge_name));
            (void)script::set_property(ctx, spec, "role", script::make_string(ctx, "aside"));
            if (auto size = script::get_present_property(ctx, options, "size"))
                (void)script::set_property(ctx, spec, "size", *size);
            // The handle gains `activate` before finish sees it; if that fails, the error takes
            // the handle's place and the promise is rejected.
            open_surface(ctx, *app, spec, [finish](JSContextRef ctx, Result<JSObjectRef> opened) mutable {
                if (opened)
                    if (auto added = add_activate(ctx, *opened); !added)
                        opened = std::unexpected(added.error());
                finish(ctx, std::move(opened), "tab");
            });
            return pending.promise;
        }

        // A browser tab (or the compact aside browser). While no browser is linked the
        // platform hands the address to the desktop's default browser and reports no tab, so
        // the handle is the inert record of a tab group.
        auto const platform_target = placement == "aside" ? platform::OpenUrlTarget::AsideBrowser : platform::OpenUrlTarget::SelfTarget;
        // This second promise only brings control back: the host task cannot touch script values,
        // so it stores its outcome, resolves the promise, and the continuation builds the handle
        // in the script's context.
        auto hop = pending_promise(ctx);
        if (!hop)
            return fail(hop.error());
        auto outcome = std::make_shared<std::expected<std::optional<std::string>, script::ScriptError>>();
        // The outcome is written before the promise is resolved. The continuation relies on that
        // order when it reads `*outcome`.
        base::spawn_host_task([app = *app, url = *target, platform_target, outcome, settler = hop->settler] {
            *outcome = open_with_platform(*app, url, platform_target);
            settler->resolve_undefined();
        });
        script::await_value(ctx, hop->promise,
            [outcome, finish, settler = pending.settler, key = *key, placement](JSContextRef ctx, Result<JSValueRef>) mutable {
            if (!*outcome)
                return finish(ctx, std::unexpected(outcome->error()), "group");
            // A tab the browser opened for this app is owned by it; an address handed on
            // without a tab (the desktop's browser) is only a record of the group.
            if (auto const& tab_id = **outcome; tab_id && !tab_id->empty())
                if (auto* context = script::context_of(ctx)) {
                    // owned_browser_tab_handle already applies finish_handle, so this path settles
                    // the promise itself and does not go through `finish`, which would apply it
                    // twice.
                    auto owned = owned_browser_tab_handle(ctx, *context, *tab_id, key, placement);
                    if (!owned)
                        return settler->reject(std::move(owned).error());
                    return settler->resolve(*owned);
                }
            finish(ctx, group_handle(ctx), "group");
        });
        return pending.promise;
    };
}

}
