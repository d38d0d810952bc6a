// The `ny.fs` namespace: queries, directories, writing, copying, renaming and removing in the
// calling mini-app's managed storage. Each call reads its arguments at once (throwing on bad
// ones) and then does its file work on the worker before the promise it returns settles.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "fs_members.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_atomic.h>
#include <velmora/logic/fs/fs_paths.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

namespace velmora::logic::fs {

namespace stdfs = std::filesystem;
namespace quota = service::storage;
using script::ScriptError;
using AppPtr = std::shared_ptr<nyapp::NyApp>;
// The same error type serves two outcomes: returned from a member before settle_now has its
// promise it leaves the native call as a failure, while returned from an operation inside
// settle_now it becomes that promise's rejection.
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

ScriptError invalid(std::string detail) { return i18n::js_invalid_parameter_error(detail); }
ScriptError internal(std::string detail) { return i18n::js_internal_error(detail); }
ScriptError not_found(std::string detail) { return i18n::js_resource_not_found_error(detail); }

// The options argument: none when absent or undefined, else it must be an object.
Result<std::optional<JSObjectRef>> options_object(script::CallArgs const& call, std::size_t index)
{
    // Only undefined counts as absent. A null is handed on to require_object like any other value,
    // so it does not quietly mean "no options".
    auto const value = call.arg(index);
    if (JSValueIsUndefined(call.ctx, value))
        return std::nullopt;
    auto object = VELMORA_TRY(args::require_object(call.ctx, value));
    return std::optional(object);
}

// Missing options and a missing key both read as false, so the flags built on this are opt-in:
// without them mkdir and remove are not recursive, and write, copy and rename do not overwrite.
Result<bool> bool_option(script::CallArgs const& call, std::optional<JSObjectRef> options, std::string_view key)
{
    if (!options)
        return false;
    auto value = VELMORA_TRY(args::optional_bool(call.ctx, *options, key, key));
    return value.value_or(false);
}

// Runs an operation for the calling app and settles the returned promise with its outcome.
template<typename Operation>
Result<JSValueRef> settle_now(script::CallArgs const& call, Operation&& operation)
{
    // If the promise itself cannot be made there is nothing to reject, so this error goes back to
    // the caller directly. From here on failures travel through the settler instead.
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto app = calling_app(call);
    if (!app) {
        pending.settler->reject(std::move(app).error());
        return pending.promise;
    }
    // The operation runs to its end inside this call and is not stored. The members below rely on
    // that: their lambdas capture paths, options and the data value by reference from the member's
    // own stack frame, and those references would dangle if the operation were queued for later.
    Result<JSValueRef> outcome = operation(call.ctx, **app);
    if (outcome)
        pending.settler->resolve(*outcome);
    else
        pending.settler->reject(std::move(outcome).error());
    return pending.promise;
}

JSValueRef undefined(JSContextRef ctx) { return JSValueMakeUndefined(ctx); }

}

Result<JSValueRef> stats_value(JSContextRef ctx, FileStats const& stats)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(script::set_property(ctx, object, "isFile", JSValueMakeBoolean(ctx, stats.is_file)));
    VELMORA_TRY_VOID(script::set_property(ctx, object, "isDirectory", JSValueMakeBoolean(ctx, stats.is_directory)));
    VELMORA_TRY_VOID(script::set_property(ctx, object, "isSymlink", JSValueMakeBoolean(ctx, stats.is_symlink)));
    // Script numbers are doubles, so sizes are exact up to 2^53 bytes and rounded beyond that.
    VELMORA_TRY_VOID(script::set_property(ctx, object, "size", JSValueMakeNumber(ctx, static_cast<double>(stats.size))));
    // A time with no value leaves its property off the object, so script reads undefined there
    // rather than a zero that would look like a real timestamp.
    auto const time = [&](std::string_view key, std::optional<std::uint64_t> value) -> Result<void> {
        if (!value)
            return {};
        return script::set_property(ctx, object, key, JSValueMakeNumber(ctx, static_cast<double>(*value)));
    };
    VELMORA_TRY_VOID(time("lastModifiedTime", stats.last_modified_time));
    VELMORA_TRY_VOID(time("lastAccessedTime", stats.last_accessed_time));
    VELMORA_TRY_VOID(time("createTime", stats.create_time));
    return object;
}

