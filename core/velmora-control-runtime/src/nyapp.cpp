/*
 * Answers the "nyapp.*" commands: the dispatcher at the end matches the method name and calls one
 * handler, which returns a JSON value or a ControlError. A handler that takes arguments decodes
 * them into a small struct, turns them into an app id or an app object, and then works through the
 * manager, the runtime registry or the devtool functions. Work that finishes through a callback or
 * a coroutine is wrapped in run_async, so handlers read as plain blocking code. Nothing is
 * remembered here between calls, so app state is looked up anew for each command. The manager can
 * be absent, and the handlers answer that case differently.
 */
#include "args.h"
#include "devtool.h"

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/routes/page_automation.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/presence.h>

#include <fmt/format.h>

#include <thread>

namespace velmora::control_runtime::nyapp {

namespace {

namespace ny = ::velmora::nyapp;
using devtool::NyAppDevPageInfo;
using devtool::NyAppDevPageWaitResult;
using Clock = std::chrono::steady_clock;

struct AppArgs {
    std::string appid;
};

json::Result decode(Value const& value, AppArgs& out)
{
    // The results of the field calls are not looked at, in this decoder or in the others below, so
    // finish() is the one place where a bad or missing field can be reported. Its result has to be
    // returned.
    json::RecordReader record(value, "struct AppArgs");
    record.required("appid", out.appid);
    return record.finish();
}

struct ListArgs {
    // With the default, list shows only apps whose status is "opened" or "opening".
    bool all = false;
};

json::Result decode(Value const& value, ListArgs& out)
{
    json::RecordReader record(value, "struct ListArgs");
    record.defaulted("all", out.all);
    return record.finish();
}

struct EvalArgs {
    std::string appid;
    std::string script;
    // In milliseconds; eval uses 5000 when it is absent.
    std::optional<std::uint64_t> timeout_ms;
};

json::Result decode(Value const& value, EvalArgs& out)
{
    json::RecordReader record(value, "struct EvalArgs");
    record.required("appid", out.appid);
    record.required("script", out.script);
    record.optional("timeout_ms", out.timeout_ms);
    return record.finish();
}

struct OpenPlacement {
    std::string region;
};

json::Result decode(Value const& value, OpenPlacement& out)
{
    json::RecordReader record(value, "struct OpenPlacement");
    record.required("region", out.region);
    return record.finish();
}

struct OpenArgs {
    std::string appid;
    // Absent becomes an empty path, which for an app that is already open means that it is shown
    // without a reopen being delivered.
    std::optional<std::string> path;
    // Absent fits whatever channel a running instance has; a named one must equal that channel, or
    // open prepares the app again.
    std::optional<std::string> channel;
    // Has an effect only when the app has no open region yet; its text is checked in every case.
    std::optional<OpenPlacement> placement;
};

json::Result decode(Value const& value, OpenArgs& out)
{
    json::RecordReader record(value, "struct OpenArgs");
    record.required("appid", out.appid);
    record.optional("path", out.path);
    record.optional("channel", out.channel);
    record.optional("placement", out.placement);
    return record.finish();
}

constexpr std::chrono::seconds FIRST_PAGE_BUDGET { 15 };
// Pause between two looks for the first page, cut short when less of the budget remains.
constexpr std::chrono::milliseconds FIRST_PAGE_POLL { 20 };
constexpr std::chrono::milliseconds RESTART_LIMIT { 15000 };
constexpr std::chrono::seconds SURFACE_SETTLE { 3 };

std::string const NOT_INITIALIZED = "NyApps manager not initialized";

std::shared_ptr<ny::NyAppOperations> operations()
{
    // Makes a new wrapper around the shared manager on each call. The result is null while there
    // is no manager, so a caller has to test it before use.
    auto manager = ny::registry_manager();
    return manager ? std::make_shared<ny::NyAppOperations>(std::move(manager)) : nullptr;
}

// The manager pointer may be null here. The temporary that owns it lives until the end of this
// expression, which covers the call to runtime_info.
ny::NyAppRuntimeInfo app_info(ny::NyApp& app) { return ny::runtime_info(app, ny::registry_manager().get()); }

// The app an argument names, loaded from the store or the application's resources when it is
// installed but not running (it is not opened).
std::expected<std::shared_ptr<ny::NyApp>, ControlError> resolve_app(std::string_view text)
{
    auto id = VELMORA_TRY(devtool::resolve_appid(text));
    // A running instance is returned whatever its channel, and before the manager is looked at.
    if (auto live = ny::runtime_registry::try_get(id))
        return live;
    auto ops = operations();
    auto const store = ny::NyAppStoreAccess::process_wide();
    // installed_record is a callable that may be unset, hence the test before the call. Only the
    // Release channel is asked for, so an app recorded under another channel alone is found only
    // while it runs.
    if (store.installed_record && store.installed_record(id, ny::Channel::Release)) {
        // The missing manager is reported here rather than at the top, so that an app which is
        // neither installed nor bundled still gets the "is not installed" answer.
        if (!ops)
            return std::unexpected(command_failure(ny::NyAppError::runtime(NOT_INITIALIZED).to_string()));
        auto loaded = ops->ensure_app(id, ny::Channel::Release);
        if (!loaded)
            return std::unexpected(command_failure(loaded.error().to_string()));
        return *loaded;
    }
    // Reached only without a Release record, so an installed copy takes precedence over the
    // bundled one.
    if (ny::bundled_nyapp_asset_available(id)) {
        // The bundle is registered before ensure_builtin_nyapp is asked to load the app by the
        // same id.
        ny::register_builtin_asset_bundle(id);
        if (!ops)
            return std::unexpected(command_failure(ny::NyAppError::runtime(NOT_INITIALIZED).to_string()));
        auto loaded = ops->ensure_builtin_nyapp(id);
        if (!loaded)
            return std::unexpected(command_failure(loaded.error().to_string()));
        return *loaded;
    }
    return std::unexpected(command_failure(fmt::format("nyapp '{}' is not installed", id)));
}

// The app id that the "appid" argument of a call names.
std::expected<std::string, ControlError> named_appid(std::string_view method, OptionalValue const& params)
{
    // Yields the resolved id without loading anything, which is what close, restart and uninstall
    // need; info and pages go through named_app instead.
    auto args = VELMORA_TRY(parse_args<AppArgs>(method, params));
    return devtool::resolve_appid(args.appid);
}

// The app that the "appid" argument of a call names (resolve_app).
std::expected<std::shared_ptr<ny::NyApp>, ControlError> named_app(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<AppArgs>(method, params));
    return resolve_app(args.appid);
}

// Waits on this thread for an operation of the manager that answers through a callback.
template<class T>
std::expected<T, ControlError> await_operation(
    std::move_only_function<void(std::move_only_function<void(std::expected<T, ny::NyAppError>)>)> start)
{
    // run_async hands back a finished result, so `start` outlives the step that captures it by
    // reference. No deadline is given: the wait lasts until the callback is called. T cannot be
    // void, because the value is moved out of the outcome; open uses std::monostate for an
    // operation that has no value.
    return run_async<T>([&]() -> Step<T> {
        auto waiting = external<std::expected<T, ny::NyAppError>>(std::move(start));
        auto outcome = co_await std::move(waiting);
        if (!outcome)
            co_return std::unexpected(command_failure(outcome.error().to_string()));
        co_return std::move(*outcome);
    });
}

CommandResult list(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<ListArgs>(method, params));
    auto ops = operations();
    Value out = Value::array();
    // Without a manager the answer is an empty array, not an error.
    if (!ops)
        return out;
    auto const top = ops->get_current_nyapp();
    // Keeps the sort keys beside the JSON value, so that the comparison need not read them back
    // out of it.
    struct Entry {
        bool current;
        std::string appid;
        Value value;
    };
    std::vector<Entry> entries;
    for (auto const& info : ops->list_nyapps()) {
        if (!args.all && info.status != "opened" && info.status != "opening")
            continue;
        // The session has to match as well as the id, so another session of the same app is not
        // marked as current.
        bool const current = info.appid == top.appid && info.session_id == top.session_id;
        Value entry = Value::object();
        entry["appid"] = info.appid;
        entry["name"] = info.app_name;
        entry["status"] = info.status;
        entry["current"] = current;
        // The key is present in each entry, with null when the app has no current page.
        entry["page"] = info.current_page ? Value(*info.current_page) : Value(nullptr);
        entry["pages_count"] = info.page_entries.size();
        entries.push_back({ current, info.appid, std::move(entry) });
    }
    // The current entry comes first, the others follow by app id: with "c" current, the order is
    // c, a, b. Being stable, the sort leaves entries with equal keys in the order in which the
    // manager listed them.
    std::ranges::stable_sort(entries, [](Entry const& a, Entry const& b) {
        if (a.current != b.current)
            return a.current;
        return a.appid < b.appid;
    });
    for (auto& entry : entries)
        out.push_back(std::move(entry.value));
    return out;
}

