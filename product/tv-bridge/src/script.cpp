#include "ops.h"
#include "scan.h"
#include "task.h"
#include "tv_context.h"

#include <brevon/tv_bridge/tv_members.h>
#include <brevon/tv_bridge/tv_namespace.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brevon::tv_bridge {

namespace {

using velmora::script::CallArgs;
using velmora::script::Deferred;
using velmora::script::ScriptError;

constexpr std::string_view CLASS = "TvDevice";
constexpr std::string_view TYPE_NAME = "brevon_tv_bridge::TvDevice";

// The app a logic context serves, for the paths its install calls name.
struct TvContext final : velmora::script::ContextService {
    PathResolver resolve;
};

struct TvDeviceObject final : velmora::script::NativeObject {
    explicit TvDeviceObject(TvDevice record)
        : record(std::move(record))
    {
    }
    TvDevice record;
};

ScriptError coded(std::string_view name, std::string_view code, std::string message)
{
    auto error = ScriptError::of_class(name, std::move(message));
    error.code = std::string(code);
    return error;
}

std::expected<TvDevice const*, ScriptError> self(CallArgs const& call)
{
    auto* object = velmora::script::native_cast<TvDeviceObject>(call.ctx, call.this_object, CLASS);
    if (!object)
        return std::unexpected(coded("TypeError", "E_TYPE", fmt::format("Not instance of {}", TYPE_NAME)));
    return &object->record;
}

std::expected<void, ScriptError> require_args(CallArgs const& call, std::size_t count)
{
    if (call.args.size() >= count)
        return {};
    return std::unexpected(coded("TypeError", "E_INVALID_ARG", fmt::format("{} arguments required, but {} found", count, call.args.size())));
}

bool given(JSContextRef ctx, JSValueRef value) { return !JSValueIsUndefined(ctx, value) && !JSValueIsNull(ctx, value); }

// An options argument as JSON text: none for undefined or null; another non-object is the
// runtime's argument error.
std::expected<std::optional<std::string>, ScriptError> options_text(JSContextRef ctx, JSValueRef value)
{
    if (!given(ctx, value))
        return std::nullopt;
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(coded("TypeError", "E_INVALID_ARG", "expected an options object"));
    auto text = VELMORA_TRY(velmora::script::json_stringify(ctx, value));
    return text.value_or("null");
}

// A promise settled with the JSON outcome of a body run on the host executor.
std::expected<JSValueRef, ScriptError> call(JSContextRef ctx, std::move_only_function<Result<velmora::json::Value>()> body)
{
    auto made = VELMORA_TRY(Deferred::create(ctx));
    auto& [promise, deferred] = made;
    on_host([body = std::move(body), deferred = std::move(deferred)]() mutable {
        Result<velmora::json::Value> outcome;
        try {
            outcome = body();
        } catch (std::exception const& e) {
            outcome = err("E_TV_INTERNAL", fmt::format("task panicked: {}", e.what()));
        }
        if (outcome)
            deferred.resolve_json(std::move(*outcome));
        else
            deferred.reject(outcome.error().script());
    });
    return promise;
}

JSValueRef array_buffer(JSContextRef ctx, std::vector<std::uint8_t> bytes)
{
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    return JSObjectMakeArrayBufferWithBytesNoCopy(ctx, owned->data(), owned->size(),
        [](void*, void* context) { delete static_cast<std::vector<std::uint8_t>*>(context); }, owned, nullptr);
}

// The same for a body whose outcome is bytes: the promise gets a new ArrayBuffer.
std::expected<JSValueRef, ScriptError> call_bytes(JSContextRef ctx, std::move_only_function<Result<std::vector<std::uint8_t>>()> body)
{
    auto made = VELMORA_TRY(Deferred::create(ctx));
    auto poster = velmora::script::ContextPoster::create(ctx);
    VELMORA_TRY_VOID(poster);
    auto& [promise, deferred] = made;
    on_host([body = std::move(body), deferred = std::move(deferred), poster = std::move(*poster)]() mutable {
        Result<std::vector<std::uint8_t>> outcome;
        try {
            outcome = body();
        } catch (std::exception const& e) {
            outcome = err("E_TV_INTERNAL", fmt::format("task panicked: {}", e.what()));
        }
        if (!outcome) {
            deferred.reject(outcome.error().script());
            return;
        }
        poster.post([bytes = std::move(*outcome), deferred = std::move(deferred)](JSContextRef ctx) mutable {
            deferred.resolve(array_buffer(ctx, std::move(bytes)));
        });
    });
    return promise;
}

std::expected<JSObjectRef, ScriptError> to_object(JSContextRef ctx, TvDevice record)
{
    return velmora::script::make_instance(ctx, CLASS, std::make_unique<TvDeviceObject>(std::move(record)));
}

// A package argument: a text, or an object's `packageName`.
Result<std::string> package_arg(JSContextRef ctx, JSValueRef value)
{
    if (JSValueIsObject(ctx, value)) {
        auto const refused = [] { return err("E_TV_INVALID_ARG", "expected a package name or { packageName }"); };
        auto* object = JSValueToObject(ctx, value, nullptr);
        JSStringRef name = JSStringCreateWithUTF8CString("packageName");
        bool const has = JSObjectHasProperty(ctx, object, name);
        JSStringRelease(name);
        if (!has)
            return refused();
        auto member = velmora::script::get_property(ctx, object, "packageName");
        if (!member)
            return refused();
        auto text = velmora::script::to_string(ctx, *member);
        if (!text)
            return refused();
        return *text;
    }
    auto text = velmora::script::to_string(ctx, value);
    if (!text)
        return err("E_TV_INVALID_ARG", text.error().message);
    return *text;
}

std::string trim_space(std::string text)
{
    auto const space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    while (begin < text.size() && space(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

JSValueRef step_done(JSContextRef ctx)
{
    JSObjectRef step = JSObjectMake(ctx, nullptr, nullptr);
    (void)velmora::script::set_property(ctx, step, "done", JSValueMakeBoolean(ctx, true));
    (void)velmora::script::set_property(ctx, step, "value", JSValueMakeUndefined(ctx));
    return step;
}

// Held by the two code functions: when the engine releases both, a flow waiting for a code
// learns that nobody will answer.
struct Asker {
    explicit Asker(std::shared_ptr<TaskState> task)
        : task(std::move(task))
    {
    }
    Asker(Asker const&) = delete;
    Asker& operator=(Asker const&) = delete;
    ~Asker() { task->drop_asker(); }
    std::shared_ptr<TaskState> task;
};

std::expected<JSValueRef, ScriptError> task_object(JSContextRef ctx, std::string name, Flow flow)
{
    auto made = VELMORA_TRY(Deferred::create(ctx));
    auto& [promise, deferred] = made;
    auto task = std::make_shared<TaskState>(name, std::move(deferred));

    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(velmora::script::set_property(ctx, object, "result", promise));

    JSObjectRef events = JSObjectMake(ctx, nullptr, nullptr);
    auto defined = velmora::script::define_function(ctx, events, "next", 0, [task](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto reply = VELMORA_TRY(Deferred::create(call.ctx));
        task->next_event(std::move(reply.second));
        return reply.first;
    });
    VELMORA_TRY_VOID(defined);
    defined = velmora::script::define_function(ctx, events, "return", 0, [task](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        task->close_events();
        auto reply = VELMORA_TRY(Deferred::create(call.ctx));
        reply.second.resolve(step_done(call.ctx));
        return reply.first;
    });
    VELMORA_TRY_VOID(defined);
    auto symbol = VELMORA_TRY(velmora::script::evaluate(ctx, "Symbol.asyncIterator"));
    JSObjectRef itself = velmora::script::make_function(ctx, "[Symbol.asyncIterator]", 0,
        [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> { return call.this_object; });
    JSObjectSetPropertyForKey(ctx, events, symbol, itself, kJSPropertyAttributeDontEnum, nullptr);
    VELMORA_TRY_VOID(velmora::script::set_property(ctx, object, "events", events));

    auto asker = std::make_shared<Asker>(task);
    auto finished = fmt::format("the {} has finished", name);
    defined = velmora::script::define_function(ctx, object, "submitCode", 1,
        [asker, finished](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            VELMORA_TRY_VOID(require_args(call, 1));
            if (!JSValueIsString(call.ctx, call.arg(0)))
                return std::unexpected(coded("TypeError", "E_INVALID_ARG", "submitCode expects a string"));
            auto code = VELMORA_TRY(velmora::script::to_string(call.ctx, call.arg(0)));
            auto reply = VELMORA_TRY(Deferred::create(call.ctx));
            if (asker->task->ask(Ask { .resend = false, .code = trim_space(code) }))
                reply.second.resolve_undefined();
            else
                reply.second.reject(BridgeError { "E_TV_INVALID_ARG", finished }.script());
            return reply.first;
        });
    VELMORA_TRY_VOID(defined);
    defined = velmora::script::define_function(ctx, object, "resendCode", 0,
        [asker, finished](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto reply = VELMORA_TRY(Deferred::create(call.ctx));
            if (asker->task->ask(Ask { .resend = true, .code = {} }))
                reply.second.resolve_undefined();
            else
                reply.second.reject(BridgeError { "E_TV_INVALID_ARG", finished }.script());
            return reply.first;
        });
    VELMORA_TRY_VOID(defined);
    // Only a call cancels: the engine may release a task object whose variable is not read
    // again while the script still awaits its result (a person at the television takes longer
    // than the engine waits to collect, idle), and its release is no sign the outcome is
    // unwanted. A flow the script can no longer answer ends as abandoned (above); the others end
    // by their own bounds.
    defined = velmora::script::define_function(ctx, object, "cancel", 0, [task](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        task->cancel();
        auto reply = VELMORA_TRY(Deferred::create(call.ctx));
        reply.second.resolve_undefined();
        return reply.first;
    });
    VELMORA_TRY_VOID(defined);
    start_task(task, std::move(flow));
    return object;
}

template<typename Body>
std::expected<JSValueRef, ScriptError> run_json(JSContextRef ctx, TvDevice const& device, Body body)
{
    return call(ctx, [target = device.target, body = std::move(body)]() mutable { return body(target); });
}

std::expected<JSValueRef, ScriptError> m_key(CallArgs const& call, TvDevice const& device)
{
    // Any value names keys, undefined included, which reads as the name "undefined".
    std::vector<std::string> names;
    auto const convert = [&](JSValueRef value) -> std::expected<void, ScriptError> {
        auto text = VELMORA_TRY(velmora::script::to_string(call.ctx, value));
        names.push_back(std::move(text));
        return {};
    };
    std::expected<void, ScriptError> converted;
    if (JSValueIsArray(call.ctx, call.arg(0))) {
        auto* array = JSValueToObject(call.ctx, call.arg(0), nullptr);
        auto length = VELMORA_TRY(velmora::script::get_property(call.ctx, array, "length"));
        auto const count = unsigned(JSValueToNumber(call.ctx, length, nullptr));
        for (unsigned i = 0; i < count && converted; ++i)
            converted = convert(JSObjectGetPropertyAtIndex(call.ctx, array, i, nullptr));
    } else {
        converted = convert(call.arg(0));
    }
    if (!converted) {
        // A name that cannot be read rejects before anything is sent.
        auto made = VELMORA_TRY(Deferred::create(call.ctx));
        made.second.reject(converted.error());
        return made.first;
    }
    return run_json(call.ctx, device, [names = std::move(names)](Target const& target) { return key(target, names); });
}

std::expected<JSValueRef, ScriptError> m_apps(CallArgs const& call, TvDevice const& device)
{
    return run_json(call.ctx, device, [](Target const& target) { return apps(target); });
}

std::expected<JSValueRef, ScriptError> m_current_app(CallArgs const& call, TvDevice const& device)
{
    return run_json(call.ctx, device, [](Target const& target) { return current_app(target); });
}

std::expected<JSValueRef, ScriptError> m_launch(CallArgs const& call, TvDevice const& device)
{
    VELMORA_TRY_VOID(require_args(call, 1));
    std::optional<std::string> activity;
    if (call.args.size() > 1 && given(call.ctx, call.arg(1))) {
        auto text = VELMORA_TRY(velmora::script::to_string(call.ctx, call.arg(1)));
        activity = std::move(text);
    }
    return run_json(call.ctx, device, [package = package_arg(call.ctx, call.arg(0)), activity](Target const& target) {
        return launch(target, package, activity);
    });
}

std::expected<JSValueRef, ScriptError> m_stop_app(CallArgs const& call, TvDevice const& device)
{
    VELMORA_TRY_VOID(require_args(call, 1));
    return run_json(call.ctx, device, [package = package_arg(call.ctx, call.arg(0))](Target const& target) { return stop_app(target, package); });
}

std::expected<JSValueRef, ScriptError> m_uninstall(CallArgs const& call, TvDevice const& device)
{
    VELMORA_TRY_VOID(require_args(call, 1));
    return run_json(call.ctx, device, [package = package_arg(call.ctx, call.arg(0))](Target const& target) { return uninstall(target, package); });
}

std::expected<JSValueRef, ScriptError> m_install(CallArgs const& call, TvDevice const& device)
{
    VELMORA_TRY_VOID(require_args(call, 1));
    auto text = VELMORA_TRY(velmora::script::to_string(call.ctx, call.arg(0)));
    Result<std::filesystem::path> path = err("E_TV_INTERNAL", "caller has no app scope");
    auto service = call.context ? call.context->service<TvContext>() : nullptr;
    if (service && service->resolve) {
        auto resolved = service->resolve(text);
        if (resolved)
            path = *resolved;
        else
            path = err("E_TV_INVALID_ARG", resolved.error());
    }
    return task_object(call.ctx, "install", install_flow(device.target, device.authorized, std::move(path)));
}

std::expected<JSValueRef, ScriptError> m_authorize(CallArgs const& call, TvDevice const& device)
{
    auto text = VELMORA_TRY(options_text(call.ctx, call.arg(0)));
    std::optional<double> millis;
    if (text) {
        auto parsed = velmora::json::parse_lenient<nlohmann::json>(*text);
        if (parsed.is_object() && parsed.contains("timeoutMs")) {
            auto const& value = parsed["timeoutMs"];
            if (!value.is_null() && !value.is_number())
                return std::unexpected(BridgeError { "E_TV_INVALID_ARG",
                    fmt::format("timeoutMs: invalid type: {}, expected a number", value.type_name()) }.script());
            if (value.is_number())
                millis = value.get<double>();
        }
    }
    return task_object(call.ctx, "authorization", authorize_flow(device.target, device.authorized, authorize_timeout(millis)));
}

std::expected<JSValueRef, ScriptError> m_screenshot(CallArgs const& call, TvDevice const& device)
{
    auto text = VELMORA_TRY(options_text(call.ctx, call.arg(0)));
    ShotOptions options;
    if (text) {
        auto parsed = parse_shot_options(*text);
        if (!parsed)
            return std::unexpected(parsed.error().script());
        options = *parsed;
    }
    return call_bytes(call.ctx, [target = device.target, options] { return screenshot(target, options); });
}

using Method = std::expected<JSValueRef, ScriptError> (*)(CallArgs const&, TvDevice const&);

// The table gives each member its name and parameter count.
constexpr auto member = [](std::string_view path) consteval -> velmora::logic::NyExtensionMember const& {
    return velmora::logic::extension_member(TV_MEMBERS, path);
};

struct MethodEntry {
    velmora::logic::NyExtensionMember const& member;
    Method method;
};
constexpr MethodEntry METHODS[] = {
    { member("TvDevice.prototype.key"), m_key },
    { member("TvDevice.prototype.apps"), m_apps },
    { member("TvDevice.prototype.currentApp"), m_current_app },
    { member("TvDevice.prototype.launch"), m_launch },
    { member("TvDevice.prototype.stopApp"), m_stop_app },
    { member("TvDevice.prototype.install"), m_install },
    { member("TvDevice.prototype.uninstall"), m_uninstall },
    { member("TvDevice.prototype.authorize"), m_authorize },
    { member("TvDevice.prototype.screenshot"), m_screenshot },
};

using Getter = JSValueRef (*)(JSContextRef, TvDevice const&);

JSValueRef text_or_null(JSContextRef ctx, std::optional<std::string> const& text)
{
    return text ? velmora::script::make_string(ctx, *text) : JSValueMakeNull(ctx);
}

struct GetterEntry {
    velmora::logic::NyExtensionMember const& member;
    Getter getter;
};
GetterEntry const GETTERS[] = {
    { member("TvDevice.prototype.authorized"), [](JSContextRef ctx, TvDevice const& d) { return JSValueMakeBoolean(ctx, d.authorized->load()); } },
    { member("TvDevice.prototype.endpoints"),
        [](JSContextRef ctx, TvDevice const& d) -> JSValueRef {
            velmora::script::ArrayBuilder list(ctx);
            for (auto const& endpoint : d.endpoints)
                list.push(velmora::script::from_json(ctx, endpoint));
            return list.array();
        } },
    { member("TvDevice.prototype.id"), [](JSContextRef ctx, TvDevice const& d) { return text_or_null(ctx, d.id); } },
    { member("TvDevice.prototype.name"), [](JSContextRef ctx, TvDevice const& d) { return text_or_null(ctx, d.name); } },
    { member("TvDevice.prototype.transport"), [](JSContextRef ctx, TvDevice const& d) { return velmora::script::make_string(ctx, d.target.transport()); } },
    { member("TvDevice.prototype.unresponsive"), [](JSContextRef ctx, TvDevice const& d) { return JSValueMakeBoolean(ctx, d.unresponsive); } },
};

std::expected<void, ScriptError> define_class(JSContextRef ctx)
{
    if (velmora::script::find_class(ctx, CLASS))
        return {};
    velmora::script::ClassOptions options;
    options.name = std::string(CLASS);
    options.expose = true;
    options.construct = [](CallArgs const&) -> std::expected<std::unique_ptr<velmora::script::NativeObject>, ScriptError> {
        return std::unexpected(coded("TypeError", "E_ILLEGAL_CONSTRUCTOR", "a TvDevice comes from ny.brevon.tv.scan()"));
    };
    auto handle = VELMORA_TRY(velmora::script::define_class(ctx, std::move(options)));
    for (auto const& entry : METHODS) {
        auto defined = velmora::script::define_function(ctx, handle.prototype, entry.member.name(), entry.member.length,
            [method = entry.method](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                auto device = VELMORA_TRY(self(call));
                return method(call, *device);
            },
            velmora::script::PropertyFlags::Hidden);
        VELMORA_TRY_VOID(defined);
    }
    auto define_property = VELMORA_TRY(velmora::script::evaluate(ctx, "Object.defineProperty"));
    for (auto const& entry : GETTERS) {
        JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
        JSObjectRef get = velmora::script::make_function(ctx, fmt::format("get {}", entry.member.name()), 0,
            [getter = entry.getter](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                auto device = VELMORA_TRY(self(call));
                return getter(call.ctx, *device);
            });
        VELMORA_TRY_VOID(velmora::script::set_property(ctx, descriptor, "get", get));
        VELMORA_TRY_VOID(velmora::script::set_property(ctx, descriptor, "configurable", JSValueMakeBoolean(ctx, true)));
        JSValueRef args[] = { handle.prototype, velmora::script::make_string(ctx, entry.member.name()), descriptor };
        VELMORA_TRY_VOID(velmora::script::call_function(ctx, define_property, JSValueMakeUndefined(ctx), args));
    }
    return {};
}

std::expected<JSValueRef, ScriptError> scan_binding(CallArgs const& call)
{
    auto text = VELMORA_TRY(options_text(call.ctx, call.arg(0)));
    Result<ScanOptions> options = ScanOptions {};
    if (text)
        options = parse_scan_options(*text);
    auto made = VELMORA_TRY(Deferred::create(call.ctx));
    auto& [promise, deferred] = made;
    if (!options) {
        deferred.reject(options.error().script());
        return promise;
    }
    auto poster = velmora::script::ContextPoster::create(call.ctx);
    VELMORA_TRY_VOID(poster);
    on_host([options = std::move(*options), deferred = std::move(deferred), poster = std::move(*poster)]() mutable {
        Result<std::vector<TvDevice>> devices;
        try {
            devices = scan(options);
        } catch (std::exception const& e) {
            devices = err("E_TV_INTERNAL", fmt::format("task panicked: {}", e.what()));
        }
        if (!devices) {
            deferred.reject(devices.error().script());
            return;
        }
        poster.post([devices = std::move(*devices), deferred = std::move(deferred)](JSContextRef ctx) mutable {
            velmora::script::ArrayBuilder list(ctx);
            for (auto& device : devices) {
                auto object = to_object(ctx, std::move(device));
                if (!object) {
                    deferred.reject_value(velmora::script::make_error(ctx, ScriptError::error("Failed to make Class Instance")));
                    return;
                }
                list.push(*object);
            }
            deferred.resolve(list.array());
        });
    });
    return promise;
}

}

void set_path_resolver(velmora::script::Context& context, PathResolver resolve)
{
    auto service = std::make_shared<TvContext>();
    service->resolve = std::move(resolve);
    context.set_service<TvContext>(std::move(service));
}

std::expected<void, ScriptError> install_tv_member(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app)
{
    JSContextRef ctx = velmora::script::global_context(context);
    if (app) {
        set_path_resolver(context, [weak = std::weak_ptr(app)](std::string const& path) -> std::expected<std::filesystem::path, std::string> {
            auto owner = weak.lock();
            if (!owner)
                return std::unexpected(std::string("the app has closed"));
            auto resolved = owner->resolve_accessible_path(path);
            if (!resolved)
                return std::unexpected(resolved.error().to_string());
            return *resolved;
        });
    }
    if (auto defined = define_class(ctx); !defined)
        return defined;
    JSObjectRef space = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(velmora::logic::define_member(ctx, space, member("ny.brevon.tv.scan"), scan_binding));
    return velmora::script::set_property(ctx, brevon, "tv", space);
}

}