// Turns every failure of resolving, of the ancestor check and of the lookup into false, so a path
// that stat would reject is simply reported as not existing. The order in the condition matters:
// `*resolved` may be read only once resolving has succeeded.
Result<JSValueRef> exists_in(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path, std::string_view api)
{
    auto resolved = resolve_readable_path(app, path, api, "path");
    if (!resolved || !ensure_no_symlink_ancestors(app, *resolved, api, "path") || !lstat_entry(resolved->path))
        return JSValueMakeBoolean(ctx, false);
    mark_usercache_access(*resolved);
    return JSValueMakeBoolean(ctx, true);
}

// Makes the same checks as exists_in but passes each error on, so the caller learns why a path was
// refused. The stats are taken before the entry is marked as used, so the values returned are
// those from before that bookkeeping.
Result<JSValueRef> stat_in(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path, std::string_view api)
{
    auto resolved = VELMORA_TRY(resolve_readable_path(app, path, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, resolved, api, "path"));
    auto stats = VELMORA_TRY(symlink_metadata(resolved.path, api));
    mark_usercache_access(resolved);
    return stats_value(ctx, stats);
}

namespace {

// ---- quotas, bookkeeping and the full-disk retry

std::uint64_t cache_limit() { return quota::configured_limits().cache; }

// The bookkeeping that ends every successful change: a usercache entry counts as just used,
// and the app's cache is trimmed around it.
void finish_write(nyapp::NyApp const& app, ManagedPath const& target)
{
    if (target.kind != ManagedPathKind::UserCache)
        return;
    mark_usercache_access(target);
    quota::cleanup_cache_dir_preserving(app.user_cache_dir(), cache_limit(), target.path);
}

bool is_area(ManagedPathKind kind) { return kind == ManagedPathKind::UserData || kind == ManagedPathKind::UserCache; }

// Checks a change in two stages: first the limit of the area it lands in, then the limit for
// userdata and usercache together. For a 10 MB copy from usercache to userdata both stages run,
// with the source listed as preserved. For a rename between the same places only the first runs,
// because the combined total stays the same.
Result<void> ensure_write_quota(nyapp::NyApp const& app, ManagedPath const& target, std::uint64_t bytes,
    ManagedPath const* source, bool is_move)
{
    // A move inside one area adds no bytes to that area or to the total, so neither limit can be
    // newly exceeded.
    if (is_move && source && source->kind == target.kind)
        return {};
    // Set for moves only. A copy leaves its source behind, so the source's bytes must go on
    // counting against the limits.
    std::optional<stdfs::path> removed;
    if (is_move && source)
        removed = source->path;
    auto const area = [&]() -> quota::Result {
        if (target.kind == ManagedPathKind::UserData)
            return quota::ensure_userdata_quota_with_removed(app.user_data_dir(), target.path, bytes, removed);
        // A source in the cache is named as an entry to keep: the copy or move that follows still
        // has to read it.
        if (source && source->kind == ManagedPathKind::UserCache)
            return quota::ensure_usercache_quota_preserving(app.user_cache_dir(), target.path, bytes, removed, { source->path });
        return quota::ensure_usercache_quota(app.user_cache_dir(), target.path, bytes, removed);
    }();
    if (!area)
        return std::unexpected(quota_error_to_js(area.error()));
    // Only a source in one of the two areas lets a move skip the combined check. A move from
    // another kind of place brings new bytes into the total and goes on, while a change of zero
    // bytes adds nothing to it.
    if ((is_move && source && is_area(source->kind)) || bytes == 0)
        return {};
    // The cache entries that take part in this operation are collected here, so that room is not
    // made by dropping the file being read or the one being replaced.
    quota::Paths preserved;
    if (target.kind == ManagedPathKind::UserCache)
        preserved.push_back(target.path);
    if (source && source->kind == ManagedPathKind::UserCache)
        preserved.push_back(source->path);
    auto whole = quota::ensure_app_storage_quota_preserving_many(app.user_data_dir(), app.user_cache_dir(), target.path,
        bytes, preserved);
    if (!whole)
        return std::unexpected(quota_error_to_js(whole.error()));
    return {};
}

// Runs the step; on a full disk frees cache space once and runs it again.
template<typename Step>
std::error_code with_disk_full_retry(nyapp::NyApp const& app, std::uint64_t bytes, quota::Paths preserved, Step&& step)
{
    // The step may run twice, so it must be able to start again from nothing. Only a full disk
    // leads to the second run; other errors return at once, and the second run's result is final,
    // whatever it is.
    auto error = step();
    if (!error || !quota::is_enospc(error))
        return error;
    // The cleanup starts from the parent of the app's cache directory, or from the cache directory
    // itself when its path has no parent part.
    auto root = app.user_cache_dir().parent_path();
    if (root.empty())
        root = app.user_cache_dir();
    auto const quarter = bytes / 4;
    // Asks for a quarter more than the operation needs, and at least 1 MiB. For 8 MiB that is 8 +
    // 2 = 10 MiB; for 102400 bytes the sum is 128000, which the minimum raises to 1048576. The
    // comparison with the maximum less the quarter is made before adding, so a huge size stops at
    // the largest value instead of wrapping to a small one.
    std::uint64_t wanted = bytes > std::numeric_limits<std::uint64_t>::max() - quarter
        ? std::numeric_limits<std::uint64_t>::max()
        : bytes + quarter;
    wanted = std::max<std::uint64_t>(wanted, 1024 * 1024);
    quota::cleanup_cache_to_free_bytes(root, wanted, preserved);
    return step();
}

// Reads errno, so it has to be called straight after the failing system call, before anything else
// can change it.
std::error_code last_error() { return { errno, std::system_category() }; }

// Writes `fill` into a new temporary sibling and puts it in place of the target.
template<typename Fill>
std::error_code write_through_temp(stdfs::path const& target, bool overwrite, Fill&& fill)
{
    // A directory at the target is refused even with overwrite set, since a file cannot take its
    // place.
    if (storage::is_dir_no_follow(target))
        return storage::destination_is_directory();
    // This early check saves the work of filling a temporary file. The flag is passed on to
    // replace_with_temp as well, because the target may appear while the file is being filled.
    if (!overwrite && storage::path_exists_no_follow(target))
        return storage::destination_already_exists();
    // Missing parent directories are created, so write and copy can name a path in a folder that
    // does not exist yet. This has to come before the temporary file, which lives in the same
    // folder.
    if (auto const parent = target.parent_path(); !parent.empty()) {
        if (auto made = base::create_private_directories(parent); !made)
            return made.error();
    }
    // The temporary file sits beside the target, so both are in one directory and readers of the
    // target do not meet a half-written file. The guard covers the early returns below; it is
    // disarmed only once the file has taken the target's place.
    storage::TempCleanup temp(storage::sibling_temp_path(target));
    if (auto filled = fill(temp.path()))
        return filled;
    if (auto replaced = storage::replace_with_temp(temp.path(), target, overwrite))
        return replaced;
    temp.disarm();
    return {};
}

std::error_code write_bytes(stdfs::path const& path, std::string_view bytes)
{
    // A mini-app's files are the person's own, as every file of ours.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return last_error();
    std::size_t written = 0;
    while (written < bytes.size()) {
        // One write may take fewer bytes than offered, so the loop goes on from where the last one
        // stopped. If 4096 of 10000 bytes are taken, the next call offers the remaining 5904 from
        // offset 4096. A call interrupted by a signal is repeated from the same offset.
        auto const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The error is saved before closing, because close may set errno itself.
            auto error = last_error();
            ::close(fd);
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close. Treating that as a failure keeps an
    // incomplete temporary file from replacing the target.
    if (::close(fd) != 0)
        return last_error();
    return {};
}

std::string step_error(std::error_code const& error) { return storage::error_text(error); }

// A failed write, copy or rename: a name longer than the system allows is the caller's, any
// other failure the host's.
ScriptError step_failure(std::string_view api, std::error_code const& error)
{
    // Comparing with std::errc matches the system's ENAMETOOLONG through its portable condition,
    // so the test does not depend on the error's own category being the generic one.
    if (error == std::errc::filename_too_long)
        return i18n::js_invalid_parameter_error(fmt::format("{}: file name too long", api));
    return internal(fmt::format("{} failed: {}", api, step_error(error)));
}

// ---- the operations

Result<JSValueRef> read_dir(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path)
{
    constexpr std::string_view api = "fs.readDir";
    auto resolved = VELMORA_TRY(resolve_readable_path(app, path, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, resolved, api, "path"));
    auto stats = VELMORA_TRY(symlink_metadata(resolved.path, api));
    // The stats describe the entry itself, so a link that points to a directory is refused here
    // too.
    if (!stats.is_directory)
        return std::unexpected(invalid("fs.readDir path must reference a directory"));
    mark_usercache_access(resolved);

    std::error_code error;
    stdfs::directory_iterator it(resolved.path, error);
    if (error)
        return std::unexpected(internal(fmt::format("fs.readDir failed: {}", io_error_text(error))));
    // Each entry goes into the array as soon as it is made, where the collector sees it.
    script::ArrayBuilder entries(ctx);
    // Entries come in whatever order the system gives them; "." and ".." are left out by the
    // iterator. An entry whose type cannot be read rejects the whole call instead of returning a
    // shorter list.
    for (; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        auto entry = lstat_entry(it->path());
        if (!entry)
            return std::unexpected(internal(fmt::format("fs.readDir file type failed: {}", io_error_text(entry.error()))));
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        // To the system a file name is a run of bytes, while a script string has to be text, hence
        // the conversion.
        auto const name = base::utf8_lossy(it->path().filename().native());
        VELMORA_TRY_VOID(script::set_property(ctx, object, "name", script::make_string(ctx, name)));
        VELMORA_TRY_VOID(script::set_property(ctx, object, "isFile", JSValueMakeBoolean(ctx, entry->is_file)));
        VELMORA_TRY_VOID(script::set_property(ctx, object, "isDirectory", JSValueMakeBoolean(ctx, entry->is_directory)));
        VELMORA_TRY_VOID(script::set_property(ctx, object, "isSymlink", JSValueMakeBoolean(ctx, entry->is_symlink)));
        entries.push(object);
    }
    // An iterator that fails to advance becomes equal to the end iterator, so the loop condition
    // ends the loop before the check inside it is reached. Without this test a listing cut short
    // would pass for a complete one.
    if (error)
        return std::unexpected(internal(fmt::format("fs.readDir entry failed: {}", io_error_text(error))));
    return entries.array();
}

Result<JSValueRef> make_dir(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path, bool recursive)
{
    constexpr std::string_view api = "fs.mkdir";
    auto target = VELMORA_TRY(resolve_writable_path(app, path, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, target, api, "path"));
    // A directory that is already there counts as success, with or without recursive, and is still
    // marked as used. Anything else at that path goes on to the creation step.
    if (auto stats = lstat_entry(target.path); stats && stats->is_directory) {
        finish_write(app, target);
        return undefined(ctx);
    }
    std::error_code error;
    if (recursive) {
        if (auto made = base::create_private_directories(target.path); !made)
            error = made.error();
    } else if (::mkdir(target.path.c_str(), 0700) != 0) {
        // Without recursive only the last directory is made, so a missing parent is an error. Mode
        // 0700 gives access to the owner alone.
        error = last_error();
    }
    if (error)
        return std::unexpected(internal(fmt::format("fs.mkdir failed: {}", io_error_text(error))));
    finish_write(app, target);
    return undefined(ctx);
}

Result<void> ensure_not_exists(ManagedPath const& target, std::string_view api)
{
    // Looks at the entry itself, so a link whose target is gone still occupies the name.
    if (storage::path_exists_no_follow(target.path))
        return std::unexpected(invalid(fmt::format("{} destination already exists", api)));
    return {};
}

// The bytes of ny.fs.write's data.
Result<std::string> data_bytes(JSContextRef ctx, JSValueRef data, std::optional<std::string> const& encoding)
{
    constexpr std::string_view api = "fs.write";
    if (JSValueIsString(ctx, data)) {
        auto text = script::to_string(ctx, data);
        if (!text)
            return std::unexpected(invalid(fmt::format("{} data must be a string", api)));
        // Surrounding spaces are dropped but case counts: " utf8 " is accepted, "UTF-8" is not. A
        // missing or blank encoding means UTF-8.
        auto const chosen = encoding ? base::trim(*encoding) : std::string_view();
        if (chosen.empty() || chosen == "utf8" || chosen == "utf-8")
            return std::move(*text);
        if (chosen == "base64") {
            auto decoded = base64_decode(*text);
            if (!decoded)
                return std::unexpected(invalid(fmt::format("{} invalid base64 data: {}", api, decoded.error())));
            return std::move(*decoded);
        }
        return std::unexpected(invalid(fmt::format("{} encoding must be utf8 or base64", api)));
    }
    // Bytes have no text encoding, so even "utf8" given together with an ArrayBuffer is refused
    // rather than ignored.
    if (encoding)
        return std::unexpected(invalid(fmt::format("{} encoding is only valid for string data", api)));
    if (!JSValueIsObject(ctx, data))
        return std::unexpected(invalid(fmt::format("{} data must be string, ArrayBuffer, or TypedArray", api)));
    JSObjectRef object = JSValueToObject(ctx, data, nullptr);
    JSValueRef thrown = nullptr;
    auto const type = JSValueGetTypedArrayType(ctx, data, &thrown);
    if (thrown)
        return std::unexpected(script::error_from_exception(ctx, thrown));
    if (type == kJSTypedArrayTypeArrayBuffer) {
        auto const* bytes = static_cast<char const*>(JSObjectGetArrayBufferBytesPtr(ctx, object, &thrown));
        auto const length = JSObjectGetArrayBufferByteLength(ctx, object, &thrown);
        // An empty buffer may have a null start, which is fine with length 0 and yields an empty
        // string. A null start with a length above 0 is an error.
        if (thrown || (!bytes && length > 0))
            return std::unexpected(invalid(fmt::format("{} data must be ArrayBuffer", api)));
        return std::string(bytes ? bytes : "", length);
    }
    if (type != kJSTypedArrayTypeNone) {
        // The engine hands out the start of the whole buffer; the view begins at its offset.
        auto const* bytes = static_cast<char const*>(JSObjectGetTypedArrayBytesPtr(ctx, object, &thrown));
        auto const offset = JSObjectGetTypedArrayByteOffset(ctx, object, &thrown);
        auto const length = JSObjectGetTypedArrayByteLength(ctx, object, &thrown);
        JSObjectRef buffer = thrown ? nullptr : JSObjectGetTypedArrayBuffer(ctx, object, &thrown);
        auto const capacity = buffer ? JSObjectGetArrayBufferByteLength(ctx, buffer, &thrown) : 0;
        // The view must lie inside its buffer. The offset is compared first so that the
        // subtraction cannot wrap. In a 16-byte buffer, offset 8 with length 4 passes and copies
        // bytes 8 to 11; offset 12 with length 8 fails, as only 4 bytes remain.
        if (thrown || (!bytes && length > 0) || offset > capacity || length > capacity - offset)
            return std::unexpected(invalid(fmt::format("{} data must be string, ArrayBuffer, or TypedArray", api)));
        return std::string(bytes ? bytes + offset : "", length);
    }
    return std::unexpected(invalid(fmt::format("{} data must be string, ArrayBuffer, or TypedArray", api)));
}

Result<JSValueRef> write_file(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path, JSValueRef data,
    std::optional<std::string> const& encoding, bool overwrite)
{
    constexpr std::string_view api = "fs.write";
    auto target = VELMORA_TRY(resolve_writable_path(app, path, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, target, api, "path"));
    if (!overwrite)
        VELMORA_TRY_VOID(ensure_not_exists(target, api));
    // The data is decoded before the quota check so that the bytes to be stored are counted, not
    // the text given: the base64 string "QUJD" has four characters but counts as three bytes.
    auto bytes = VELMORA_TRY(data_bytes(ctx, data, encoding));
    VELMORA_TRY_VOID(ensure_write_quota(app, target, bytes.size(), nullptr, false));
    // Each attempt goes through write_through_temp from the start, so a retry after a full disk
    // writes a new temporary file from the same bytes.
    auto error = with_disk_full_retry(app, bytes.size(), { target.path }, [&] {
        return write_through_temp(target.path, overwrite, [&](stdfs::path const& temp) { return write_bytes(temp, bytes); });
    });
    if (error)
        return std::unexpected(step_failure("fs.write", error));
    finish_write(app, target);
    return undefined(ctx);
}

Result<JSValueRef> copy_file(JSContextRef ctx, nyapp::NyApp const& app, std::string const& source_text,
    std::string const& destination_text, bool overwrite)
{
    constexpr std::string_view api = "fs.copy";
    auto source = VELMORA_TRY(resolve_readable_path(app, source_text, api, "source"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, source, api, "source"));
    auto stats = VELMORA_TRY(symlink_metadata(source.path, api));
    // The entry itself must be a regular file: directories are not copied, and a link is refused
    // rather than followed.
    if (!stats.is_file)
        return std::unexpected(invalid("fs.copy source must reference a file"));
    mark_usercache_access(source);
    auto destination = VELMORA_TRY(resolve_writable_path(app, destination_text, api, "destination"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, destination, api, "destination"));
    if (!overwrite)
        VELMORA_TRY_VOID(ensure_not_exists(destination, api));
    // The size is read again after the destination checks, so the quota and the retry work with
    // the latest value instead of the one from the first look.
    auto again = lstat_entry(source.path);
    if (!again)
        return std::unexpected(internal(fmt::format("fs.copy metadata failed: {}", io_error_text(again.error()))));
    VELMORA_TRY_VOID(ensure_write_quota(app, destination, again->size, &source, false));
    // Both paths are preserved, because the cleanup before a retry could otherwise remove the
    // cached source that the second attempt has to read.
    auto error = with_disk_full_retry(app, again->size, { source.path, destination.path }, [&] {
        return write_through_temp(destination.path, overwrite, [&](stdfs::path const& temp) -> std::error_code {
            auto checked = lstat_entry(source.path);
            if (!checked)
                return checked.error();
            // The source was a regular file when it was vetted; one swapped for a link since
            // is not followed out of storage.
            if (!checked->is_file)
                return std::make_error_code(std::errc::invalid_argument);
            return storage::copy_into(source.path, temp);
        });
    });
    if (error)
        return std::unexpected(step_failure("fs.copy", error));
    finish_write(app, destination);
    return undefined(ctx);
}

Result<JSValueRef> rename_entry(JSContextRef ctx, nyapp::NyApp const& app, std::string const& source_text,
    std::string const& destination_text, bool overwrite)
{
    constexpr std::string_view api = "fs.rename";
    auto source = VELMORA_TRY(resolve_managed_path(app, source_text, api, "source", true, true));
    auto destination = VELMORA_TRY(resolve_writable_path(app, destination_text, api, "destination"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, source, api, "source"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, destination, api, "destination"));
    // Compares the paths as text after folding parts such as "a/./b" into "a/b"; links are not
    // resolved. Equal paths succeed before existence or overwrite is looked at, and nothing is
    // marked or trimmed.
    if (source.path.lexically_normal() == destination.path.lexically_normal())
        return undefined(ctx);
    if (!lstat_entry(source.path))
        return std::unexpected(not_found("fs.rename source not found"));
    mark_usercache_access(source);
    // The source may be a directory here, so its size comes from path_size rather than from the
    // stats of a single entry.
    auto const bytes = quota::path_size(source.path);
    VELMORA_TRY_VOID(ensure_write_quota(app, destination, bytes, &source, true));

    // The branches below choose the move, and a std::function can hold either lambda. Both refer
    // to the local paths, which outlive the retry that runs them.
    std::function<std::error_code()> move;
    // With the name free, the source may be a file, a link or a directory, and missing parents of
    // the destination are created first.
    if (!lstat_entry(destination.path)) {
        std::error_code error;
        if (auto const parent = destination.path.parent_path(); !parent.empty())
            if (auto made = base::create_private_directories(parent); !made)
                error = made.error();
        if (error)
            return std::unexpected(internal(fmt::format("fs.rename create dir failed: {}", io_error_text(error))));
        move = [&] { return storage::move_file_atomic(source.path, destination.path); };
    } else if (!overwrite) {
        return std::unexpected(invalid("fs.rename destination already exists"));
    } else {
        // Replacing something is allowed only from regular file to regular file. A directory or
        // link on either side is refused even with overwrite set.
        auto from = VELMORA_TRY(symlink_metadata(source.path, api));
        auto to = VELMORA_TRY(symlink_metadata(destination.path, api));
        if (!from.is_file || !to.is_file)
            return std::unexpected(invalid("fs.rename overwrite only supports file destinations"));
        move = [&] { return storage::move_file_atomic_with_overwrite(source.path, destination.path, true); };
    }
    if (auto error = with_disk_full_retry(app, bytes, { source.path, destination.path }, move))
        return std::unexpected(step_failure("fs.rename", error));
    finish_write(app, destination);
    return undefined(ctx);
}

Result<JSValueRef> remove_entry(JSContextRef ctx, nyapp::NyApp const& app, std::string const& path, bool recursive)
{
    constexpr std::string_view api = "fs.remove";
    auto target = VELMORA_TRY(resolve_writable_path(app, path, api, "path"));
    VELMORA_TRY_VOID(ensure_no_symlink_ancestors(app, target, api, "path"));
    auto stats = VELMORA_TRY(symlink_metadata(target.path, api));
    // Links are handled together with files: unlink removes the link and leaves what it points to
    // alone.
    if (stats.is_file || stats.is_symlink) {
        if (::unlink(target.path.c_str()) != 0)
            return std::unexpected(internal(fmt::format("fs.remove file failed: {}", io_error_text(last_error()))));
        return undefined(ctx);
    }
    if (stats.is_directory) {
        std::error_code error;
        // The recursive form deletes the whole tree, removing links inside it without following
        // them. Without the flag rmdir does the work and fails on a directory that is not empty.
        if (recursive)
            stdfs::remove_all(target.path, error);
        else if (::rmdir(target.path.c_str()) != 0)
            error = last_error();
        if (error)
            return std::unexpected(internal(fmt::format("fs.remove directory failed: {}", io_error_text(error))));
        return undefined(ctx);
    }
    // Reached by entries that are none of the three, such as sockets or pipes.
    return std::unexpected(invalid("fs.remove path must reference a file, symlink, or directory"));
}

Result<std::string> path_argument(script::CallArgs const& call, std::size_t index, std::string_view api,
    std::string_view field = "path")
{
    return path_text(call.ctx, call.arg(index), api, field);
}

}

// Has two ways to fail: the conversion to a string may itself fail, and it may succeed with no
// text when the string holds half of a surrogate pair. Such a half has no UTF-8 form, so it is
// refused rather than replaced, which could make different script strings name the same file.
Result<std::string> path_text(JSContextRef ctx, JSValueRef value, std::string_view api, std::string_view field)
{
    auto text = VELMORA_TRY(script::to_well_formed_string(ctx, value));
    if (!text)
        return std::unexpected(invalid(fmt::format("{} {} must not contain lone surrogates", api, field)));
    return std::move(*text);
}

script::NativeFunction fs_exists()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        // A path argument that cannot be turned into text fails the call itself, before there is a
        // promise; only later path failures are reported as false.
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.exists"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) { return exists_in(ctx, app, path, "fs.exists"); });
    };
}