CommandResult doctor()
{
    // The answer is constant and asks neither the manager nor the registry, so it is the same
    // whether or not the manager exists.
    Value out = Value::object();
    out["target"] = "nyapp";
    // The platform this session runs on, as a peer of the control socket reads it.
    out["platform"] = "linux";
    out["backend"] = "runner";
    Value capabilities = Value::object();
    capabilities["page_screenshot"] = Value { { "supported", true } };
    capabilities["page_input"] = Value { { "supported", true }, { "tier", "native" }, { "coordinate_space", "css_pixels" } };
    capabilities["runner"] = Value { { "supported", true } };
    out["capabilities"] = std::move(capabilities);
    out["coordinate_spaces"] = Value { { "page", "css_pixels" } };
    return out;
}

CommandResult current()
{
    auto ops = operations();
    // Without a manager the fields come from a default-constructed stack top, so the command still
    // succeeds.
    auto const top = ops ? ops->get_current_nyapp() : ny::NyAppStackTop {};
    return Value { { "appid", top.appid }, { "path", top.path } };
}

// Removes `key`, moving the last member into its place, as the record's writer does.
void swap_remove(Value& object, std::string_view key)
{
    // An absent key leaves the object as it was.
    auto found = object.find(key);
    if (found == object.end())
        return;
    // The object has at least one member here, since the key was found, so stepping back from
    // end() is valid.
    auto last = std::prev(object.end());
    if (found != last) {
        // Rebuilds the object member by member. Removing b from a, b, c, d skips d at the end and
        // writes it where b stood, which gives a, d, c.
        Value moved = Value::object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it == last)
                continue;
            if (it == found)
                moved[last.key()] = *last;
            else
                moved[it.key()] = *it;
        }
        // `found` and `last` point into the old contents and must not be used after this
        // assignment, hence the immediate return.
        object = std::move(moved);
        return;
    }
    object.erase(found);
}

