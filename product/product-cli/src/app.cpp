/*
 * Keeps one process-wide directory of app ids, bound to the identity that was current when it was
 * stored, and answers the control method for listing from it. Registration fills the slot. A
 * request then runs from the handler through the snapshot to the registry queries and comes back
 * as a JSON array. The identity is tested before the store, at the snapshot and on both sides of
 * the queries, so a listing interrupted by a switch ends in an error. The cloud seams and the
 * directory have separate locks. Registration needs an identity source installed first, while a
 * listing works without a registry.
 */
#include <brevon/product_cli/app.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/control_runtime/extra.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace brevon::product_cli::app {

namespace {

constexpr std::string_view LIST_METHOD = "brevon.apps.list";
constexpr std::string_view IDENTITY_CHANGED_REGISTERING
    = "(unavailable): Identity changed while registering apps; retry for the current identity.";
constexpr std::string_view IDENTITY_CHANGED_LISTING
    = "(unavailable): Identity changed while listing apps; retry for the current identity.";

// The lock covers only reading or replacing the two pointers. Callers work on their own shared_ptr
// copy, so a seam replaced during a query lives until that query is done.
struct Seams {
    std::mutex lock;
    std::shared_ptr<IdentitySource> identity;
    std::shared_ptr<AppRegistry> registry;
};

// Allocated once and never deleted, so a thread still running at process exit finds the mutex
// intact.
Seams& seams()
{
    static auto* instance = new Seams;
    return *instance;
}

struct Slot {
    std::mutex lock;
    std::optional<Directory> directory;
};

// Lives until the process ends: control connections may list while the process exits.
Slot& directory_slot()
{
    static auto* instance = new Slot;
    return *instance;
}

std::shared_ptr<IdentitySource> identity_source()
{
    std::lock_guard guard(seams().lock);
    return seams().identity;
}

std::shared_ptr<AppRegistry> app_registry()
{
    std::lock_guard guard(seams().lock);
    return seams().registry;
}

// A scope without a function counts as not current; calling the empty function would throw.
bool current(IdentityScope const& scope) { return scope.is_current && scope.is_current(); }

// The id stands in for the name when there is no record, no name or a blank one. The description
// is taken over as it is: id "a1" with the name "  " and the description "x" gives "a1", "a1",
// "x".
AppEntry entry_for(std::string const& id, std::optional<RegistryRecord> const& record)
{
    AppEntry entry { id, id, std::nullopt };
    if (!record)
        return entry;
    if (record->name && !velmora::base::is_blank(*record->name))
        entry.name = *record->name;
    entry.description = record->description;
    return entry;
}

}

velmora::json::Value to_json(AppEntry const& entry)
{
    velmora::json::Value object = velmora::json::Value::object();
    object["appId"] = entry.app_id;
    object["name"] = entry.name;
    if (entry.description)
        object["description"] = *entry.description;
    return object;
}

std::expected<AppEntry, std::string> entry_from_json(velmora::json::Value const& value)
{
    auto const invalid = [] { return std::unexpected(std::string("invalid app entry")); };
    // Two levels of optional: the outer one is empty for a wrong type, the inner one for null. So
    // null passes as no description, while a number makes the whole entry invalid.
    auto const description_of = [](velmora::json::Value const& field) -> std::optional<std::optional<std::string>> {
        if (field.is_null())
            return std::optional<std::string>();
        if (field.is_string())
            return std::optional<std::string>(field.get<std::string>());
        return std::nullopt;
    };
    // The array form always needs its third place: ["a1", "Notes", null] is accepted, ["a1",
    // "Notes"] is not.
    if (value.is_array()) {
        if (value.size() != 3 || !value[0].is_string() || !value[1].is_string())
            return invalid();
        auto description = description_of(value[2]);
        if (!description)
            return invalid();
        return AppEntry { value[0].get<std::string>(), value[1].get<std::string>(), *description };
    }
    if (!value.is_object())
        return invalid();
    auto const id = value.find("appId");
    auto const name = value.find("name");
    if (id == value.end() || name == value.end() || !id->is_string() || !name->is_string())
        return invalid();
    AppEntry entry { id->get<std::string>(), name->get<std::string>(), std::nullopt };
    if (auto const field = value.find("description"); field != value.end()) {
        auto description = description_of(*field);
        if (!description)
            return invalid();
        entry.description = *description;
    }
    return entry;
}

