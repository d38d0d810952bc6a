/*
 * Keeps the stored registry records of nyapps up to date and decides whether an app may open.
 * ensure_open_allowed uses a recent stored status or asks the provider, while ensure_fresh starts
 * background refreshes of stale listings. Both lead to fetch_records, which stores the answer,
 * drops the cached copy and announces the change, and then to fetch_icons, which adds the icon's
 * file name to that stored record. The methods share the tables in State, each under its own
 * mutex. Clocks, storage, downloads and threads are reached through RegistryDeps.
 */
#include <velmora/nyapp/store/registry.h>

#include <velmora/base/threads/oneshot.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/package_download.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/platform/platform.h>
#include <velmora/update/registry_listeners.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace velmora::nyapp::registry {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The most a registry's icon may hold: as much as the views read of an icon file. An answer
// without end filled the disk before.
constexpr std::uint64_t MAX_ICON_BYTES = 512 * 1024;

void warn(std::string message, std::optional<std::string_view> appid = std::nullopt)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Warn).with_appid(appid);
}

bool listing_needs_refresh(metadata::RegistryRecord const& record, std::int64_t now)
{
    // A listing without a usable name is refreshed whatever its age.
    return !record.name || base::trim(*record.name).empty() || stamp_is_expired(record.fetched_at, LISTING_MAX_AGE_SECS, now);
}

// Just these two states keep an app from opening; any other status, "unknown" included, lets it
// through.
bool is_blocking(provider::NyAppStatus status)
{
    return status == provider::NyAppStatus::Maintain || status == provider::NyAppStatus::Suspended;
}

}

std::int64_t now_secs()
{
    auto const secs
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 would give a negative count, which is raised to zero.
    return secs < 0 ? 0 : secs;
}

bool stamp_is_expired(std::int64_t stamp, std::int64_t max_age, std::int64_t now)
{
    // Wrapping like the signed arithmetic it stands for: a stamp far in the future is expired.
    auto const d = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(stamp));
    // The limit itself is still fresh. With a maximum age of 60 at time 1000, stamp 940 gives 60
    // and is fresh, 939 gives 61 and is expired, and 1005 gives -5 and is expired as well.
    return d < 0 || d > max_age;
}

bool stamp_is_expired(std::int64_t stamp, std::int64_t max_age) { return stamp_is_expired(stamp, max_age, now_secs()); }

// The "code" member is what registry_unavailable_status reads back to recognise this error, so the
// two functions have to change together.
NyAppError unavailable_error(std::string_view app_id, provider::NyAppStatus status)
{
    auto details = json::Value::object();
    details["bizCode"] = 3000;
    details["code"] = provider::as_str(status);
    details["appId"] = std::string(app_id);
    return NyAppError::script_runtime_host(
        "3000", fmt::format("nyapp {} is {} and cannot be opened", app_id, provider::as_str(status)), std::move(details));
}

// Recognises the error by its kind and its details, not by its message. Other errors, and details
// naming a status that does not block, give nullopt.
std::optional<provider::NyAppStatus> registry_unavailable_status(NyAppError const& error)
{
    if (error.kind() != NyAppError::Kind::ScriptRuntimeHost)
        return std::nullopt;
    auto const* details = error.data();
    if (!details || !details->is_object())
        return std::nullopt;
    auto const code = details->find("code");
    if (code == details->end() || !code->is_string())
        return std::nullopt;
    auto const status = provider::nyapp_status_from_str_lossy(code->get_ref<std::string const&>());
    if (!is_blocking(status))
        return std::nullopt;
    return status;
}

void notify_open_blocked(NyAppError const& error)
{
    // The warning is logged when the error carries no blocking status or when the call to the
    // listeners returns false.
    if (auto status = registry_unavailable_status(error); status && update::registry::notify_open_blocked(*status))
        return;
    warn("nyapp open blocked: " + error.to_string());
}

// Returns an extension, not a file name. "a/icon.JPEG?v=2" is cut to "a/icon.JPEG", then to
// "icon.JPEG", and "jpeg" is finally stored as "jpg".
std::string resolve_icon_file(std::string_view url)
{
    // The query and fragment go first because they may hold slashes and dots of their own:
    // "logo.svg?from=a/b.ico" would otherwise give "ico".
    if (auto const cut = url.find_first_of("?#"); cut != std::string_view::npos)
        url = url.substr(0, cut);
    // Reducing to the last path segment before looking for the dot keeps "v1.2/icon" from yielding
    // "2/icon"; it has no dot left and gives "png".
    if (auto const slash = url.rfind('/'); slash != std::string_view::npos)
        url = url.substr(slash + 1);
    auto const dot = url.rfind('.');
    if (dot == std::string_view::npos)
        return "png";
    auto extension = base::to_ascii_lower(url.substr(dot + 1));
    if (extension == "jpeg")
        return "jpg";
    if (extension == "svg" || extension == "jpg" || extension == "webp" || extension == "ico")
        return extension;
    return "png";
}