CommandResult info(std::string_view method, OptionalValue const& params)
{
    auto app = VELMORA_TRY(named_app(method, params));
    auto out = app_info(*app).to_json();
    // The order of these keys shapes the result, because each removal moves whichever member is
    // last at that moment. From a, b, c, d, removing a and then b leaves d, c, while b and then a
    // leaves c, d.
    for (auto key : { "session_id", "current_page", "initial_route", "pages_count", "page_entries", "page_stack" })
        swap_remove(out, key);
    return out;
}

CommandResult pages(std::string_view method, OptionalValue const& params)
{
    auto app = VELMORA_TRY(named_app(method, params));
    // One snapshot serves the whole answer, so the entries, the current page and the stack belong
    // to the same moment.
    auto const runtime = app_info(*app);
    Value list = Value::array();
    for (auto const& entry : runtime.page_entries) {
        // Paths are compared with page_paths_match, not as plain strings. With no current page, no
        // entry is marked as current.
        bool const current = runtime.current_page && ny::page_paths_match(*runtime.current_page, entry.path);
        bool const in_stack = std::ranges::any_of(
            runtime.page_stack, [&](std::string const& path) { return ny::page_paths_match(path, entry.path); });
        list.push_back(Value { { "name", entry.name }, { "path", entry.path }, { "current", current }, { "in_stack", in_stack } });
    }
    return Value { { "appid", runtime.appid }, { "pages_count", runtime.page_entries.size() }, { "pages", std::move(list) } };
}