void install_identity_source(std::shared_ptr<IdentitySource> source)
{
    std::lock_guard guard(seams().lock);
    seams().identity = std::move(source);
}

void install_app_registry(std::shared_ptr<AppRegistry> registry)
{
    std::lock_guard guard(seams().lock);
    seams().registry = std::move(registry);
}

std::expected<void, std::string> register_directory(std::vector<std::string> const& ids)
{
    std::vector<std::string> apps;
    std::set<std::string> seen;
    // The ids " a", "b", "a " become "a", "b". One blank id fails the whole call before the slot
    // is touched, so an earlier directory stays. An empty list is valid and is stored as a
    // directory without apps.
    for (auto const& given : ids) {
        auto id = std::string(velmora::base::trim(given));
        if (id.empty())
            return std::unexpected(std::string("appId cannot be empty"));
        if (seen.insert(id).second)
            apps.push_back(std::move(id));
    }
    auto source = identity_source();
    if (!source)
        return std::unexpected(std::string("Cloud is not initialized."));
    auto home = velmora::app_context::home_app_id();
    if (!home || velmora::base::is_blank(*home))
        return std::unexpected(std::string("Cloud identity is unavailable: Home app is not configured."));
    auto scope = VELMORA_TRY(source->home_identity(std::string(velmora::base::trim(*home))));
    if (!current(scope))
        return std::unexpected(std::string("Cloud identity is switching."));

    // Locked only now, so that asking the identity source does not hold up snapshots. The scope's
    // function does run under this lock, here and in snapshot(), so it must not call back into
    // either function: the mutex is not recursive.
    auto& slot = directory_slot();
    std::lock_guard guard(slot.lock);
    // Checked again under the lock: a directory is never stored for an identity that stopped
    // being current before the store.
    if (!current(scope))
        return std::unexpected(std::string(IDENTITY_CHANGED_REGISTERING));
    slot.directory = Directory { std::move(scope), std::move(apps) };
    return {};
}

std::expected<Directory, std::string> snapshot()
{
    auto& slot = directory_slot();
    std::lock_guard guard(slot.lock);
    if (!slot.directory)
        return std::unexpected(std::string(NOT_READY));
    // Test and discard share one lock, so a directory registered meanwhile cannot be dropped by
    // mistake. After a discard, listings fail until the next registration, even if the old
    // identity returns.
    if (!current(slot.directory->scope)) {
        slot.directory.reset();
        return std::unexpected(std::string(NOT_READY));
    }
    return *slot.directory;
}

// With home "h", the ids "a", "h", "b" become "h", "a", "b". Without a configured home the ids
// come back unchanged. The comparison is exact and relies on the ids having been trimmed at
// registration.
std::vector<std::string> include_home(std::vector<std::string> const& ids)
{
    auto configured = velmora::app_context::home_app_id();
    auto home = configured ? std::string(velmora::base::trim(*configured)) : std::string();
    if (home.empty())
        return ids;
    std::vector<std::string> listed { home };
    std::ranges::copy_if(ids, std::back_inserter(listed), [&](std::string const& id) { return id != home; });
    return listed;
}