metadata::Channel channel_of(bool draft) { return draft ? metadata::Channel::Draft : metadata::Channel::Release; }

// State shared by the callers' threads and the spawned jobs. No method here takes a second of
// these mutexes while it holds one, which rules out a deadlock between them; keep it so when
// adding code.
struct NyAppRegistry::State {
    struct CachedRecord {
        // An app without a stored record is cached too, as nullopt, so repeated lookups of it do
        // not reach the index either.
        std::optional<metadata::RegistryRecord> record;
        Clock::time_point loaded_at;
    };
    std::mutex cache_mutex;
    std::map<std::string, CachedRecord, std::less<>> cache;
    std::mutex attempts_mutex;
    // When an app was last asked about, on the monotonic clock. ensure_fresh sets it before
    // starting a job and fetch_records sets it when an answer arrives.
    std::map<std::string, Clock::time_point, std::less<>> attempts;
    std::mutex active_mutex;
    // Apps whose refresh is running at the moment; refresh adds and removes them.
    std::set<std::string, std::less<>> active;
};

// Fills in just the dependencies the caller left unset, so a caller can replace any one of them
// and keep the defaults for the rest.
std::shared_ptr<NyAppRegistry> NyAppRegistry::create(RegistryDeps deps)
{
    if (!deps.provider)
        deps.provider = [] { return nyapp_registry_provider(); };
    if (!deps.index)
        deps.index = [] { return metadata::current_index(); };
    if (!deps.now)
        deps.now = [] { return now_secs(); };
    if (!deps.monotonic)
        deps.monotonic = [] { return Clock::now(); };
    if (!deps.spawn)
        // Refreshes wait for the registry and downloads: the blocking pool.
        deps.spawn = [](base::Task task) { base::host_executor()->spawn_blocking(std::move(task)); };
    if (!deps.download_icon)
        deps.download_icon = [](std::string const& url, fs::path const& file) {
            // Twenty seconds for the whole download, ten of them at most for connecting, and the
            // size limit from above.
            return download_file(url, file, std::chrono::seconds(20), std::chrono::seconds(10), MAX_ICON_BYTES);
        };
    if (!deps.icons_dir)
        deps.icons_dir = []() -> std::optional<fs::path> {
            auto platform = get_platform();
            if (!platform)
                return std::nullopt;
            return fs::path(platform->cache_dir()) / "velmora" / "nyapps" / "icons";
        };
    // The default drops the app ids and tells the listeners only that something changed.
    if (!deps.changed)
        deps.changed = [](std::vector<std::string> const&) { update::registry::notify_changed(); };
    // The object belongs to a shared_ptr from the start, which shared_from_this needs when the
    // methods hand jobs to the spawner.
    return std::shared_ptr<NyAppRegistry>(new NyAppRegistry(std::move(deps)));
}

std::shared_ptr<NyAppRegistry> NyAppRegistry::shared()
{
    static auto const registry = create();
    return registry;
}

NyAppRegistry::NyAppRegistry(RegistryDeps deps)
    : m_deps(std::move(deps))
    , m_state(std::make_shared<State>())
{
}

bool NyAppRegistry::has_provider() const { return m_deps.provider() != nullptr; }

std::optional<fs::path> NyAppRegistry::icons_dir() const { return m_deps.icons_dir(); }

