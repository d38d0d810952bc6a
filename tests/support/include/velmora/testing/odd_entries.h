#pragma once

// Entries of the wrong kind where a store keeps its file, for the tests of how stores meet them:
// a FIFO (whose open waits for a writer), a folder, and a link to a file elsewhere.

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::testing {

enum class OddEntry { Fifo, Folder, Link };

inline constexpr OddEntry ODD_ENTRIES[] = { OddEntry::Fifo, OddEntry::Folder, OddEntry::Link };

inline std::string_view odd_entry_name(OddEntry odd)
{
    return odd == OddEntry::Fifo ? "a FIFO" : odd == OddEntry::Folder ? "a folder" : "a symbolic link";
}

// Puts `odd` at `path`; a link leads to a file "<name>.elsewhere" beside it.
inline bool plant_odd_entry(std::filesystem::path const& path, OddEntry odd)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    switch (odd) {
    case OddEntry::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case OddEntry::Folder:
        return std::filesystem::create_directory(path, error);
    case OddEntry::Link: {
        auto const target = path.string() + ".elsewhere";
        std::ofstream(target) << "not the store's";
        std::filesystem::create_symlink(target, path, error);
        return !error;
    }
    }
    return false;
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
