/*
 * Each notification's navigation target is kept under a token in a JSON file, so that a tap can be
 * resolved even after a restart. create_pending saves a Pending record and returns its token,
 * commit turns it into Posted, and activate_notification marks it Consumed and dispatches the
 * target; rollback and the invalidate methods erase records. One mutex guards the directory, the
 * records and the generation, and the methods ending in _locked expect it to be held. reset has to
 * set the directory before anything can be read or written.
 */
#include <velmora/service/navigation_intent_store.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/service/navigation_service.h>

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <fstream>
#include <unistd.h>

namespace velmora::service::navigation::intent {

namespace fs = std::filesystem;

namespace {

// The inverse of as_str. The match is exact, and any other text makes parse_record reject the
// record.
std::optional<IntentStatus> status_of(std::string_view text)
{
    if (text == "pending")
        return IntentStatus::Pending;
    if (text == "posted")
        return IntentStatus::Posted;
    if (text == "consumed")
        return IntentStatus::Consumed;
    return std::nullopt;
}

// Accepts only numbers parsed as unsigned integers, so -1, 1.5 and "1" all count as missing. The
// value must already be known to be an object.
std::optional<std::uint64_t> unsigned_member(json::Value const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> string_member(json::Value const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<Record> parse_record(json::Value const& value)
{
    if (!value.is_object())
        return std::nullopt;
    // A missing version compares unequal to 1 as well, so such a record is rejected.
    if (unsigned_member(value, "v") != 1u)
        return std::nullopt;
    auto scope = string_member(value, "scope");
    auto id = string_member(value, "id");
    auto generation = unsigned_member(value, "generation");
    auto token = string_member(value, "token");
    auto target = value.find("target");
    auto created = unsigned_member(value, "createdMs");
    auto status_text = string_member(value, "status");
    if (!scope || !id || !generation || !token || target == value.end() || !created || !status_text)
        return std::nullopt;
    auto status = status_of(*status_text);
    if (!status)
        return std::nullopt;
    // Only the owner may be absent: the null that record_json writes for it reads back as no
    // owner.
    return Record { std::move(*scope), string_member(value, "owner"), std::move(*id), *generation, std::move(*token),
        app_context::JsonBox(*target), *created, *status };
}

json::Value record_json(Record const& record)
{
    json::Value object = json::Value::object();
    object["v"] = 1;
    object["scope"] = record.scope;
    object["owner"] = record.owner ? json::Value(*record.owner) : json::Value(nullptr);
    object["id"] = record.id;
    object["generation"] = record.generation;
    object["token"] = record.token;
    object["target"] = record.target.get();
    object["createdMs"] = record.created_ms;
    object["status"] = std::string(as_str(record.status));
    return object;
}

// Computed once per process from the process id, the start time and a heap address, so that tokens
// from different runs are hashed from different input even when counter and generation repeat.
std::uint64_t process_salt()
{
    static std::uint64_t const salt = [] {
        auto const nanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        auto probe = std::make_unique<std::uint8_t>(0);
        return static_cast<std::uint64_t>(::getpid()) ^ std::rotl(nanos, 17)
            ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(probe.get()));
    }();
    return salt;
}

// Gives each token in the process its own number, so two made for the same id within one clock
// tick still differ in their input.
std::atomic<std::uint64_t>& token_counter()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return counter;
}

// Writes the low byte first: 0x0102 becomes 02 01 and six zero bytes. Past eight bytes it pads
// with zeros, because shifting a 64-bit value by 64 or more is undefined.
void append_le(std::string& bytes, std::uint64_t value, int width = 8)
{
    for (int i = 0; i < width; ++i) {
        bytes += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
    }
}

std::expected<void, std::string> write_store_file(fs::path const& dir, std::string const& text)
{
    std::error_code error;
    fs::create_directories(dir, error);
    // Writing the path as a JSON string quotes and escapes it for the message.
    if (error)
        return std::unexpected(
            fmt::format("create {}: {}", json::write_compact(json::Value(dir.string())), error.message()));
    // The temporary file sits in the same directory, so the final rename stays within one file
    // system.
    auto const target = dir / FILE_NAME;
    auto const temp = dir / (std::string(FILE_NAME) + ".tmp");
    bool written = false;
    base::AtomicWriteOptions options;
    options.temp_path = temp;
    // Once the temporary file is synced, a later failure is labelled "rename" instead of "write".
    options.after_step = [&written](base::AtomicWriteStep step) {
        if (step == base::AtomicWriteStep::TempSynced)
            written = true;
    };
    if (auto done = base::write_file_atomically(target, text, options); !done)
        return std::unexpected(fmt::format("{}: {}", written ? "rename" : "write", done.error().message()));
    return {};
}

}

// These strings go into the store file and must stay in step with status_of, or saved records are
// skipped at the next load.
std::string_view as_str(IntentStatus status)
{
    switch (status) {
    case IntentStatus::Pending:
        return "pending";
    case IntentStatus::Posted:
        return "posted";
    case IntentStatus::Consumed:
        return "consumed";
    }
    return "pending";
}

std::uint64_t unix_now_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Names the install a record belongs to; activation refuses a record whose scope differs from the
// current one. An empty id or name counts as missing. Id "notes" outside Prod gives "notes/dev",
// and with no config at all the suffix is "prod".
std::string scope()
{
    auto const* config = app_context::app_config();
    std::string identity = "velmora";
    if (auto id = app_context::velmora_id(); id && !id->empty())
        identity = *id;
    else if (auto name = app_context::product_name(); name && !name->empty())
        identity = *name;
    bool const prod = !config || config->env == app_context::AppEnv::Prod;
    return identity + "/" + (prod ? "prod" : "dev");
}

std::string derive_token(std::string_view notification_id, std::uint64_t generation, std::uint64_t created_ms)
{
    // The numeric fields have fixed widths, 48 bytes together, and the id of variable length comes
    // last, so different fields cannot run together into the same input.
    std::string input;
    append_le(input, process_salt());
    append_le(input, token_counter().fetch_add(1));
    append_le(input, generation);
    append_le(input, created_ms);
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const nanos
        = since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    append_le(input, nanos, 16);
    input.append(notification_id);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    // Uses the first 16 of the 32 digest bytes, two hex digits each, for a token of 32 characters;
    // byte 0xA3 becomes "a3".
    for (int i = 0; i < 16; ++i) {
        token += HEX[digest[i] >> 4];
        token += HEX[digest[i] & 0x0F];
    }
    return token;
}

// Fills in each option left unset, so the other methods call them without checking. Tests or hosts
// can replace the clock, scope, writer and dispatch one by one.
FileIntentStore::FileIntentStore(IntentStoreOptions options)
    : m_options(std::move(options))
{
    if (!m_options.now_ms)
        m_options.now_ms = unix_now_ms;
    if (!m_options.scope)
        m_options.scope = [] { return intent::scope(); };
    if (!m_options.dispatch)
        m_options.dispatch = [](NavigationRequest request) { return dispatch::dispatch(std::move(request)); };
    if (!m_options.slots)
        m_options.slots = &navigation_slots();
    if (!m_options.deferred)
        m_options.deferred = &deferred();
    if (!m_options.write)
        m_options.write = write_store_file;
}

// Forgets everything in memory without saving it; clearing m_loaded makes the next load read from
// the new directory.
void FileIntentStore::reset(fs::path const& dir)
{
    std::lock_guard lock(m_mutex);
    m_dir = dir;
    m_records.clear();
    m_next_generation = 0;
    m_loaded = false;
}

void FileIntentStore::load()
{
    std::lock_guard lock(m_mutex);
    load_locked();
}

void FileIntentStore::load_locked()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or unreadable file is not tried again until the next reset.
    m_loaded = true;
    if (!m_dir)
        return;
    auto text = base::read_file(*m_dir / FILE_NAME);
    if (!text)
        return;
    auto parsed = json::parse(*text);
    if (!parsed) {
        VELMORA_LOG_WARN(LOG_TARGET, "navigation intent store is unreadable; starting empty");
        return;
    }
    m_next_generation = parsed->is_object() ? unsigned_member(*parsed, "nextGeneration").value_or(0) : 0;
    std::vector<Record> records;
    if (parsed->is_object()) {
        if (auto it = parsed->find("records"); it != parsed->end() && it->is_array()) {
            for (auto const& element : *it) {
                // A record that does not parse is skipped on its own, and the rest are kept.
                if (auto record = parse_record(element))
                    records.push_back(std::move(*record));
            }
        }
    }
    m_records = std::move(records);
}

