#pragma once

// Entries of the wrong kind where a store keeps its file, for the tests of how stores meet them:
// a FIFO (whose open waits for a writer), a folder, and links that lead nowhere, to a FIFO or to
// another owner's file. And the entries a store takes as they are or names: a link to a good
// copy of the person's own, and files brevon may not use (another owner's, mode 0000).

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::testing {

enum class OddEntry { Fifo, Folder, DanglingLink, LinkToFifo, LinkToOthers };

inline constexpr OddEntry ODD_ENTRIES[] = { OddEntry::Fifo, OddEntry::Folder, OddEntry::DanglingLink,
    OddEntry::LinkToFifo, OddEntry::LinkToOthers };

// A user id that is not the test's, for the files another owner (a run as root) left.
inline constexpr uid_t OTHER_OWNER = 54321;

// Whether the test may give a file it made to OTHER_OWNER: only a run as root may.
inline bool can_give_files_away() { return ::geteuid() == 0; }

inline std::string_view odd_entry_name(OddEntry odd)
{
    switch (odd) {
    case OddEntry::Fifo:
        return "a FIFO";
    case OddEntry::Folder:
        return "a folder";
    case OddEntry::DanglingLink:
        return "a link that leads nowhere";
    case OddEntry::LinkToFifo:
        return "a link to a FIFO";
    case OddEntry::LinkToOthers:
        return "a link to another owner's file";
    }
    return "";
}

// Puts `odd` at `path`; a link leads to "<name>.elsewhere" beside it.
inline bool plant_odd_entry(std::filesystem::path const& path, OddEntry odd)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    switch (odd) {
    case OddEntry::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case OddEntry::Folder:
        return std::filesystem::create_directory(path, error);
    case OddEntry::DanglingLink:
        std::filesystem::create_symlink(path.string() + ".elsewhere", path, error);
        return !error;
    case OddEntry::LinkToFifo: {
        auto const target = path.string() + ".elsewhere";
        if (::mkfifo(target.c_str(), 0600) != 0)
            return false;
        std::filesystem::create_symlink(target, path, error);
        return !error;
    }
    case OddEntry::LinkToOthers: {
        // A run that may not give a file away links to one of the system's, which is root's.
        std::filesystem::path target = "/etc/passwd";
        if (can_give_files_away()) {
            target = path.string() + ".elsewhere";
            std::ofstream(target) << "not the store's";
            if (::chown(target.c_str(), OTHER_OWNER, OTHER_OWNER) != 0)
                return false;
        }
        std::filesystem::create_symlink(target, path, error);
        return !error;
    }
    }
    return false;
}

// Moves the file at `path` (a good store file the test made) into a folder "synced" beside it and
// puts a link to it in its place, as a person who keeps the file in a synced folder does.
// Answers where the file went.
inline std::filesystem::path link_to_moved_copy(std::filesystem::path const& path)
{
    auto const synced = path.parent_path() / "synced";
    std::filesystem::create_directories(synced);
    auto const copy = synced / path.filename();
    std::filesystem::rename(path, copy);
    std::filesystem::create_symlink(copy, path);
    return copy;
}

// What brevon may not use at `path`, whose file the test made: those this run can make (another
// owner's needs root).
enum class ForeignFile { OtherOwner, NoAccess };
inline std::vector<ForeignFile> foreign_files()
{
    if (can_give_files_away())
        return { ForeignFile::OtherOwner, ForeignFile::NoAccess };
    return { ForeignFile::NoAccess };
}

inline bool make_foreign(std::filesystem::path const& path, ForeignFile foreign)
{
    return foreign == ForeignFile::OtherOwner ? ::chown(path.c_str(), OTHER_OWNER, OTHER_OWNER) == 0 : ::chmod(path.c_str(), 0) == 0;
}

// Runs `step` on a thread of its own and answers its result, or none when it did not end within
// `limit`: a reader stuck on a FIFO at `fifo` is then let go (a writer comes and goes), so that
// the test fails rather than hangs.
template <typename Step>
auto ends_within(Step&& step, std::filesystem::path const& fifo, std::chrono::seconds limit = std::chrono::seconds(20))
    -> std::optional<decltype(step())>
{
    auto running = std::async(std::launch::async, std::forward<Step>(step));
    if (running.wait_for(limit) == std::future_status::ready)
        return running.get();
    if (int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close(writer);
    running.wait();
    return std::nullopt;
}

}
