/*
 * Serves get, set and watch routes for the appearance and display-language preferences, and feeds
 * service changes into the app's observables. Get and set talk to the service directly, while a
 * watch follows an observable, so it first installs the link that publishes service changes there.
 * Each watch runs as a chain of host tasks: wait for a value, send it, then wait for the next.
 * Both preferences share the same templates and differ in their service, decoder and JSON writer.
 * Route registration and the links to the observables are each guarded to happen once per process,
 * so the service given first is the one that counts.
 */
#include <velmora/host/preference_routes.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/host/observe.h>
#include <velmora/surface/nyapp_error.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <optional>

namespace velmora {

using nyapp::HostCompletion;
using nyapp::HostOperation;
using nyapp::NyAppError;

namespace {

app::AppearanceUpdate to_app(surface::AppearanceUpdate const& update)
{
    return { .revision = update.revision, .dark = update.dark, .preference = update.preference };
}

app::DisplayLanguageUpdate to_app(surface::DisplayLanguageState const& state)
{
    // Positional, unlike the named fields above: the values must follow the member order of the
    // update type.
    return { state.language, state.preference, state.revision };
}

json::Value appearance_json(app_context::AppearancePreference const& preference)
{
    return json::Value(std::string(app_context::as_str(preference)));
}

json::Value display_language_json(app::DisplayLanguagePreference const& preference)
{
    return json::Value(preference.as_str());
}

json::Result decode_appearance(json::Value const& value, app_context::AppearancePreference& out)
{
    // A value that does not decode returns its error from here, before out is touched.
    auto preference = VELMORA_TRY(app_context::appearance_preference_from_json(value));
    out = preference;
    return {};
}

// Reads {"preference": x} or [x]: exactly the one field, no other key, not twice.
template<class Input, class Field>
json::Result decode_set_input(json::Value const& value, Input& out, json::Decoder<Field> field)
{
    // The closed record refuses unknown keys, and required() makes a missing preference an error.
    json::RecordReader record(value, "struct SetPreferenceInput", json::Closed::Yes);
    record.required("preference", out.preference, field);
    return record.finish();
}

// Follows one preference observable for a watch route: the current value first, then one
// item per change, until the caller cancels or the stream's consumer goes away.
template<class T>
class PreferenceWatch final : public std::enable_shared_from_this<PreferenceWatch<T>> {
public:
    using Write = json::Value (*)(T const&);

    // A plain function pointer is enough for the writer because turning a value into JSON needs no
    // state.
    PreferenceWatch(app::Changes<T> changes, nyapp::StreamContext out, Write write)
        : m_changes(std::move(changes))
        , m_out(std::move(out))
        , m_write(write)
    {
    }

    // Static and given a shared_ptr because the watch must already be shared: request_next_locked
    // calls shared_from_this, which is not usable in the constructor.
    static void start(std::shared_ptr<PreferenceWatch> watch, nyapp::CancelSignal cancel)
    {
        // The cancel callback is stored inside the watch through m_cancel. A strong reference
        // there would form a cycle and keep the watch alive for good.
        std::weak_ptr<PreferenceWatch> weak = watch;
        {
            std::lock_guard lock(watch->m_mutex);
            watch->m_cancel.emplace(std::move(cancel));
            // Fires on a cancel and when the page bridge drops its end.
            watch->m_cancel->on_ready([weak] {
                if (auto self = weak.lock())
                    self->stop();
            });
        }
        std::lock_guard lock(watch->m_mutex);
        // The lock was released in between, so a cancel may already have stopped the watch. The
        // request then sees m_stopped and does nothing, and the watch ends when the last reference
        // goes.
        watch->request_next_locked();
    }

private:
    // The waiting `next` owns the watch: it lives as long as it follows the observable, and
    // stopping drops the watcher and with it that reference.
    // NB: a value that is already pending is handed over on this very thread; it is always
    // delivered from a fresh task so that delivery never re-enters the watch's lock.
    void request_next_locked()
    {
        if (m_stopped)
            return;
        // Only one request is open at a time, and the next is made after the current value was
        // sent. With values A then B, B is not asked for until A has gone out, which keeps the
        // stream in order.
        m_changes->next([self = this->shared_from_this()](T value) {
            base::spawn_host_task([self, value = std::move(value)]() { self->deliver(value); });
        });
    }