// Changes memory only; the caller has to persist the result, as recover does.
std::size_t FileIntentStore::drop_unconfirmed()
{
    std::lock_guard lock(m_mutex);
    load_locked();
    return std::erase_if(m_records, [](Record const& record) { return record.status == IntentStatus::Pending; });
}

std::expected<void, std::string> FileIntentStore::persist()
{
    std::lock_guard lock(m_mutex);
    return persist_locked();
}

std::expected<void, std::string> FileIntentStore::persist_locked()
{
    // Without a directory there is nowhere to write, and this counts as success.
    if (!m_dir)
        return {};
    json::Value file = json::Value::object();
    file["v"] = 1;
    file["nextGeneration"] = m_next_generation;
    json::Value records = json::Value::array();
    for (auto const& record : m_records)
        records.push_back(record_json(record));
    file["records"] = std::move(records);
    std::string text;
    // An exception during serialization becomes an error text, and the file on disk is not
    // touched.
    try {
        text = json::write_compact(file);
    } catch (std::exception const& error) {
        return std::unexpected(fmt::format("serialize: {}", error.what()));
    }
    return m_options.write(*m_dir, text);
}

void FileIntentStore::persist_logged(std::string_view reason)
{
    std::lock_guard lock(m_mutex);
    persist_logged_locked(reason);
}

