#pragma once

// Writing a file whole or not at all: through a temporary file, a sync and a rename.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace velmora::base {

enum class AtomicWriteStep { TempWritten, TempSynced, Renamed, DirectorySynced };

struct AtomicWriteOptions {
    // Permissions of the new file; owner-only unless a caller has reason to share it.
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The temporary file's path; empty means the target's path with ".tmp" appended.
    std::filesystem::path temp_path;
    // Observes each finished step; tests use it to interrupt a write between two steps.
    std::function<void(AtomicWriteStep)> after_step;
};

// Replaces `target` with `bytes` so that a reader, or the file system after a crash, sees
// either the old content or the new one, never a mix: the bytes go to a temporary file in the
// same directory, which is flushed to disk and renamed over the target, and the directory
// entry is flushed too. On failure the target is untouched and the temporary file removed.
std::expected<void, std::error_code> write_file_atomically(std::filesystem::path const& target,
    std::string_view bytes, AtomicWriteOptions const& options = {});

// The same write with the bytes handed over a piece at a time as they are made, so that the
// whole file is never held at once: `append` and `append_from` fill the temporary file, `commit`
// flushes it and renames it over the target. A writer let go before its commit removes the
// temporary file and leaves the target as it was.
class AtomicFileWriter {
public:
    static std::expected<AtomicFileWriter, std::error_code> open(
        std::filesystem::path const& target, AtomicWriteOptions const& options = {});
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    ~AtomicFileWriter();

    std::expected<void, std::error_code> append(std::string_view bytes);
    // The first `length` bytes of the open file `from`, copied within the kernel where it can.
    std::expected<void, std::error_code> append_from(int from, std::uint64_t length);
    // How many bytes the file holds so far.
    std::uint64_t size() const { return m_size; }
    std::expected<void, std::error_code> commit();

private:
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd, AtomicWriteOptions const& options);
    std::unexpected<std::error_code> failed(std::error_code ec);

    std::filesystem::path m_target, m_temp;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::function<void(AtomicWriteStep)> m_after_step;
};

// Reads a whole regular file. Anything else there (a FIFO, a device, a folder) fails with
// EINVAL without a wait: the open never blocks, and nothing is read from it.
std::expected<std::string, std::error_code> read_file(std::filesystem::path const& path);

// Reads a whole regular file of at most `most` bytes, as above; a larger one fails with EFBIG
// before anything past the bound is read.
std::expected<std::string, std::error_code> read_file(std::filesystem::path const& path, std::size_t most);

// How many set-aside copies of one file are kept: the oldest beyond these are removed.
inline constexpr std::size_t SET_ASIDE_KEPT = 5;

// A damaged store file is put out of the way under a name of its own beside it,
// "<name>.corrupt-<UTC time>" (with "-2", "-3", ... when that name is taken), so that a later
// damage never replaces an earlier copy; of those copies the newest SET_ASIDE_KEPT stay. Both
// answer the copy's path.
// Moves `file` aside, its SQLite write-ahead log with it (the shared-memory index, which SQLite
// makes again, is removed): a fresh database at the old name must not take up the old log.
std::expected<std::filesystem::path, std::error_code> move_aside(std::filesystem::path const& file); // one way: its declaration
// Writes `bytes`, the file as it was read, aside (owner-only) and leaves `file` in place.
std::expected<std::filesystem::path, std::error_code> copy_aside( // one way: its declaration
    std::filesystem::path const& file, std::string_view bytes);

// The stores of ours that set a damaged file aside, as the person is told of them.
// A cache is made again, whatever it held; InstalledApps is the folder of installed mini-apps,
// and DataLock the data folder's lock, which holds nothing.
enum class DamagedStore : std::uint8_t {
    AppIndex,
    AppStorage,
    Settings,
    Cookies,
    History,
    Downloads,
    Bookmarks,
    Cache,
    InstalledApps,
    DataLock,
};

// How a store goes on after it set a copy aside: the whole file went and the store starts
// fresh, or is rebuilt from what it still has (the installed folders, the list it holds); or
// only the bytes it read past went, and the rest of the file reads on.
enum class SetAsideThen : std::uint8_t { StartedFresh, Rebuilt, RestKept };

// One copy a store set aside, as the person is told of it. Or, with `refused` set, a file the
// store left where it is because brevon may not use it (not_ours): `copy` is then that file
// and `refused` says whose it is and how to give it back.
struct SetAsideReport {
    DamagedStore store;
    std::filesystem::path copy;
    SetAsideThen then = SetAsideThen::StartedFresh;
    std::string refused;
};

// How many reports wait for a listener that has not come yet; past them the oldest go, and
// the log still names every copy.
inline constexpr std::size_t SET_ASIDE_REPORTS_HELD = 16;