std::expected<void, NyAppError> NyAppRegistry::ensure_open_allowed(std::string const& app_id)
{
    // Without a provider there is nobody to ask, and each app may open.
    if (!has_provider())
        return {};
    provider::NyAppStatus status;
    // A stored status within its maximum age settles the question without a request. One that is
    // missing or too old is asked for again, and the caller waits for the answer.
    if (auto stored = record(app_id);
        stored && !stamp_is_expired(stored->fetched_at, OPEN_STATUS_MAX_AGE_SECS, m_deps.now())) {
        status = provider::nyapp_status_from_str_lossy(stored->status);
    } else {
        // A timeout, an error and an app the registry does not know all allow the opening, so an
        // unreachable registry does not keep apps closed. The first two leave a warning.
        bool timed_out = false;
        auto answer = fetch_records(app_id, false, m_deps.open_check_timeout, &timed_out);
        if (timed_out) {
            warn(fmt::format("Registry status check timed out for {}", app_id), app_id);
            return {};
        }
        if (!answer) {
            warn(fmt::format("Registry status check failed for {}: {}", app_id, answer.error().to_string()), app_id);
            return {};
        }
        if (!*answer)
            return {};
        status = (*answer)->status;
        // Icons load in a job of their own so that opening does not wait for a download. The job
        // holds copies of the id and the answer and a reference to this object, because it may
        // outlive the call.
        m_deps.spawn([self = shared_from_this(), app_id, info = **answer] { self->fetch_icons(app_id, info); });
    }
    if (is_blocking(status))
        return std::unexpected(unavailable_error(app_id, status));
    return {};
}

// An empty optional has several meanings: no provider, a blank id, an app not in the registry, or
// a timeout. Only timed_out tells the last one apart, and as it is only ever set to true, the
// caller must start it at false.
std::expected<std::optional<provider::NyAppRegistryInfo>, NyAppError> NyAppRegistry::fetch_records(
    std::string const& app_id, bool draft, std::optional<std::chrono::milliseconds> timeout, bool* timed_out)
{
    using Answer = std::expected<provider::NyAppRegistryInfo, provider::ProviderError>;
    auto provider = m_deps.provider();
    if (!provider || base::trim(app_id).empty())
        return std::optional<provider::NyAppRegistryInfo>();

    // NB: requests are not yet attributed to the host's network owner "host:registry": the
    // transfer engine's owner scopes do not exist in this build.
    auto [sender, receiver] = base::make_oneshot<Answer>();
    // Shared ownership lets copies of the callback refer to one sender.
    auto shared_sender = std::make_shared<base::OneShotSender<Answer>>(std::move(sender));
    provider->fetch_registry_info(app_id, draft, [shared_sender](Answer answer) { shared_sender->send(std::move(answer)); });
    // Leaves the callback as the only owner. If the provider discards it without calling it, the
    // sender is destroyed and the wait can end; a reference kept here would hold the channel open
    // for as long as this function waits.
    shared_sender.reset();
    // Without a timeout the wait is 8760 hours, a year, which amounts to no limit.
    auto const status = timeout ? receiver.wait_for(*timeout) : receiver.wait_for(std::chrono::hours(24 * 365));
    // After a timeout nothing is stored and the attempt is not stamped, so the former record stays
    // as it was.
    if (status == base::OneShotStatus::Pending) {
        if (timed_out)
            *timed_out = true;
        return std::optional<provider::NyAppRegistryInfo>();
    }
    // Nothing to take although the wait has ended means that the sender went away without an
    // answer.
    auto taken = receiver.take();
    if (!taken)
        return std::unexpected(
            provider_error_to_nyapp_error(provider::ProviderError { "registry provider dropped the request", {} }));
    std::optional<provider::NyAppRegistryInfo> info;
    // Not found is treated as an answer: info stays empty and the code below stores a record with
    // the status "unknown". Other errors return here and leave the stored record alone.
    if (!*taken) {
        // The provider states "not in the registry" as not found.
        if (taken->error().code != provider::ProviderErrorCode::NotFound)
            return std::unexpected(provider_error_to_nyapp_error(taken->error()));
    } else {
        info = std::move(**taken);
    }

    {
        std::lock_guard lock(m_state->attempts_mutex);
        // Stamped for each answer, so a status check made while opening also holds back the next
        // refresh from ensure_fresh.
        m_state->attempts[app_id] = m_deps.monotonic();
    }
    auto const existing = record(app_id);
    auto const now = m_deps.now();
    // The record is built anew, so name, description and icon URL disappear when the registry no
    // longer states them. Only the icon file and the grants can be carried over from the existing
    // record.
    metadata::RegistryRecord next;
    next.appid = app_id;
    next.status = info ? provider::as_str(info->status) : "unknown";
    if (info) {
        next.name = info->name;
        next.description = info->description;
        next.icon_url = info->icon_url;
        // The downloaded file belongs to its URL. With a changed URL the name is left out here,
        // and fetch_icons fills it in after the new download.
        if (existing && info->icon_url && !info->icon_url->empty() && existing->icon_url == info->icon_url)
            next.icon_file = existing->icon_file;
    } else if (existing) {
        next.icon_file = existing->icon_file;
    }
    // The grants are copied first and then one channel is replaced, so an answer about the draft
    // does not lose the grant stored for the release.
    if (existing)
        next.grants = existing->grants;
    // Stored even when the answer holds no permissions: the stamp then records that the channel
    // was asked about.
    metadata::StoredGrant grant;
    grant.fetched_at = now;
    if (info && info->permissions) {
        metadata::StoredPermissions permissions;
        if (info->permissions->network)
            permissions.domains = info->permissions->network->domains;
        permissions.privileges = info->permissions->privileges;
        grant.permissions = std::move(permissions);
    }
    next.grants[channel_of(draft)] = std::move(grant);
    next.fetched_at = now;
    std::expected<void, NyAppError> written;
    if (auto index = m_deps.index())
        written = index->registry_upsert(next);
    else
        written = std::unexpected(index.error());
    // A failed write is only logged, and the caller still gets the provider's answer.
    if (!written)
        warn(fmt::format("Failed to cache registry record for {}: {}", app_id, written.error().to_string()), app_id);
    // Must come before the notification. A listener that reads the record in response would
    // otherwise be given the old cached copy.
    invalidate_record(app_id);
    notify_changed({ app_id });
    return info;
}