    void deliver(T const& value)
    {
        // A task queued before a stop can run after it. By then m_out is empty, so the stopped
        // check must come before it is used.
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        // A failed send ends the watch: the error goes to the stream while the context still
        // exists, and only then does stopping drop it.
        if (auto sent = m_out->send(m_write(value)); !sent) {
            m_out->send_error(std::move(sent).error());
            stop_locked();
            return;
        }
        request_next_locked();
    }

    void stop()
    {
        // Dropping the watcher may release the last other reference to this watch.
        auto keep = this->shared_from_this();
        // Taken after keep, so it is released before keep: the mutex is unlocked before the watch
        // that contains it can be destroyed.
        std::lock_guard lock(m_mutex);
        stop_locked();
    }

    void stop_locked()
    {
        // Makes stopping repeatable, as a failed send and a cancel can both ask for it.
        if (m_stopped)
            return;
        m_stopped = true;
        // Dropping the watcher unsubscribes it; dropping the context ends the stream.
        m_changes.reset();
        m_out.reset();
    }

    // Guards the stopped flag, the watcher and the context. The writer is set at construction and
    // never changes.
    std::mutex m_mutex;
    bool m_stopped = false;
    // Optional so that stopping can drop it early, while the watch object itself is still
    // referenced. The same holds for the context below.
    std::optional<app::Changes<T>> m_changes;
    std::optional<nyapp::StreamContext> m_out;
    // Holds the registered cancel callback. Stopping does not clear it; it goes with the watch.
    std::optional<nyapp::CancelSignal> m_cancel;
    Write m_write;
};

// Starts a watch route's producer on the host executor and answers with its stream at once.
template<class Prepare>
HostOperation watch_operation(nyapp::CancelSignal cancel, Prepare prepare)
{
    // Good for one start only, since running it moves the signal and the prepare step out.
    // Producer and consumer hold the two ends of one stream: the context goes to the task, the
    // output to the caller.
    return [cancel = std::move(cancel), prepare = std::move(prepare)](HostCompletion done) mutable {
        auto [context, output] = nyapp::make_host_stream();
        base::spawn_host_task(
            [cancel = std::move(cancel), prepare = std::move(prepare), context = std::move(context)]() mutable {
                prepare(std::move(context), std::move(cancel));
            });
        // Answers without waiting for the producer, so anything that goes wrong later has to
        // travel through the stream.
        done(std::move(output));
    };
}

template<class Function>
class FunctionHandler final : public nyapp::HostHandler {
public:
    explicit FunctionHandler(Function function)
        : m_function(std::move(function))
    {
    }
    // The invocation context is not used; the wrapped function gets just the input and the cancel
    // signal. As this method is const, the function must be callable without changing its
    // captures.
    HostOperation call(nyapp::HostInvocationContext, std::optional<std::string> input,
        nyapp::CancelSignal cancel) const override
    {
        return m_function(std::move(input), std::move(cancel));
    }

private:
    Function m_function;
};

template<class Function>
nyapp::HostEntry entry(std::string method, bool stream, Function function)
{
    // Every route made here shares the "app" namespace and the same access policy. The stream flag
    // has to agree with what the function returns: true only for those that answer through
    // watch_operation.
    return {
        .ns = "app",
        .method = std::move(method),
        .handler = std::make_shared<FunctionHandler<Function>>(std::move(function)),
        .policy = nyapp::HostRoutePolicy::ControlAppOrBrowserOnly,
        .stream = stream,
    };
}

HostOperation answer(nyapp::HostCallResult result)
{
    // The result is moved out, so the operation can be run once.
    return [result = std::move(result)](HostCompletion done) mutable { done(std::move(result)); };
}

// A table of routes into `registry`, up to the first it refuses.
std::expected<void, std::string> register_all(nyapp::HostRouteRegistry& registry, std::vector<nyapp::HostEntry> entries)
{
    // Routes accepted before a refusal are not taken back here. If the second of three is refused,
    // the first has been registered and the third is never tried.
    for (auto& route : entries)
        VELMORA_TRY_VOID(registry.try_register(std::move(route)));
    return {};
}

// A table of routes into the process's host routes, made and registered once per process.
template<class Make>
void register_once(std::once_flag& registered, Make make)
{
    // The table is built inside the guarded block, so a repeated call neither makes handlers nor
    // registers them.
    std::call_once(registered, [&] {
        for (auto& route : make())
            nyapp::register_host_entry(std::move(route));
    });
}

// The work of a call route runs when the operation is started, not when it is made.
template<class Work>
HostOperation later(Work work)
{
    // The return value of the work converts to a call result, so a lambda can leave early with an
    // error and still complete the operation.
    return [work = std::move(work)](HostCompletion done) mutable { done(work()); };
}

}

namespace appearance_host {

json::Result decode(json::Value const& value, SetPreferenceInput& out)
{
    return decode_set_input(value, out, json::Decoder<app_context::AppearancePreference>(&decode_appearance));
}

namespace {
NyAppError not_available() { return NyAppError::runtime("host appearance service is not available"); }
}

std::vector<nyapp::HostEntry> routes(std::shared_ptr<surface::HostAppearance> service)
{
    std::vector<nyapp::HostEntry> entries;
    entries.push_back(entry("getAppearancePreference", false, [service](auto, auto) {
        return later([service]() -> nyapp::HostCallResult {
            // A null service is allowed at registration. The route exists regardless and answers
            // with an error when run.
            if (!service)
                return std::unexpected(not_available());
            return nyapp::serialize_result(appearance_json(service->host_appearance_state().preference));
        });
    }));
    entries.push_back(entry("setAppearancePreference", false, [service](std::optional<std::string> input, auto) {
        return later([service, input = std::move(input)]() -> nyapp::HostCallResult {
            // Input is parsed before the service is checked, so malformed input is reported as
            // such even without a service.
            auto parsed = VELMORA_TRY(nyapp::parse_input<SetPreferenceInput>(input));
            if (!service)
                return std::unexpected(not_available());
            auto state = service->set_host_appearance_preference(parsed.preference);
            if (!state)
                return std::unexpected(surface::to_nyapp_error(std::move(state).error()));
            // Answers with the preference in the state the setter returned, not with the requested
            // value.
            return nyapp::serialize_result(appearance_json(state->preference));
        });
    }));
    entries.push_back(entry("watchAppearancePreference", true, [service](auto, nyapp::CancelSignal cancel) {
        // Checked before the stream is made, so the caller gets a plain error. The producer below
        // relies on it and dereferences the service unchecked.
        if (!service)
            return answer(std::unexpected(not_available()));
        return watch_operation(std::move(cancel), [service](nyapp::StreamContext out, nyapp::CancelSignal cancel) {
            // The observer goes in before the observables are checked, so a change arriving in
            // between is published. The service is then read only if either observable is still
            // empty, which gives the watch a first value to send.
            app::appearance_source::install();
            if (!app::APPEARANCE().get() || !app::APPEARANCE_PREFERENCE().get())
                app::publish_appearance(to_app(service->host_appearance_update()));
            using Watch = PreferenceWatch<app_context::AppearancePreference>;
            auto watch = std::make_shared<Watch>(app::APPEARANCE_PREFERENCE().watch(), std::move(out), &appearance_json);
            Watch::start(std::move(watch), std::move(cancel));
        });
    }));
    return entries;
}

std::expected<void, std::string> register_into(
    nyapp::HostRouteRegistry& registry, std::shared_ptr<surface::HostAppearance> service)
{
    return register_all(registry, routes(std::move(service)));
}

void register_routes(std::shared_ptr<surface::HostAppearance> service)
{
    static std::once_flag REGISTERED;
    // The capture by reference is sound because the table is made during this call. On later calls
    // the given service is ignored.
    register_once(REGISTERED, [&] { return routes(std::move(service)); });
}

}

namespace display_language_host {

json::Result decode(json::Value const& value, SetPreferenceInput& out)
{
    // Same record shape as for appearance; only the decoder of the field differs.
    return decode_set_input(value, out,
        json::Decoder<surface::DisplayLanguagePreference>([](json::Value const& v, surface::DisplayLanguagePreference& o) {
            return surface::decode(v, o);
        }));
}

namespace {
NyAppError not_available() { return NyAppError::runtime("display language service is not available"); }
}

std::vector<nyapp::HostEntry> routes(std::shared_ptr<surface::DisplayLanguageService> service)
{
    std::vector<nyapp::HostEntry> entries;
    entries.push_back(entry("getDisplayLanguagePreference", false, [service](auto, auto) {
        return later([service]() -> nyapp::HostCallResult {
            if (!service)
                return std::unexpected(not_available());
            return nyapp::serialize_result(to_json(service->display_language_state().preference));
        });
    }));
    entries.push_back(entry("setDisplayLanguagePreference", false, [service](std::optional<std::string> input, auto) {
        return later([service, input = std::move(input)]() -> nyapp::HostCallResult {
            auto parsed = VELMORA_TRY(nyapp::parse_input<SetPreferenceInput>(input));
            if (!service)
                return std::unexpected(not_available());
            if (auto set = service->set_display_language_preference(parsed.preference); !set)
                return std::unexpected(surface::to_nyapp_error(std::move(set).error()));
            // Unlike appearance, the setter's result is used only for its error, and the
            // preference is read back from the service.
            return nyapp::serialize_result(to_json(service->display_language_state().preference));
        });
    }));
    entries.push_back(entry("watchDisplayLanguagePreference", true, [service](auto, nyapp::CancelSignal cancel) {
        if (!service)
            return answer(std::unexpected(not_available()));
        return watch_operation(std::move(cancel), [service](nyapp::StreamContext out, nyapp::CancelSignal cancel) {
            // Installing also publishes the current state, so no separate seeding is needed before
            // watch() is called.
            app::display_language_source::install(*service);
            using Watch = PreferenceWatch<app::DisplayLanguagePreference>;
            auto watch = std::make_shared<Watch>(
                app::DISPLAY_LANGUAGE_PREFERENCE().watch(), std::move(out), &display_language_json);
            Watch::start(std::move(watch), std::move(cancel));
        });
    }));
    return entries;
}

std::expected<void, std::string> register_into(
    nyapp::HostRouteRegistry& registry, std::shared_ptr<surface::DisplayLanguageService> service)
{
    return register_all(registry, routes(std::move(service)));
}

void register_routes(std::shared_ptr<surface::DisplayLanguageService> service)
{
    // Separate from the flag of the appearance routes, so each table registers independently of
    // the other.
    static std::once_flag REGISTERED;
    register_once(REGISTERED, [&] { return routes(std::move(service)); });
}

}

namespace app {

namespace appearance_source {
void install()
{
    static std::once_flag INSTALLED;
    // Each watch calls this. Without the guard, every new watch would add another observer and
    // each change would be published repeatedly.
    std::call_once(INSTALLED, [] {
        surface::host_appearance::observers().add(
            [](surface::AppearanceUpdate const& update) { publish_appearance(to_app(update)); });
    });
}
}

namespace display_language_source {
void install(surface::DisplayLanguageService& service)
{
    static std::once_flag INSTALLED;
    // Adding the listener also returns the current state, which is published before call_once
    // returns. A concurrent caller waits for that, so it too finds a value. A different service
    // passed later is ignored.
    std::call_once(INSTALLED, [&service] {
        auto current = service.add_listener(
            [](surface::DisplayLanguageState const& state) { publish_display_language(to_app(state)); });
        publish_display_language(to_app(current));
    });
}
}

}

}