// The desktop's side of set-aside copies: the one listener of the process, handed each report
// once, on the thread of the store that set the copy aside (it must not wait on that store).
// The reports made before anyone listens (a store damaged at start, before the desktop is up)
// wait for it and go to it as it starts listening. An empty listener stops the listening.
void listen_for_set_asides(std::function<void(SetAsideReport const&)> listener);

// The one road by which a store tells of the copies it sets aside: each copy noted is reported
// to the set-aside listener, which tells the person once (the desktop's banner). Any thread.
class SetAsideNotice {
public:
    explicit SetAsideNotice(DamagedStore store) : m_store(store) { }

    void note(std::filesystem::path copy, SetAsideThen then);

private:
    DamagedStore const m_store;
};

// Every store of ours meets a damaged file the same way, at open and at any later read (a
// database SQLite calls damaged or no database, a file that does not parse, a file past its
// read bound): the file is moved aside (move_aside, never over an earlier copy), the notice
// reports the copy so that the person is told once, the store logs `line` under its own tag
// and goes on fresh or rebuilt.
struct SetAside {
    std::filesystem::path copy;
    // "{file}: {why}; set aside as {copy}; {then}"
    std::string line;
};
// `why` is what the store met, `then` how it goes on, for the log ("starting a fresh history")
// and for the person (`goes_on`). A file that cannot be moved fails with "{file} ({why}) could
// not be set aside: {reason}", and the store keeps failing rather than lose it.
std::expected<SetAside, std::string> set_aside_damaged(std::filesystem::path const& file, std::string_view why,
    std::string_view then, SetAsideNotice& notice, SetAsideThen goes_on = SetAsideThen::StartedFresh);
// The same for bytes the store reads past or drops while the rest of `file` reads (a record
// that does not read, a file read with its bad bytes replaced): `bytes`, as they were read, are
// written aside (copy_aside) and `file` stays.
std::expected<SetAside, std::string> keep_damaged_copy(std::filesystem::path const& file, std::string_view bytes,
    std::string_view why, std::string_view then, SetAsideNotice& notice);

// What a store keeps at its path: a file (a database, a JSON file, a lock) or a folder.
enum class EntryKind : std::uint8_t { File, Folder };

// What stands at `path` when it is not the kind a store keeps there, looked at without opening
// it (a FIFO blocks an open): "a FIFO where a file belongs", "a folder where a file belongs" and
// so on. A symbolic link to an entry of the expected kind that the person owns is the person's
// choice and is followed; one that leads nowhere, to another kind or to another owner's entry
// is named so ("a symbolic link to a FIFO where a file belongs"). None when nothing is there or
// it is the expected kind.
std::optional<std::string> wrong_kind(std::filesystem::path const& path, EntryKind expected);

// A store's file or folder of the right kind that brevon may not use as it stands: another
// user's (left so by a run as root, or a restore), or without its owner's read and write (and
// for a folder, search) permission. Judged by its owner and mode rather than by what this
// process could open, so that a run as root does not take over the person's files. None when
// it is absent or brevon's to use; otherwise "{path} belongs to {owner} with mode {mode}, and
// brevon, running as {user}, may not use it; to give it back, run: {command}" with the
// chown or chmod that mends it. The folder it lies in says whose it is to be: an entry of
// another owner's in a folder that is not this user's either is never given to this user
// (a run as root on a person's folders would take them over), and the remedy is then "run
// brevon as {the folder's owner}". It is no damage: never set aside, and never written over.
std::optional<std::string> not_ours(std::filesystem::path const& path, EntryKind expected);
// The account name of `uid`, or its number when the system knows no name for it.
std::string user_name(uid_t uid);
// Tells the person once, through the set-aside listener, of a file not_ours named; a store
// that meets the same file again stays quiet. True the first time, when the store logs it too
// (a store that reads at every use would log the same refusal at every read). Any thread.
bool tell_not_ours(DamagedStore store, std::filesystem::path const& path, std::string const& why);
// Both: the text of not_ours, told once, for the store to fail with; none when the file is ours.
std::optional<std::string> refuse_if_not_ours(DamagedStore store, std::filesystem::path const& path, EntryKind expected);

// Every store meets an entry of the wrong kind as it meets damaged bytes, before it opens
// anything: the entry is set aside whole (set_aside_damaged, never over an earlier copy; a
// link is moved, never what it names), the person is told once through `notice`, and the
// store makes its file or folder again. None when the entry was absent or of the right kind;
// the caller logs the line of a set-aside one.
std::expected<std::optional<SetAside>, std::string> set_aside_wrong_kind(std::filesystem::path const& path,
    EntryKind expected, std::string_view then, SetAsideNotice& notice, SetAsideThen goes_on = SetAsideThen::StartedFresh);

// Creates a directory and its missing ancestors with owner-only permissions for those created.
std::expected<void, std::error_code> create_private_directories(std::filesystem::path const& dir);

}