CommandResult eval(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<EvalArgs>(method, params));
    auto app = VELMORA_TRY(resolve_app(args.appid));
    auto const limit = args.timeout_ms.value_or(5000);
    // Set after resolve_app, so time spent loading the app does not count against the script's
    // limit.
    auto const deadline = devtool::deadline_after(limit);
    auto value = VELMORA_TRY(run_async<Value>([&]() -> Step<Value> {
        using Text = std::expected<std::string, ControlError>;
        // Adapts eval_logic to a callback that carries a ControlError, so that a failed script and
        // a timeout reach the code below as the same type.
        std::move_only_function<void(std::move_only_function<void(Text)>)> start = [&](std::move_only_function<void(Text)> done) {
            (app)->eval_logic(args.script, [done = std::move(done)](std::expected<std::string, ny::NyAppError> answer) mutable {
                if (!answer)
                    return done(std::unexpected(command_failure(answer.error().to_string())));
                done(std::move(*answer));
            });
        };
        // Supplies the answer once the deadline has passed; a limit of 250 gives "nyapp eval timed
        // out after 250ms".
        std::function<Text()> late = [limit] { return Text(std::unexpected(
            command_failure(fmt::format("nyapp eval timed out after {}ms", limit)))); };
        auto waiting = external<Text>(std::move(start), deadline, std::move(late));
        auto text = co_await std::move(waiting);
        VELMORA_CO_TRY_VOID(text);
        // Holds the parser's message beyond the handler, where the exception that owns the text no
        // longer exists.
        std::string problem;
        try {
            // The script's answer arrives as text and has to parse as JSON. Only a parse error is
            // turned into a command failure here.
            co_return velmora::json::parse_lenient_or_throw<Value>(*text);
        } catch (Value::parse_error const& error) {
            problem = error.what();
        }
        co_return std::unexpected(
            command_failure(ny::NyAppError::bridge("JSON Processing Error: " + problem).to_string()));
    }));
    return Value { { "value", std::move(value) } };
}

// The first page of an opened app: a current page within 15 s, then that page ready within
// what is left of them.
Step<NyAppDevPageWaitResult> wait_for_open_page(std::shared_ptr<ny::NyApp> app, std::function<std::optional<std::string>()> probe)
{
    // One deadline covers both stages. The coroutine holds its own reference to the app, so the
    // app object exists until the wait is over.
    auto const deadline = Clock::now() + FIRST_PAGE_BUDGET;
    std::optional<std::string> instance_id;
    for (;;) {
        // The probe runs before the deadline check, so a page that appears during the last pause
        // is still accepted.
        instance_id = probe();
        if (instance_id)
            break;
        auto const now = Clock::now();
        if (now >= deadline)
            co_return std::unexpected(command_failure("nyapp open timed out waiting for its first page"));
        if (base::host_shutdown_token().stop_requested())
            co_return std::unexpected(command_failure("the application is quitting"));
        // Never sleeps beyond the deadline: with 8 ms left the pause is 8 ms, not 20.
        co_await sleep_for(std::min<Clock::duration>(FIRST_PAGE_POLL, deadline - now));
    }
    // The probe can succeed just after the deadline, which would make the difference negative.
    // Without the clamp, the unsigned cast below would turn -1 ms into 18446744073709551615. A
    // page found after 4.2 s leaves 10800 ms.
    auto const left = std::max<Clock::duration>(Clock::duration::zero(), deadline - Clock::now());
    auto const left_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    // Waits for the very page instance that the probe found, by its instance id.
    auto waiting = devtool::nyapp_dev_page_wait(app->appid(), instance_id, std::nullopt, std::nullopt,
        devtool::NyAppDevPageWaitState::Ready, left_ms);
    co_return co_await std::move(waiting);
}

std::optional<std::string> current_page_id(ny::NyApp& app)
{
    auto page = ny::pages::current_page(app);
    // Both a failed lookup and a null page count as "no page yet", so the polling goes on instead
    // of failing the command.
    if (!page || !*page)
        return std::nullopt;
    return (*page)->instance_id();
}

// Where the app shows in the shell, settled for up to 3 s while it is only in the background
// or hidden.
Value surface_presence(std::string const& appid)
{
    // Looks up the app, the window and the region afresh on each round, since any of them can go
    // away between rounds.
    auto read = [&]() -> std::optional<surface::ShellPresence> {
        auto app = ny::runtime_registry::try_get(appid);
        auto window = surface::primary_window_controller();
        if (!app || !window)
            return std::nullopt;
        auto region = ny::NyApps::current_open_region(*app);
        if (!region)
            return std::nullopt;
        return surface::shell_presence(appid,
            *region == ny::NyAppOpenRegion::Aside ? surface::OpenRegion::Aside : surface::OpenRegion::Main,
            ny::NyApps::open_panel_id(*app), window->presentation_plan());
    };
    // With a pause of 50 ms between rounds, 3 s allows for about 60 reads.
    auto const deadline = Clock::now() + SURFACE_SETTLE;
    for (;;) {
        auto presence = read();
        // A missing app, window or region ends the wait at once with null; only a known presence
        // that is not yet shown is polled again.
        if (!presence)
            return nullptr;
        // These three presentations end the polling early; any other one is reported only at the
        // deadline or when the application quits.
        auto const shown = presence->presentation == surface::ShellPresentation::Main
            || presence->presentation == surface::ShellPresentation::Dock
            || presence->presentation == surface::ShellPresentation::Overlay;
        // Once the application quits the presence is what it is now: the shell no longer changes.
        if (shown || Clock::now() >= deadline || base::host_shutdown_token().stop_requested())
            return Value { { "id", presence->id }, { "region", presence->region == surface::OpenRegion::Aside ? "aside" : "main" },
                { "presentation", surface::as_str(presence->presentation) } };
        (void)base::pause_unless_host_shuts_down(std::chrono::milliseconds(50));
    }
}

