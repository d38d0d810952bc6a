#pragma once

// Where the host keeps its files: the data and cache directories.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app_context {

// Where the host keeps its files: the data directory (settings, state, installed mini-apps)
// and the cache directory (anything that can be rebuilt). Both are a folder named after the
// bundle identifier under the XDG base directories; a development runner instance adds
// "instances/<name>" under each, so parallel instances never share state.
struct DataDirs {
    std::filesystem::path data;
    std::filesystem::path cache;

    bool operator==(DataDirs const&) const = default;
};

// The environment the directories depend on, passed in so that the rules are testable.
// Unset variables are nullopt.
struct DataDirsEnvironment {
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
    std::optional<std::string> xdg_cache_home;  // XDG_CACHE_HOME
    std::optional<std::string> xdg_runtime_dir; // XDG_RUNTIME_DIR
    std::optional<std::string> home;            // HOME, or the account's home directory
    std::optional<std::string> runner_instance; // VELMORA_RUNNER_INSTANCE

    // Reads the process environment; without HOME, the home directory of the account.
    static DataDirsEnvironment current();
};

class DataDirsError {
public:
    enum class Kind { NoHomeDirectory, InvalidName, Io, InUse, OthersFolders };

    static DataDirsError no_home_directory();
    static DataDirsError invalid_name(std::string message) { return { Kind::InvalidName, std::move(message) }; }
    static DataDirsError io(std::string message) { return { Kind::Io, std::move(message) }; }
    static DataDirsError in_use(std::string message) { return { Kind::InUse, std::move(message) }; }
    static DataDirsError others_folders(std::string message) { return { Kind::OthersFolders, std::move(message) }; }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }

private:
    DataDirsError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

// Pure path arithmetic; nothing is read or created.
// - Base directories: XDG_DATA_HOME and XDG_CACHE_HOME when set to an absolute path (an empty
//   or relative value is ignored, as the XDG rules say), else ~/.local/share and ~/.cache.
//   Needing the home directory without one (unset, empty or relative HOME) fails.
// - The bundle identifier must be one plain folder name.
// - A non-empty VELMORA_RUNNER_INSTANCE appends "instances" and the value as one folder. The
//   value must be one plain folder name: "/", ".", ".." or a NUL byte would place the
//   instance outside "instances" (or share another's), so such a value is refused.
std::expected<DataDirs, DataDirsError> resolve_data_dirs(std::string_view bundle_id, DataDirsEnvironment const& env);

// Creates both directories with their missing ancestors (new ones owner-only).
std::expected<void, DataDirsError> create_data_dirs(DataDirs const& dirs);

// Whose folders these are, looked at before anything is made. Run as one user on a session of
// another's (root with a person's HOME or runtime folder, as `su` without `-` or `sudo -E` leave
// it), everything brevon made there would be this user's, and the person would be locked out of
// it: the home and the runtime folder (each that exists, else the nearest folder above it that
// does, a system folder of root's above a missing one aside, as is a folder every user may write
// in, like /tmp) answer "{folder} belongs to {owner}, and brevon is running as {user}: what it
// made there would be {user}'s, and {owner} could not use it; run brevon as {owner}".
// On a session of this user's, the base folders the start makes its data and cache folders in
// (the configuration folder is not used at start) are looked at the same way: one of another
// account's inside the home is damage and answers as base::not_ours names an entry, with its
// owner, mode and the `sudo chown` that gives it back; one outside it answers as the home would.
// None when every folder is this user's.
std::optional<std::string> others_folders(DataDirsEnvironment const& env);

// resolve_data_dirs over the process environment, refused with Kind::OthersFolders where
// others_folders names a folder, then create_data_dirs.
std::expected<DataDirs, DataDirsError> ensure_data_dirs(std::string_view bundle_id);

// One running host's claim on its data directory: the databases and stores in it assume a
// single writer. The claim is a lock on "instance.lock" in the directory, taken without
// waiting and held until the claim is destroyed or the process ends (a crash gives it back);
// processes the host starts do not inherit it. A directory another process claims fails with
// Kind::InUse, having created nothing. A folder, FIFO or link in the lock's place is set aside
// (base::set_aside_wrong_kind) and the lock made again; the line telling of it waits in
// `set_aside()` for the log, which starts after the claim.
class DataDirClaim {
public:
    static std::expected<DataDirClaim, DataDirsError> acquire(std::filesystem::path const& data);
    DataDirClaim(DataDirClaim&& other) noexcept;
    DataDirClaim& operator=(DataDirClaim&& other) noexcept;
    ~DataDirClaim();

    std::optional<std::string> const& set_aside() const { return m_set_aside; }

private:
    explicit DataDirClaim(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
    std::optional<std::string> m_set_aside;
};

}