script::NativeFunction fs_stat()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.stat"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) { return stat_in(ctx, app, path, "fs.stat"); });
    };
}

script::NativeFunction fs_read_dir()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.readDir"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) { return read_dir(ctx, app, path); });
    };
}

script::NativeFunction fs_mkdir()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.mkdir"));
        auto options = VELMORA_TRY(options_object(call, 1));
        auto recursive = VELMORA_TRY(bool_option(call, options, "recursive"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) { return make_dir(ctx, app, path, recursive); });
    };
}

script::NativeFunction fs_write()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 2));
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.write"));
        auto options = VELMORA_TRY(options_object(call, 2));
        std::optional<std::string> encoding;
        if (options)
            encoding = VELMORA_TRY(args::optional_string(call.ctx, *options, "encoding", "encoding"));
        auto overwrite = VELMORA_TRY(bool_option(call, options, "overwrite"));
        // The data is passed on unconverted and read in write_file after the path checks. Data of
        // a wrong type or with bad base64 therefore rejects the promise, unlike bad options, which
        // fail the call directly.
        JSValueRef data = call.arg(1);
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) {
            return write_file(ctx, app, path, data, encoding, overwrite);
        });
    };
}

namespace {

using TwoPathOperation = Result<JSValueRef> (*)(JSContextRef, nyapp::NyApp const&, std::string const&, std::string const&, bool);

// ny.fs.copy and ny.fs.rename: (source, destination, { overwrite }).
script::NativeFunction source_destination_member(TwoPathOperation operation, std::string_view api)
{
    return [operation, api](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 2));
        auto source = VELMORA_TRY(path_argument(call, 0, api, "source"));
        auto destination = VELMORA_TRY(path_argument(call, 1, api, "destination"));
        auto options = VELMORA_TRY(options_object(call, 2));
        auto overwrite = VELMORA_TRY(bool_option(call, options, "overwrite"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) {
            return operation(ctx, app, source, destination, overwrite);
        });
    };
}

}

script::NativeFunction fs_copy() { return source_destination_member(copy_file, "fs.copy"); }
script::NativeFunction fs_rename() { return source_destination_member(rename_entry, "fs.rename"); }

script::NativeFunction fs_remove()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto path = VELMORA_TRY(path_argument(call, 0, "fs.remove"));
        auto options = VELMORA_TRY(options_object(call, 1));
        auto recursive = VELMORA_TRY(bool_option(call, options, "recursive"));
        return settle_now(call, [&](JSContextRef ctx, nyapp::NyApp const& app) { return remove_entry(ctx, app, path, recursive); });
    };
}

}