CommandResult open(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<OpenArgs>(method, params));
    // The channel and the placement are both checked before the app is touched, so a bad argument
    // changes nothing.
    auto channel = VELMORA_TRY(command_outcome(ny::parse_optional_channel(args.channel)));
    std::optional<ny::NyAppOpenRegion> requested;
    if (args.placement) {
        // Surrounding blanks are dropped but case matters: " aside " is accepted and "Main" is
        // refused.
        auto const region = std::string(base::trim(args.placement->region));
        if (region == "main")
            requested = ny::NyAppOpenRegion::Main;
        else if (region == "aside")
            requested = ny::NyAppOpenRegion::Aside;
        else
            return std::unexpected(
                command_failure(fmt::format("placement.region must be `main` or `aside`; got `{}`", region)));
    }
    auto options = ny::NyAppStartupOptions::new_(args.path.value_or(""));
    options.channel = channel;
    auto const& appid = args.appid;
    // True when the running instance may be reused as it is. A named channel with no running
    // instance leaves this false, which leads to the prepare branch.
    bool agrees = !args.channel;
    if (!agrees)
        if (auto live = ny::runtime_registry::try_get(appid))
            agrees = live->channel() == channel;
    auto const home_id = app_context::home_app_id();
    // Null when there is no home app or it is not running; both branches below pass it on as it
    // is.
    auto home = home_id ? ny::runtime_registry::try_get(*home_id) : nullptr;
    // Where the app is open now, or empty when it has no open region.
    auto const region = ny::runtime_registry::open_region(appid);
    auto ops = operations();
    if (!ops)
        return std::unexpected(command_failure(ny::NyAppError::runtime(NOT_INITIALIZED).to_string()));

    using AppOutcome = std::expected<std::shared_ptr<ny::NyApp>, ny::NyAppError>;
    std::shared_ptr<ny::NyApp> app;
    // An app that is open on a fitting channel is only shown again, in the region it already has,
    // so a requested placement does not move it. Anything else is prepared and then opened.
    if (agrees && region) {
        app = VELMORA_TRY(await_operation<std::shared_ptr<ny::NyApp>>([&](std::move_only_function<void(AppOutcome)> done) {
            ops->show_nyapp_in_region(home, appid, *region, std::nullopt, std::move(done));
        }));
        // A blank path skips the reopen, so the app is shown at the page it was on.
        if (!base::trim(options.path).empty())
            if (auto delivered = ops->manager()->deliver_reopen(app, options); !delivered)
                return std::unexpected(command_failure(delivered.error().to_string()));
    } else {
        using Prepared = std::expected<std::monostate, ny::NyAppError>;
        // Preparation has to succeed before the app is opened; its failure ends the command. The
        // inner callback turns the void result into std::monostate, as await_operation needs a
        // value.
        VELMORA_TRY_VOID(await_operation<std::monostate>([&](std::move_only_function<void(Prepared)> done) {
            ops->prepare_nyapp_open(appid, channel,
                [done = std::move(done)](std::expected<void, ny::NyAppError> outcome) mutable {
                    if (!outcome)
                        return done(std::unexpected(std::move(outcome).error()));
                    done(std::monostate {});
                });
        }));
        // The present region wins over the requested one. An app open in the aside that is
        // reopened on another channel with placement main stays in the aside; with neither region
        // known, main is used.
        auto const target = region ? *region : requested.value_or(ny::NyAppOpenRegion::Main);
        auto opened = ops->open_nyapp_in_region(home, appid, target, std::nullopt, options);
        if (!opened)
            return std::unexpected(command_failure(opened.error().to_string()));
        app = *opened;
    }

    // Both branches end up here, so a reused app too must have a ready page. A timeout fails the
    // command but does not close the app.
    auto const first = VELMORA_TRY(run_async<NyAppDevPageWaitResult>([&] {
        std::weak_ptr<ny::NyApp> weak = app;
        return wait_for_open_page(app, [weak]() -> std::optional<std::string> {
            auto live = weak.lock();
            return live ? current_page_id(*live) : std::nullopt;
        });
    }));
    Value out = Value::object();
    out["appid"] = app->appid();
    out["path"] = first.page.path;
    out["page"] = first.page.to_json();
    // Read last, once the page is ready, and can add up to 3 s to the wait of up to 15 s for the
    // page. A null surface does not fail the command.
    out["surface"] = surface_presence(app->appid());
    return out;
}