// A failing index and a missing record look the same to callers, nullopt. This reads the index
// directly and does not use the cache.
std::optional<metadata::RegistryRecord> NyAppRegistry::record(std::string_view app_id) const
{
    auto index = m_deps.index();
    if (!index)
        return std::nullopt;
    auto found = index->registry_get(app_id);
    if (!found)
        return std::nullopt;
    return std::move(*found);
}

NyAppRegistry::Cached NyAppRegistry::cached_record(std::string const& app_id)
{
    // Held during the load as well. If it were released in between, invalidate_record could run
    // after the index was read and before the result is stored, and the old record would stay in
    // the cache.
    std::lock_guard lock(m_state->cache_mutex);
    auto const now = m_deps.monotonic();
    if (auto it = m_state->cache.find(app_id); it != m_state->cache.end()) {
        auto const age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.loaded_at).count();
        // The age is cut to whole seconds, so a copy 1.9 seconds old counts as 1 and is still
        // used, while one of 2 seconds is loaded again.
        if (age >= 0 && age <= 1)
            return { it->second.record, true };
    }
    auto loaded = record(app_id);
    m_state->cache[app_id] = { loaded, now };
    return { std::move(loaded), false };
}

void NyAppRegistry::invalidate_record(std::string const& app_id)
{
    std::lock_guard lock(m_state->cache_mutex);
    m_state->cache.erase(app_id);
}

void NyAppRegistry::notify_changed(std::vector<std::string> const& app_ids) { m_deps.changed(app_ids); }

void NyAppRegistry::ensure_fresh(std::vector<std::string> const& app_ids)
{
    if (!has_provider())
        return;
    auto const dir = icons_dir();
    for (auto const& app_id : app_ids) {
        if (base::trim(app_id).empty())
            continue;
        auto cached = cached_record(app_id);
        // A copy from memory was loaded less than two seconds ago, so calls in quick succession
        // skip the checks below.
        if (cached.from_memory)
            continue;
        bool needed = !cached.record || listing_needs_refresh(*cached.record, m_deps.now());
        // A record may name an icon whose file has since vanished from the cache directory. The
        // refresh then leads to fetch_icons, which finds the file missing and downloads it again.
        if (!needed && dir && cached.record->icon_file) {
            std::error_code error;
            needed = !fs::exists(*dir / *cached.record->icon_file, error);
        }
        if (!needed)
            continue;
        {
            // The spacing test and the new stamp share one lock, so two threads cannot both start
            // a refresh for the same app. As the stamp is set before the job runs, a refresh that
            // fails also has to wait for the interval.
            std::lock_guard lock(m_state->attempts_mutex);
            auto const now = m_deps.monotonic();
            if (auto it = m_state->attempts.find(app_id); it != m_state->attempts.end()
                && std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() < REFRESH_SPACING_SECS)
                continue;
            m_state->attempts[app_id] = now;
        }
        m_deps.spawn([self = shared_from_this(), app_id] { self->refresh(app_id); });
    }
}