// Tries twice, then only logs. The change stays in memory, and since each write holds the full
// record list, the next successful one saves it too.
void FileIntentStore::persist_logged_locked(std::string_view reason)
{
    auto first = persist_locked();
    if (first)
        return;
    VELMORA_LOG_WARN(LOG_TARGET, "navigation intent store persist retrying after {}", first.error());
    if (auto second = persist_locked(); !second)
        VELMORA_LOG_ERROR(LOG_TARGET, "navigation intent store persist failed ({}): {}", reason, second.error());
}

void FileIntentStore::gc()
{
    std::lock_guard lock(m_mutex);
    gc_locked();
}

void FileIntentStore::gc_locked()
{
    auto const now = m_options.now_ms();
    std::erase_if(m_records, [now](Record const& record) {
        // Pending and Posted records never age out here. For Consumed ones created_ms holds the
        // time of the tap, because activate_notification overwrites it.
        if (record.status != IntentStatus::Consumed)
            return false;
        // If the clock was set back, the age is 0 instead of an unsigned wraparound that would
        // erase the record at once.
        auto const age = now > record.created_ms ? now - record.created_ms : 0;
        return age >= CONSUMED_RETENTION_MS;
    });
}

// True means the tap was deferred, merged with an earlier one or dispatched successfully; false
// means an empty token, a target that could not be used or a failed dispatch.
bool FileIntentStore::activate_notification(std::string const& raw_token)
{
    std::string const token(base::trim(raw_token));
    if (token.empty())
        return false;

    std::unique_lock lock(m_mutex);
    // No directory is set yet, so the token waits in DeferredTaps until activate_deferred passes
    // it in again.
    if (!m_dir) {
        lock.unlock();
        m_options.deferred->defer(token);
        return true;
    }
    load_locked();
    gc_locked();
    auto const current_scope = m_options.scope();
    auto record = std::find_if(
        m_records.begin(), m_records.end(), [&token](Record const& candidate) { return candidate.token == token; });

    std::optional<NavigationError> failure;
    std::optional<NavigationTarget> target;
    if (record == m_records.end()) {
        // Even with no match, gc_locked may have removed records, and this saves that.
        persist_logged_locked("resolve-miss");
        failure = NavigationError::unavailable("this notification's target is no longer available");
    } else if (record->scope != current_scope) {
        failure = NavigationError::unavailable("this notification belongs to a different install of the product");
    } else if (record->status == IntentStatus::Pending) {
        failure = NavigationError::unavailable("this notification was never confirmed by the system");
    } else if (record->status == IntentStatus::Consumed) {
        // A repeated tap reports success without navigating again. After gc_locked has removed the
        // record, the same token is a miss instead.
        VELMORA_LOG_DEBUG(LOG_TARGET, "merging a repeat notification activation");
        return true;
    } else if (auto parsed = NavigationTarget::from_json(record->target.get()); !parsed) {
        failure = NavigationError::unavailable("stored navigation target is unreadable: " + parsed.error().message());
    } else {
        target = std::move(*parsed);
    }
    if (failure) {
        // Unlocked first, so a feedback callback may call back into the store without blocking on
        // the mutex.
        lock.unlock();
        dispatch::report_unavailable(*failure, *m_options.slots);
        return false;
    }

    // Marked and saved before the dispatch, so a second tap during it is merged. A failed dispatch
    // does not make the token usable again.
    record->status = IntentStatus::Consumed;
    // Restarts the clock for retention: a record posted long ago is still kept for
    // CONSUMED_RETENTION_MS after its tap.
    record->created_ms = m_options.now_ms();
    // Copied because the iterator must not be used once the lock is released.
    auto const id = record->id;
    persist_logged_locked("resolve");
    lock.unlock();

    VELMORA_LOG_INFO(LOG_TARGET, "notification {} tapped: {}", id, target->describe());
    return m_options.dispatch({ id, std::move(*target), NavigationSource::Notification }).has_value();
}