CommandResult close(std::string_view method, OptionalValue const& params)
{
    auto id = VELMORA_TRY(named_appid(method, params));
    auto ops = operations();
    // Without a manager the app is reported as not found, unlike in open and uninstall, which say
    // that the manager is not initialized.
    if (!ops)
        return std::unexpected(command_failure(ny::NyAppError::resource_not_found(id).to_string()));
    if (auto closed = ops->close_nyapp(id); !closed)
        return std::unexpected(command_failure(closed.error().to_string()));
    // The id in the answer is the resolved one, which may differ from the text in the argument.
    return Value { { "ok", true }, { "action", "close" }, { "appid", id } };
}

CommandResult restart(std::string_view method, OptionalValue const& params)
{
    auto id = VELMORA_TRY(named_appid(method, params));
    // The manager is not checked here; a failed or overlong restart comes back as the error of
    // nyapp_dev_restart, which gets a limit of 15 s.
    auto page = VELMORA_TRY(run_async<NyAppDevPageInfo>([&] { return devtool::nyapp_dev_restart(id, RESTART_LIMIT); }));
    return Value { { "ok", true }, { "action", "restart" }, { "appid", id }, { "page", page.to_json() } };
}

CommandResult uninstall(std::string_view method, OptionalValue const& params)
{
    auto id = VELMORA_TRY(named_appid(method, params));
    auto manager = ny::registry_manager();
    if (!manager)
        return std::unexpected(command_failure(ny::NyAppError::runtime(NOT_INITIALIZED).to_string()));
    // Three cases: a live app is destroyed first, an app that is not live goes straight on to
    // removal while some other app is live, and with no live app at all the command fails before
    // the store is reached.
    if (manager->live(id)) {
        // Shut down without asking the user interface to hide it: it is going away altogether.
        manager->destroy_nyapp_with_options(id, true);
    } else if (manager->live_apps().empty()) {
        return std::unexpected(command_failure(ny::NyAppError::runtime("No NyApp runtime available").to_string()));
    }
    // Comes after the shutdown above, so a failure from here on leaves a formerly live app stopped
    // but not reported as uninstalled.
    auto store = ny::installed_store_services();
    if (!store)
        return std::unexpected(
            command_failure(ny::NyAppError::runtime("the mini-app store is not installed").to_string()));
    if (auto removed = store->uninstall_all(id); !removed)
        return std::unexpected(command_failure(removed.error().to_string()));
    return Value { { "ok", true }, { "action", "uninstall" }, { "appid", id } };
}

}

HandlerOutcome handle_nyapp_command_impl(std::string_view method, OptionalValue params)
{
    // Names are matched exactly. The handlers for doctor and current take no parameters, so
    // whatever a caller sends with them is ignored; the others get the method name too, for
    // parse_args.
    if (method == "nyapp.list")
        return list(method, params);
    if (method == "nyapp.doctor")
        return doctor();
    if (method == "nyapp.current")
        return current();
    if (method == "nyapp.info")
        return info(method, params);
    if (method == "nyapp.pages")
        return pages(method, params);
    if (method == "nyapp.eval")
        return eval(method, params);
    if (method == "nyapp.open")
        return open(method, params);
    if (method == "nyapp.close")
        return close(method, params);
    if (method == "nyapp.restart")
        return restart(method, params);
    if (method == "nyapp.uninstall")
        return uninstall(method, params);
    // Wrapped in CommandResult so that the error enters HandlerOutcome as the same type that the
    // handlers return.
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown nyapp handler: {}", method))));
}

}