std::expected<std::vector<AppEntry>, std::string> enrich_apps(std::vector<std::string> const& ids)
{
    // One place per id, allocated up front and never resized: threads write to different elements
    // without a lock, and the order of the ids holds whichever query ends first.
    std::vector<std::optional<AppEntry>> entries(ids.size());
    auto registry = app_registry();
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    // Each query thread takes the next id until none is left or one query failed abnormally,
    // so no more than MAX_QUERIES_IN_FLIGHT queries are ever in flight.
    auto const query = [&] {
        for (;;) {
            // Hands each index to exactly one thread. After a failure, queries already running
            // finish, but no new one starts.
            auto const index = next.fetch_add(1);
            if (index >= ids.size() || failed.load())
                return;
            // An exception must not leave the thread function, so it is turned into the flag that
            // fails the whole listing. Without a registry the entry is built from the id alone.
            try {
                auto record = registry ? registry->info(ids[index]) : std::nullopt;
                entries[index] = entry_for(ids[index], record);
            } catch (...) {
                failed.store(true);
            }
        }
    };
    std::vector<std::unique_ptr<velmora::base::Thread>> workers;
    // Three ids start three threads, twenty start eight. With no ids no thread starts, and the
    // direct call below returns at once.
    auto const count = std::min(ids.size(), MAX_QUERIES_IN_FLIGHT);
    for (std::size_t i = 0; i < count; ++i)
        if (auto worker = velmora::base::Thread::spawn({ .name = "apps-query" }, query))
            workers.push_back(std::move(worker));
    // With no thread at all the caller's thread takes every id itself.
    if (workers.empty())
        query();
    // The threads use this function's locals by reference, and the results are read right after
    // this line. It relies on the destruction of each Thread waiting for its end.
    workers.clear();
    if (failed.load())
        return std::unexpected(std::string("(failed): App metadata task failed"));
    std::vector<AppEntry> listed;
    listed.reserve(entries.size());
    // Without a failure every index below the size was taken and filled, so each optional holds a
    // value here.
    for (auto& entry : entries)
        listed.push_back(std::move(*entry));
    return listed;
}

// The first test spares the queries for a stale identity; the second drops results gathered across
// a switch, and its error takes precedence over one from the queries.
std::expected<std::vector<AppEntry>, std::string> list_apps(Directory const& directory)
{
    if (!current(directory.scope))
        return std::unexpected(std::string(IDENTITY_CHANGED_LISTING));
    auto listed = enrich_apps(include_home(directory.apps));
    if (!current(directory.scope))
        return std::unexpected(std::string(IDENTITY_CHANGED_LISTING));
    return listed;
}

// An empty outcome means the method belongs to another namespace. An unknown name under the prefix
// is answered with a usage error instead. Params are ignored.
velmora::control_runtime::HandlerOutcome handle_command(std::string_view method, velmora::control_runtime::OptionalValue)
{
    if (!method.starts_with("brevon."))
        return std::nullopt;
    if (method != LIST_METHOD)
        return velmora::control_runtime::CommandResult(
            std::unexpected(
                velmora::control_runtime::command_failure("(usage): Unknown app command: " + std::string(method))));
    // Taken before the thread starts, so a missing or stale directory is answered without one. The
    // copy keeps the listing independent of later registrations.
    auto directory = snapshot();
    if (!directory)
        return velmora::control_runtime::CommandResult(std::unexpected(
            velmora::control_runtime::command_failure(directory.error())));

    // The listing runs on a thread of its own while the caller waits, so that its queries never
    // hold up the caller's own machinery beyond this call.
    std::optional<std::expected<std::vector<AppEntry>, std::string>> outcome;
    // The lambda writes to this frame by reference, so the join must come before the outcome is
    // read. The outcome stays empty both when no thread could be started and when the listing
    // threw, and both give the same error.
    auto worker = velmora::base::Thread::spawn({ .name = "apps-list" }, [&] {
        try {
            outcome = list_apps(*directory);
        } catch (...) {
            outcome.reset();
        }
    });
    if (worker)
        worker->join();
    if (!outcome)
        return velmora::control_runtime::CommandResult(
            std::unexpected(velmora::control_runtime::command_failure("(failed): App listing worker stopped")));
    if (!*outcome)
        return velmora::control_runtime::CommandResult(std::unexpected(
            velmora::control_runtime::command_failure(outcome->error())));
    velmora::json::Value array = velmora::json::Value::array();
    for (auto const& entry : **outcome)
        array.push_back(to_json(entry));
    return velmora::control_runtime::CommandResult(std::move(array));
}

void install_host_api() { velmora::control_runtime::extra::register_control_namespace("brevon", &handle_command); }

void reset_for_testing()
{
    {
        // The block releases the slot's lock before the seams are locked, so the two are never
        // held together.
        std::lock_guard guard(directory_slot().lock);
        directory_slot().directory.reset();
    }
    install_identity_source(nullptr);
    install_app_registry(nullptr);
}

}
