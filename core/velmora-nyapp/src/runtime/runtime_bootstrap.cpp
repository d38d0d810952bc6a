/*
 * Brings the app runtime up once per process, from checking the wiring to a running home app.
 * init_with_native_authority drives the numbered steps and the rest of the code serves it: routes
 * and authorities come first, then private folders, the installed-app index, the worker pool and
 * the manager, and last setup_home and the cache clean-up. The order carries meaning: the index
 * needs its folders, debris is swept only after a lost index is rebuilt, and setup_home reads
 * m_platform and m_manager. Errors travel back as NyAppError values; the set-aside notices and the
 * previous terminate handler are state shared by the whole process.
 */
#include <velmora/nyapp/runtime/runtime_bootstrap.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/routes/app_navigation_routes.h>
#include <velmora/nyapp/routes/device_routes.h>
#include <velmora/nyapp/routes/navigation_routes.h>
#include <velmora/nyapp/routes/terminal_automation.h>
#include <velmora/nyapp/routes/page_dialog_routes.h>
#include <velmora/nyapp/routes/ui_event_delegate.h>

#include "manager/lifecycle_log.h"

#include <velmora/app_context/access.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/grants.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/store/data_profiles.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/synthetic_apps.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <random>

namespace velmora::nyapp {

namespace fs = std::filesystem;
using log::LogLevel;
using lifecycle::log;

namespace {

// A folder of the owner's alone, with its missing ancestors.
std::expected<void, NyAppError> create_dir(fs::path const& dir)
{
    if (auto created = base::create_private_directories(dir); !created)
        return std::unexpected(NyAppError::io(fmt::format("{}: {}", dir.string(), created.error().message())));
    return {};
}

}

// Gives the recorded Release version only when the record, its folder and its manifest all hold
// up. An empty result covers "never installed" as well as "unreadable", and home_install_reason
// turns both into a fresh install from the bundled assets.
std::optional<update::Version> inspect_installed_home(std::string const& home_id)
{
    auto record = metadata::get(home_id, Channel::Release);
    if (!record) {
        log(LogLevel::Warn, "Failed to inspect installed home nyapp version: " + record.error().to_string(), home_id);
        return std::nullopt;
    }
    // The outer result says whether the lookup worked, the inner one whether a record exists.
    // Having no record is ordinary on a first start, so it is not logged.
    if (!*record)
        return std::nullopt;
    // A recorded path of blanks trims down to an empty path, which the next check treats like a
    // folder that is gone.
    auto const dir = fs::path(std::string(base::trim((*record)->install_path.string())));
    std::error_code error;
    // The error_code overloads make a failed stat read as false instead of throwing. A record
    // whose folder or nyapp.json is gone is dropped, so the index stops naming an install that
    // does not exist.
    if (dir.empty() || !fs::is_directory(dir, error) || !fs::is_regular_file(dir / "nyapp.json", error)) {
        (void)metadata::remove(home_id, Channel::Release);
        return std::nullopt;
    }
    // From here a manifest that cannot be read, parsed or turned into a config leaves the record
    // in place; the upsert in setup_home writes over it once the reinstall has succeeded.
    auto text = base::read_file_beneath(dir, "nyapp.json");
    if (!text) {
        log(LogLevel::Warn,
            "Failed to inspect installed home nyapp version: " + base::describe_beneath_error(text.error()), home_id);
        return std::nullopt;
    }
    auto value = json::parse(*text);
    if (!value) {
        log(LogLevel::Warn, "Failed to inspect installed home nyapp version: " + value.error().text(), home_id);
        return std::nullopt;
    }
    auto config = NyAppConfig::from_value(*value);
    if (!config) {
        log(LogLevel::Warn, "Failed to inspect installed home nyapp version: " + config.error().text(), home_id);
        return std::nullopt;
    }
    if (base::is_blank(config->get_initial_route())) {
        log(LogLevel::Warn,
            fmt::format("Installed home nyapp manifest has no pages: {}; reinstalling bundled home app",
                (dir / "nyapp.json").string()),
            home_id);
        (void)metadata::remove(home_id, Channel::Release);
        return std::nullopt;
    }
    // The version comes from the record, not from the manifest. After a bundled install that is
    // the configured home version which setup_home stored.
    return (*record)->version.version();
}

std::optional<std::string> home_install_reason(
    bool dev_session, std::optional<update::Version> const& installed, update::Version const& shipped)
{
    if (dev_session)
        return "dev session active; refreshing from bundled assets";
    // Has to come before the comparison, which dereferences the installed version.
    if (!installed)
        return "home nyapp is not installed or install is invalid";
    if (*installed < shipped)
        return fmt::format("bundled version {} is newer than installed {}", shipped.to_string(), installed->to_string());
    return std::nullopt;
}

namespace {

// The set-aside copies of the runtime's folders, each until the person has been told of it.
base::SetAsideNotice g_installs_aside { base::DamagedStore::InstalledApps };
base::SetAsideNotice g_storage_aside { base::DamagedStore::AppStorage };
base::SetAsideNotice g_cache_aside { base::DamagedStore::Cache };

// One of the runtime's own folders, the owner's alone. A file, FIFO or link in its place is set
// aside and the folder made: left there, it would keep every start from going on. A folder an
// earlier version made open to others is narrowed.
std::expected<void, NyAppError> prepare_private_folder(fs::path const& dir, base::SetAsideNotice& notice)
{
    // The steps build on each other: whatever is not a folder is moved away first, then a folder
    // that is not ours is refused, and only then is the folder made and narrowed.
    auto aside = base::set_aside_wrong_kind(dir, base::EntryKind::Folder, "making it again", notice);
    if (!aside)
        return std::unexpected(NyAppError::io(aside.error()));
    // The inner value is set only when something was really moved, so an ordinary start logs
    // nothing here.
    if (*aside)
        log(LogLevel::Error, (*aside)->line, {});
    if (auto refused = base::not_ours(dir, base::EntryKind::Folder))
        return std::unexpected(NyAppError::io(*refused));
    VELMORA_TRY_VOID(create_dir(dir));
    std::error_code error;
    // Takes bits away and adds none: 0755 becomes 0700, and the owner's bits stay as they are. The
    // error is dropped, so a file system that refuses the change does not stop the start.
    fs::permissions(dir, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, error);
    return {};
}

}

// Stops at the first folder that cannot be prepared and returns its error;
// init_with_native_authority then ends the start before the index is opened.
std::expected<void, NyAppError> prepare_runtime_directories(fs::path const& data_dir, fs::path const& cache_dir)
{
    auto const root = data_dir / "velmora";
    // The velmora folder itself first: the folders below are looked at through it.
    VELMORA_TRY_VOID(prepare_private_folder(root, g_storage_aside));
    // Each folder is paired with the notice for the kind of loss the person would see, so installs
    // and plugins report through one notice. The temp folder lies under cache_dir, outside root,
    // and relies on create_dir for its missing ancestors.
    std::pair<fs::path, base::SetAsideNotice*> const folders[] = {
        { root / "nyapps", &g_installs_aside },
        { root / "plugins", &g_installs_aside },
        { root / "userdata", &g_storage_aside },
        { root / "usercache", &g_cache_aside },
        { root / "storage", &g_storage_aside },
        { cache_dir / "velmora" / "nyapps" / "temp", &g_cache_aside },
    };
    for (auto const& [dir, notice] : folders)
        VELMORA_TRY_VOID(prepare_private_folder(dir, *notice));
    // No downloads folder here: a download makes its folder when it places its file, and says so
    // when it cannot. A ~/Downloads that is a file, or a link to a drive not plugged in, is then
    // that download's error rather than a start that never comes.
    return {};
}

namespace {

// An install or update that ended part-way (the process killed while it unpacked) leaves its
// folder in the installed root with no record naming it; nothing installs yet, so every such
// folder is debris.
void remove_unfinished_installs(fs::path const& data_dir)
{
    // Without a readable index no folder could be told from debris, so nothing is removed.
    auto index = metadata::current_index();
    if (!index)
        return;
    // A folder that cannot be removed is only logged; leftover debris is no reason to fail the
    // start.
    auto const report = cache::remove_unrecorded_installs(data_dir / "velmora" / "nyapps", *index);
    for (auto const& failure : report.failures)
        log(LogLevel::Warn, "Failed to remove an unfinished install: " + failure, {});
}

// A damaged index was set aside and a fresh one made: the apps whose folders are still there
// are installed again as far as the person can tell.
metadata::IndexRebuild index_rebuild(fs::path const& data_dir, fs::path const& cache_dir)
{
    // The folders are captured by value because the callback is handed to set_index_rebuild and is
    // kept after the locals of init_with_native_authority are gone.
    return [dirs = StoreDirs { data_dir, cache_dir }](metadata::MetadataIndex const& index) {
        auto const recorded = UpdateManager(dirs, index).rebuild_installed_records();
        log(LogLevel::Warn, fmt::format("Installed app index rebuilt from {} install folders", recorded), {});
    };
}

}

// Reads the whole package into memory, writes it to a staging folder, checks the manifest there
// and only then swaps it in. A failure before the swap leaves the target untouched. The index is
// not written here: setup_home records the install after this returns.
std::expected<void, NyAppError> install_bundled_package(
    platform::Platform const& platform, std::string const& app_id, fs::path const& target)
{
    // 1. Collect the files: depth first with an explicit stack; an asset whose data reads
    // non-empty is a file, anything else is listed as a directory.
    std::vector<std::pair<std::string, std::string>> files;
    // The walk starts at the asset folder named after the app id, which is why the id is cut off
    // each path again below.
    std::vector<std::string> stack { app_id };
    auto const& assets = platform.assets();
    while (!stack.empty()) {
        auto const dir = std::move(stack.back());
        stack.pop_back();
        for (auto const& name : assets.list_asset_directory(dir)) {
            // Trailing slashes are trimmed before joining: "home/pages/" and "a.js" give
            // "home/pages/a.js". An empty or "/" folder adds no prefix.
            std::string path = dir.empty() || dir == "/" ? name : std::string(dir.substr(0, dir.find_last_not_of('/') + 1)) + "/" + name;
            // An asset that reads empty and lists nothing is left out of the install.
            if (auto data = assets.read_asset_data(path); data && !data->empty())
                files.emplace_back(path.substr(app_id.size() + 1), std::move(*data));
            else if (!assets.list_asset_directory(path).empty())
                stack.push_back(std::move(path));
        }
    }

    // 2. Write them into a staging directory beside the target and swap it in, so that a
    // failure never leaves the Home app without a package.
    auto const staging = target.parent_path() / (target.filename().string() + ".staging");
    std::error_code error;
    // An interrupted run may have left a staging folder behind, and its old files would otherwise
    // end up in the new package.
    fs::remove_all(staging, error);
    if (auto created = create_dir(staging); !created)
        return created;
    // Uses an error_code of its own, because the last failure path calls it before putting the
    // message of the outer error into its result.
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    for (auto const& [relative, data] : files) {
        auto const path = staging / relative;
        if (auto created = create_dir(path.parent_path()); !created) {
            cleanup();
            return created;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing flushes what is still buffered, so a full disk may show only now. The stream is
        // therefore closed before its state is tested.
        out.close();
        // The owner's alone, as an app installed from a package (the staging folder keeps
        // others out while it is written).
        std::error_code narrowed;
        // Replaces the mode as a whole, giving 0600 whatever the umask left.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, narrowed);
        if (!out || narrowed) {
            cleanup();
            return std::unexpected(NyAppError::io("failed to write " + path.string()));
        }
    }
    // Reads the manifest back from disk, so what is checked is what was written. A missing
    // nyapp.json gives empty text, which is not valid JSON and ends the install below.
    std::ifstream manifest(staging / "nyapp.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
    auto value = json::parse(text);
    if (!value) {
        cleanup();
        return std::unexpected(NyAppError::invalid_json_file("nyapp.json: " + value.error().text()));
    }
    // Runs before the swap, so a manifest that NyAppConfig refuses cannot replace a package that
    // works.
    if (auto config = NyAppConfig::from_value(*value); !config) {
        cleanup();
        return std::unexpected(NyAppError::invalid_parameter("nyapp.json: " + config.error().text()));
    }
    // The old package steps aside under this name because a rename does not replace a folder that
    // has content. It is also what gets put back if the swap fails.
    auto const previous = target.parent_path() / (target.filename().string() + ".previous");
    fs::remove_all(previous, error);
    if (fs::exists(target))
        fs::rename(target, previous, error);
    // A successful rename clears the error, so the test below speaks for this call alone. If
    // moving the old package aside failed, its files still fill the target and this rename fails
    // as well.
    fs::rename(staging, target, error);
    if (error) {
        std::error_code ignored;
        // Puts the old package back, so the home app still has one after a failed swap.
        if (fs::exists(previous))
            fs::rename(previous, target, ignored);
        cleanup();
        return std::unexpected(NyAppError::io(fmt::format("failed to install {}: {}", target.string(), error.message())));
    }
    // The new package stands from here on, so failures in these last two steps are ignored.
    fs::remove_all(previous, error);
    // A rename keeps the folder's own modification time, so it is set to the moment of the
    // install.
    fs::last_write_time(target, fs::file_time_type::clock::now(), error);
    return {};
}

NyAppRuntime::NyAppRuntime(RuntimeWiring wiring)
    : m_wiring(std::move(wiring))
{
    // Only the clock has a fallback; the other services must be passed in, and check_wiring
    // reports a gap among them.
    if (!m_wiring.clock)
        m_wiring.clock = host_lifecycle_clock();
}

// Changes nothing and only looks, so init_with_native_authority can call it first and fail while
// the process is still untouched. The two callables are tested here and the service objects go
// through check_linked.
std::expected<void, NyAppError> NyAppRuntime::check_wiring() const
{
    if (!m_wiring.start_logic_executor)
        return std::unexpected(NyAppError::runtime("the logic executor is not linked"));
    if (!m_wiring.trim_cache_dir)
        return std::unexpected(NyAppError::runtime("the cache clean-up is not linked"));
    return check_linked({ m_wiring.logic, m_wiring.pages, m_wiring.surfaces, m_wiring.store, m_wiring.clock });
}

void NyAppRuntime::register_synthetic_nyapp(std::string const& app_id)
{
    // The qualifier matters: without it the name would find this method again and recurse without
    // end. The call in run_host_extension_registration is qualified for the same reason.
    nyapp::register_synthetic_nyapp(app_id);
}

void NyAppRuntime::register_builtin_routes()
{
    // The registry is process-wide, and a name registered twice is a programming error: the
    // built-in routes go in once, whichever runtime asks first.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = get_route_registry();
        auto check = [](std::expected<void, std::string> registered) {
            if (!registered) {
                log(LogLevel::Error, registered.error(), {});
                std::abort();
            }
        };
        check(register_navigation_routes(registry));
        check(register_app_navigation_routes(registry));
        check(register_device_routes(registry));
        check(register_page_dialog_routes(registry));
        // The chrome's events reach the apps through the same host layer.
        install_nyapp_event_result(make_nyapp_event_delegate());
    });
    // Set on each runtime that asks, also when an earlier one already did the process-wide
    // registration.
    m_routes_registered = true;
}

void NyAppRuntime::run_host_extension_registration(std::move_only_function<void()> task)
{
    if (auto ran = nyapp::run_host_extension_registration(std::move(task)); !ran) {
        // A registration inside another would leave the extension table half-built.
        log(LogLevel::Error, ran.error().text(), {});
        std::abort();
    }
}

void NyAppRuntime::register_framework_logic_extension(std::shared_ptr<LogicExtension> extension)
{
    register_logic_extension(std::move(extension), true);
}

namespace {

// Filled once by install_fault_handler and read by on_fault to pass the fault on.
std::terminate_handler g_previous_fault_handler = nullptr;

// A terminate handler must not return. This one logs, hands over to the handler that was there
// before, and aborts if there is none or if it comes back.
[[noreturn]] void on_fault()
{
    // current_exception is null when terminate was called with no exception in flight;
    // fault_report then keeps its default text.
    VELMORA_LOG_ERROR("velmora_nyapp::runtime", "{}", fault_report(std::current_exception()));
    if (g_previous_fault_handler)
        g_previous_fault_handler();
    std::abort();
}

}

// Rethrows the fault, since catching it is how its type can be told. A runtime_error("boom") gives
// "nyapp runtime panic: boom at unknown location"; a null pointer or a type not caught by name
// keeps the "unknown panic message" text.
std::string fault_report(std::exception_ptr fault)
{
    std::string message = "unknown panic message";
    if (fault) {
        try {
            std::rethrow_exception(fault);
        } catch (std::exception const& error) {
            message = error.what();
        } catch (std::string const& text) {
            message = text;
        } catch (char const* text) {
            // Building a std::string from a null pointer is undefined, and a thrown char const*
            // may be null.
            if (text)
                message = text;
        } catch (...) {
        }
    }
    return "nyapp runtime panic: " + message + " at unknown location";
}

void install_fault_handler()
{
    static std::once_flag installed;
    // The guard against a second call is essential: set_terminate would then return on_fault
    // itself, and the handler would call itself for ever.
    std::call_once(installed, [] { g_previous_fault_handler = std::set_terminate(&on_fault); });
}

// Runs the start in numbered steps and returns at the first error that matters, without undoing
// the process-wide steps already taken. A later call in the same process is refused when it finds
// the resolver or manager slot taken.
std::expected<RuntimeHandles, NyAppError> NyAppRuntime::init_with_native_authority(
    platform::PlatformOptions const& record, ResourceGrantResolver app_resolver, ResourceGrantResolver devtools_resolver,
    NativeAuthorityInstaller installer)
{
    // The wiring is checked before any process-wide slot is touched.
    VELMORA_TRY_VOID(check_wiring());

    // 1.
    install_fault_handler();

    // 2-3.
    register_builtin_routes();
    auto platform = platform::Platform::create(record);
    register_platform(platform);
    std::weak_ptr<platform::Platform> weak_platform = platform;
    // The runtime keeps the strong reference, which setup_home uses later. The authorities below
    // get weak ones, so they do not keep the platform alive.
    m_platform = platform;

    // 4.
    if (app_resource_grant_resolver() || (devtools_resolver && devtools_resource_grant_resolver()))
        return std::unexpected(NyAppError::runtime("native resource grant resolvers were already installed"));
    // Both slots were looked at before either is filled, so a taken devtools slot does not leave
    // the app resolver installed alone. The results are still checked, because a process-wide slot
    // can be filled between the look and the install.
    if (app_resolver && !install_app_resource_grant_resolver(std::move(app_resolver)))
        return std::unexpected(NyAppError::runtime("native app resource grant resolver was already installed"));
    if (devtools_resolver && !install_devtools_resource_grant_resolver(std::move(devtools_resolver)))
        return std::unexpected(NyAppError::runtime("native devtools grant resolver was already installed"));
    install_nyapp_host_hooks(m_wiring.host_hooks);

    // 5.
    NativeAuthorities authorities {
        std::make_shared<NativeControlPlaneAuthority>(weak_platform),
        std::make_shared<NativeControlPlaneAuthority>(weak_platform),
        std::make_shared<NativeControlPlaneAuthority>(weak_platform),
        std::make_shared<TerminalAutomationAuthority>(weak_platform),
    };
    // The installer is optional. When present it sees the authorities before any folder is
    // touched, and its refusal ends the start.
    if (installer) {
        if (auto installed = installer(authorities); !installed)
            return std::unexpected(NyAppError::runtime(installed.error()));
    }

    // 6-8.
    fs::path const data_dir = platform->data_dir();
    fs::path const cache_dir = platform->cache_dir();
    auto prepared = prepare_runtime_directories(data_dir, cache_dir);
    // Starts as a success without a path, so that a failure in either step can share the one error
    // branch below. The database is opened only once its folders are prepared.
    std::expected<std::optional<fs::path>, NyAppError> index = std::nullopt;
    if (prepared) {
        sweep_test_profiles(data_dir);
        index = metadata::open_database(data_dir);
    }
    if (!prepared || !index) {
        auto const error = prepared ? index.error() : prepared.error();
        log(LogLevel::Error, "Failed to prepare directory structure: " + error.to_string(), {});
        return std::unexpected(error);
    }
    // NB: before the clean-up, which would take folders the fresh index does not name as debris.
    auto rebuild = index_rebuild(data_dir, cache_dir);
    // A path here means the damaged index was set aside and the current one is fresh, so the
    // records are rebuilt at once.
    if (*index) {
        if (auto current = metadata::current_index())
            rebuild(*current);
    }
    // Damage that shows only later is met the same way.
    metadata::set_index_rebuild(std::move(rebuild));
    remove_unfinished_installs(data_dir);

    // 9.
    // The pool's start logs "NyApps manager initialized with 5 workers" once it is ready.
    auto workers = VELMORA_TRY(m_wiring.start_logic_executor(LOGIC_WORKERS));

    // 10.
    NyAppsOptions options;
    // The manager gets the result of its own create call, not m_platform. setup_home reads the
    // bundled assets through m_platform but creates the app with the manager's platform.
    options.runtime = platform::Platform::create(record);
    options.workers = workers;
    options.services = { m_wiring.logic, m_wiring.pages, m_wiring.surfaces, m_wiring.store, m_wiring.clock };
    auto manager = VELMORA_TRY(NyApps::create(std::move(options)));
    // m_manager is assigned only after this succeeds, so a refused runtime never holds a manager
    // that the registry does not know.
    if (!runtime_registry::install_nyapps_manager(manager)) {
        auto const error = NyAppError::runtime("NyApps manager singleton had been initialized by another instance");
        log(LogLevel::Error, error.to_string(), {});
        return std::unexpected(error);
    }
    m_manager = manager;
    m_operations = std::make_shared<NyAppOperations>(m_manager);

    // 11.
    auto const* config = app_context::app_config();
    // No config, no home id or no home version is a valid setup: the start succeeds, m_home_app_id
    // stays unset and the cache clean-up still runs.
    if (!config || config->home_app_id.empty() || config->home_app_version.empty()) {
        log(LogLevel::Info, "NyApps initialized without a home nyapp", {});
        spawn_cache_cleanup(data_dir);
        // Only the browser authority is returned; the other three leave this function through the
        // installer alone.
        return RuntimeHandles { authorities.browser };
    }
    // An error here ends the start before the cache clean-up is posted.
    VELMORA_TRY_VOID(setup_home(config->home_app_id, config->home_app_version));
    log(LogLevel::Info, "NyApps initialized successfully", config->home_app_id);
    spawn_cache_cleanup(data_dir);
    return RuntimeHandles { authorities.browser };
}

// Needs m_platform and m_manager to be set. First the package on disk is brought up to date, then
// the live home instance is found or created, and last its service is triggered.
std::expected<void, NyAppError> NyAppRuntime::setup_home(std::string const& home_id, std::string const& home_version)
{
    // 11.1.
    auto shipped = update::Version::parse(home_version);
    // Without a version there is nothing to compare the install with, so this fails before
    // anything on disk changes.
    if (!shipped) {
        log(LogLevel::Error,
            fmt::format("Invalid bundled home nyapp version '{}': {}", home_version, update::to_string(shipped.error())),
            home_id);
        return std::unexpected(NyAppError::invalid_parameter(
            fmt::format("invalid bundled home nyapp version '{}': {}", home_version, update::to_string(shipped.error()))));
    }

    // 11.2-11.5.
    if (is_dev_bundle_appid(home_id)) {
        log(LogLevel::Info, "Home nyapp is dev-sourced; serving from dev root, skipping bundled-asset install", home_id);
    } else {
        // The inspection is an argument and so runs in a dev session too, which means a dead
        // record is dropped even when the answer is already settled.
        auto const reason = home_install_reason(dev_session_active(), inspect_installed_home(home_id), *shipped);
        if (reason) {
            log(LogLevel::Info, "Installing home nyapp from bundled assets: " + *reason, home_id);
            auto const target = fs::path(m_platform->data_dir()) / "velmora" / "nyapps"
                / nyapp_fingermark(home_id, Channel::Release);
            // Held to the end of this block, across both the swap and the upsert, because until
            // the record is written no index entry names the new folder.
            auto const held = cache::protect_from_cleanup(target);
            auto done = install_bundled_package(*m_platform, home_id, target);
            // The record follows the files, so the index never names a package that failed to
            // install. It stores the shipped version, which makes the next ordinary start find
            // nothing to do.
            if (done)
                done = metadata::upsert({
                    .nyappid = home_id,
                    .release_type = Channel::Release,
                    .version = update::SemanticVersion::from(*shipped),
                    .fingermark = nyapp_fingermark(home_id, Channel::Release),
                    .install_path = target,
                    .last_open_at = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                                        .count(),
                });
            if (!done) {
                log(LogLevel::Error, "Failed to install home NyApp: " + done.error().to_string(), {});
                return std::unexpected(done.error());
            }
        } else if (m_wiring.store->has_downloaded_update(home_id, Channel::Release)) {
            // Reached only when the installed package was just found valid and new enough. A
            // failed update is therefore a warning, and the start goes on.
            if (auto applied = m_wiring.store->apply_downloaded_update(m_platform, home_id, Channel::Release); applied)
                log(LogLevel::Info, "Applied pending home nyapp update before startup", home_id);
            else
                log(LogLevel::Warn, "Failed to apply pending home nyapp update: " + applied.error().to_string(), home_id);
        }
    }

    // 11.6. Inside the admission and under the app id's transition lock.
    std::shared_ptr<NyApp> home;
    {
        // The permit is taken before the transition lock and outlives it. A refused permit becomes
        // the same kind of error as a failed creation, and both are handled below.
        auto permit = m_manager->admission()->enter(home_id);
        std::expected<void, NyAppError> created;
        if (!permit) {
            created = std::unexpected(std::move(permit).error());
        } else {
            auto guard = m_manager->lock_transition(home_id);
            home = m_manager->live(home_id);
            // An instance already running under this id as an ordinary app cannot serve as home,
            // so it is destroyed first. One that is already home is reused.
            if (home && !home->is_home()) {
                m_manager->destroy_nyapp_with_options(home_id, true);
                home.reset();
            }
            if (!home) {
                prepare_dev_bundle_source(home_id, *m_manager);
                auto app = NyApp::new_as_home(home_id, m_manager->platform(), m_manager->workers(), Channel::Release);
                if (app) {
                    home = std::move(*app);
                    // Published while the transition lock is still held, so others who take that
                    // lock see the lookup, the creation and the publishing as one step.
                    m_manager->publish_instance(home);
                } else {
                    created = std::unexpected(std::move(app).error());
                }
            }
        }
        if (!created) {
            log(LogLevel::Error, "Failed to setup home NyApp: " + created.error().to_string(), home_id);
            return created;
        }
    }
    // Set only once a home instance exists.
    m_home_app_id = home_id;

    // 11.7.
    if (auto started = m_wiring.logic->create_app_svc(home); !started)
        log(LogLevel::Error, "Failed to trigger home app service: " + started.error().to_string(), home_id);
    return {};
}

void NyAppRuntime::spawn_cache_cleanup(fs::path const& data_dir)
{
    auto const limit = app_context::cache_max_size_bytes();
    // Zero means "no clean-up", not "keep nothing".
    if (limit == 0) {
        log(LogLevel::Info, "Cache cleanup disabled (cacheMaxSizeMB=0)", {});
        return;
    }
    // Captures copies and not this, so the posted job does not depend on the runtime still being
    // there when it runs.
    m_wiring.clock->post([trim = m_wiring.trim_cache_dir, root = data_dir / "velmora" / "usercache", limit] {
        std::error_code error;
        // A cache folder that cannot be opened sets the error, and the job ends quietly.
        fs::directory_iterator entries(root, error);
        if (error)
            return;
        for (auto const& entry : entries) {
            std::error_code ignored;
            // The limit goes to trim for each folder directly under usercache on its own, not for
            // their sum. Loose files beside them are passed over.
            if (entry.is_directory(ignored))
                trim(entry.path(), limit);
        }
    });
}

}
