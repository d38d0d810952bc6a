#pragma once

// Managed storage paths: how a path text of a mini-app's file API names one of its files.
// A text is either a ny:// reference (resolved by the app) or a clean relative path below its
// user data. Every operation resolves its target here, refuses symbolic links between a
// storage root and the target, and reports failures as script errors with a business code.
// The texts name the calling operation ({api}) and its argument ({field}).

#include <velmora/script/engine/error.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::nyapp {
class NyApp;
}
namespace velmora::service::storage {
enum class StorageQuotaError : std::uint8_t;
}

namespace velmora::logic::fs {

enum class ManagedPathKind : std::uint8_t { Temp = 0, UserData = 1, UserCache = 2, GrantedFile = 3 };

// "ny://temp", "ny://userdata", "ny://usercache", "granted file".
std::string_view label(ManagedPathKind kind);

struct ManagedPath {
    std::filesystem::path path;
    ManagedPathKind kind;
};

// One entry's own facts (a final symbolic link is not followed). Times are milliseconds since
// the Unix epoch; absent when unknown, before 1970 or beyond 64 bits.
struct FileStats {
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> last_modified_time;
    std::optional<std::uint64_t> last_accessed_time;
    std::optional<std::uint64_t> create_time;
};

using PathResult = std::expected<ManagedPath, script::ScriptError>;

PathResult resolve_managed_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field, bool allow_temp, bool writable);
// Any kind, the roots included; an empty text is "{api} requires {field}".
PathResult resolve_readable_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field);
// UserData or UserCache below the root.
PathResult resolve_writable_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api,
    std::string_view field);
// An output file (field "outputPath"): Temp, UserData or UserCache, absent or a regular file.
PathResult resolve_writable_file_path(nyapp::NyApp const& owner, std::string_view text, std::string_view api);

// The trimmed text when it is a clean relative path (no leading "/", no ":" or "\", no empty,
// "." or ".." segment, no control character).
std::expected<std::string, script::ScriptError> normalize_relative_path(std::string_view text, std::string_view api,
    std::string_view field);
bool is_directory_grant_child(std::string_view text);
// Whether the path lies at or below the root, component by component; then against the
// root's canonical form. The path itself is never canonicalised.
bool path_starts_with_root(std::filesystem::path const& path, std::filesystem::path const& root);

// Refuses a symbolic link between a UserData or UserCache root and the target (the root and
// the final entry are not examined); stops at the first component that does not exist.
std::expected<void, script::ScriptError> ensure_no_symlink_ancestors(nyapp::NyApp const& owner,
    ManagedPath const& path, std::string_view api, std::string_view field);

// The same walk, telling its refusals apart for callers with their own texts: a path outside
// the root, a link on the way, or a component whose status could not be read (its system
// error in `error`).
struct AncestorRefusal {
    enum class Kind : unsigned char { OutsideRoot, Symlink, Uninspectable };
    Kind kind;
    std::error_code error;
};
std::expected<void, AncestorRefusal> check_symlink_ancestors(nyapp::NyApp const& owner, ManagedPath const& path);

// The entry's own status, a final link not followed; failures through filesystem_error.
std::expected<FileStats, script::ScriptError> symlink_metadata(std::filesystem::path const& path, std::string_view api);
// The entry's own status, or the system error.
std::expected<FileStats, std::error_code> lstat_entry(std::filesystem::path const& path);

script::ScriptError filesystem_error(std::error_code const& error, std::string_view context);
void mark_usercache_access(ManagedPath const& path);
script::ScriptError quota_error_to_js(service::storage::StorageQuotaError error);

// The system error text as the file API reports it: the description and the error number.
std::string io_error_text(std::error_code const& error);

}