// The record must be on disk before the token is handed out, so a write error is returned here,
// not just logged as in the other changes.
std::expected<std::string, NavigationError> FileIntentStore::create_pending(
    std::string const& notification_id, std::optional<std::string> owner, json::Value const& target)
{
    std::lock_guard lock(m_mutex);
    load_locked();
    // Copied before the erase below, so undoing a failed write also brings back the notification
    // being replaced.
    auto const saved_records = m_records;
    auto const saved_generation = m_next_generation;
    // A repeated id replaces its earlier notification before anything is counted.
    std::erase_if(m_records, [&](Record const& record) { return record.id == notification_id; });
    // Expired records go first so that they do not use up room. Consumed ones still within
    // retention do count towards MAX_RECORDS, but not towards the owner's limit below.
    gc_locked();
    if (m_records.size() >= MAX_RECORDS)
        return std::unexpected(NavigationError::unavailable(
            fmt::format("the notification intent store is full ({} live entries); cancel some first", MAX_RECORDS)));
    // Without an owner only the overall limit applies.
    if (owner) {
        auto live = std::ranges::count_if(m_records,
            [&](Record const& record) { return record.owner == owner && record.status != IntentStatus::Consumed; });
        if (static_cast<std::size_t>(live) >= MAX_OWNER_LIVE)
            return std::unexpected(NavigationError::unavailable(
                fmt::format("this nyapp already has {} live notifications; cancel some first", MAX_OWNER_LIVE)));
    }
    // The counter holds the last number used, so an empty store hands out 1 first. It is saved
    // with the records and goes on after a restart.
    ++m_next_generation;
    auto const created = m_options.now_ms();
    auto token = derive_token(notification_id, m_next_generation, created);
    m_records.push_back(Record { m_options.scope(), std::move(owner), notification_id, m_next_generation, token,
        app_context::JsonBox(target), created, IntentStatus::Pending });
    if (auto written = persist_locked(); !written) {
        // The caller reports the failure and posts nothing; the store stays as it was.
        m_records = saved_records;
        m_next_generation = saved_generation;
        return std::unexpected(NavigationError::unavailable("failed to persist the notification target: " + written.error()));
    }
    return token;
}

// Until this runs, a tap on the token is refused as unconfirmed. An unknown token or one no longer
// Pending gives false and writes nothing.
bool FileIntentStore::commit(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    load_locked();
    bool changed = false;
    for (auto& record : m_records) {
        if (record.token == token && record.status == IntentStatus::Pending) {
            record.status = IntentStatus::Posted;
            changed = true;
        }
    }
    if (changed)
        persist_logged_locked("commit");
    return changed;
}

// Takes back a record by its token, whatever its status, and writes the file only if something was
// removed.
void FileIntentStore::rollback(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    if (std::erase_if(m_records, [&token](Record const& record) { return record.token == token; }) > 0)
        persist_logged_locked("rollback");
}

void FileIntentStore::invalidate(std::string const& notification_id)
{
    std::lock_guard lock(m_mutex);
    load_locked();
    if (std::erase_if(m_records, [&](Record const& record) { return record.id == notification_id; }) > 0)
        persist_logged_locked("invalidate");
}

// No owner given means every record goes, owned or not. With an owner, only exact matches go, so
// records without one stay.
void FileIntentStore::invalidate_all(std::optional<std::string> const& owner)
{
    std::lock_guard lock(m_mutex);
    load_locked();
    auto const removed = std::erase_if(m_records, [&owner](Record const& record) { return !owner || record.owner == owner; });
    if (removed > 0)
        persist_logged_locked("invalidate_all");
}

// Returns a copy of what is in memory and does not trigger a load, so it is empty before the first
// one.
std::vector<Record> FileIntentStore::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::uint64_t FileIntentStore::next_generation() const
{
    std::lock_guard lock(m_mutex);
    return m_next_generation;
}

std::optional<fs::path> FileIntentStore::dir() const
{
    std::lock_guard lock(m_mutex);
    return m_dir;
}

// The process-wide store with default options, created on first use; it still needs a reset with a
// directory before it can save anything.
std::shared_ptr<FileIntentStore> intent_store()
{
    static auto const store = std::make_shared<FileIntentStore>();
    return store;
}

}
