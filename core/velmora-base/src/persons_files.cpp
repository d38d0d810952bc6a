/*
 * Gives files and folders the permissions the person's own umask allows, even while the process
 * runs under a narrower one. keep_persons_umask has to store the mask before anything is created,
 * or the default 022 applies. The mode is set with chmod, which ignores the process umask. Missing
 * folders are made from the topmost down, and each one made here gets its mode before the next is
 * created inside it.
 */
#include <velmora/base/files/persons_files.h>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>

namespace velmora::base {

namespace {

std::atomic<mode_t> s_persons_umask { 022 };

}

void keep_persons_umask(mode_t mask) { s_persons_umask.store(mask & 0777); }

mode_t persons_umask() { return s_persons_umask.load(); }

std::error_code give_persons_mode(std::filesystem::path const& path, EntryKind kind)
{
    mode_t const full = kind == EntryKind::Folder ? 0777 : 0666;
    // With the mask 022 a folder gets 0777 & ~022 = 0755, and any other kind 0666 & ~022 = 0644.
    if (::chmod(path.c_str(), full & ~persons_umask()) != 0)
        return { errno, std::generic_category() };
    return {};
}

std::expected<void, std::error_code> create_persons_directories(std::filesystem::path const& dir)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = create_persons_directories(dir.parent_path()); !parent)
            return parent;
    }
    // A new folder starts at 0700, so other users cannot enter before its mode is set. EEXIST is
    // accepted because another process may have made the folder since the check above; its mode is
    // then left alone.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    } else if (auto given = give_persons_mode(dir, EntryKind::Folder)) {
        // mkdir honours the process's own narrowed umask; the folder is the person's.
        return std::unexpected(given);
    }
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

}