void NyAppRegistry::refresh(std::string const& app_id)
{
    {
        std::lock_guard lock(m_state->active_mutex);
        // A second refresh of the same app leaves before the guard exists, so it does not remove
        // the entry of the one still running.
        if (!m_state->active.insert(app_id).second)
            return;
    }
    // Removes the app from the active set on each way out, exceptions included. Without this, one
    // failure would block further refreshes of the app for good.
    struct RefreshGuard {
        State& state;
        std::string const& app_id;
        ~RefreshGuard()
        {
            std::lock_guard lock(state.active_mutex);
            state.active.erase(app_id);
        }
    } guard { *m_state, app_id };
    bool timed_out = false;
    auto answer = fetch_records(app_id, false, std::chrono::duration_cast<std::chrono::milliseconds>(REFRESH_TIMEOUT), &timed_out);
    if (timed_out) {
        warn("nyapp registry refresh failed: timed out");
        return;
    }
    if (!answer) {
        warn("nyapp registry refresh failed: " + answer.error().to_string());
        return;
    }
    // An app the registry does not know has no icon to fetch.
    if (*answer)
        fetch_icons(app_id, **answer);
}

// Runs after fetch_records, whose stored record it reads back and completes. Without such a record
// the icon may be downloaded, but its name is not stored.
void NyAppRegistry::fetch_icons(std::string const& app_id, provider::NyAppRegistryInfo const& answer)
{
    auto const dir = icons_dir();
    if (!dir)
        return;
    // An error ends the sweep below without a message, as when the directory does not exist yet.
    std::error_code error;
    // Downloads abandoned an hour ago or more.
    for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
        auto const& path = it->path();
        struct stat info {};
        // Age is measured from the last access, and recent part files are left alone because
        // another job may still be filling them.
        if (path.extension() == ".part" && ::stat(path.c_str(), &info) == 0
            && m_deps.now() - static_cast<std::int64_t>(info.st_atim.tv_sec) > STALE_PART_SECS) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    auto existing = record(app_id);
    std::optional<std::string> name;
    if (answer.icon_url && !answer.icon_url->empty()) {
        auto const& url = *answer.icon_url;
        error.clear();
        fs::create_directories(*dir, error);
        if (error) {
            warn("Failed to create nyapp icon cache dir: " + error.message());
        } else if (existing && existing->icon_url == answer.icon_url && existing->icon_file
            && fs::exists(*dir / *existing->icon_file, error)) {
            // Same URL and the file still on disk: the stored name is kept and nothing is
            // downloaded.
            name = existing->icon_file;
        } else {
            auto const extension = resolve_icon_file(url);
            // A random name keeps simultaneous downloads apart, and the ".part" ending lets the
            // sweep above find leftovers. Being in the same directory, the file can be moved into
            // place by a plain rename.
            auto const temporary = *dir / ("download-" + base::random_uuid_v4() + ".part");
            std::error_code ignored;
            if (auto downloaded = m_deps.download_icon(url, temporary); !downloaded) {
                warn(fmt::format("Icon download failed for {}: {}", app_id, downloaded.error()), app_id);
                fs::remove(temporary, ignored);
            } else if (auto digest = sha256_hex(temporary); !digest) {
                fs::remove(temporary, ignored);
            } else {
                // The name comes from the content, so apps whose icons have the same bytes and
                // extension share one file. That is why a file already there under this name can
                // be used as it is and the new download dropped.
                auto const final_name = *digest + "." + extension;
                auto const final_path = *dir / final_name;
                if (fs::exists(final_path, ignored)) {
                    fs::remove(temporary, ignored);
                    name = final_name;
                } else {
                    fs::rename(temporary, final_path, error);
                    if (!error) {
                        name = final_name;
                    } else {
                        fs::remove(temporary, ignored);
                        // Another job may have stored the same content between the first check and
                        // the rename. The file is then usable and no warning is due.
                        if (fs::exists(final_path, ignored))
                            name = final_name;
                        else
                            warn(fmt::format("Failed to store cached icon for {}: {}", app_id, error.message()), app_id);
                    }
                }
            }
        }
    }
    // Nothing is written or announced when no icon was obtained, when there is no record to attach
    // it to, or when the record already names this file.
    if (!name || !existing || existing->icon_file == name)
        return;
    existing->icon_file = name;
    std::expected<void, NyAppError> written;
    if (auto index = m_deps.index())
        written = index->registry_upsert(*existing);
    else
        written = std::unexpected(index.error());
    if (!written) {
        warn(fmt::format("Failed to cache registry icon for {}: {}", app_id, written.error().to_string()), app_id);
        // Nothing was stored, so the cached copy remains valid and listeners are not told of a
        // change.
        return;
    }
    // Same order as in fetch_records: the cached copy goes first, so that listeners read the
    // record with its new icon.
    invalidate_record(app_id);
    notify_changed({ app_id });
}

}
