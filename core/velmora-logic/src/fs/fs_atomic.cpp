/*
 * Puts a file at a target path by means of temporary siblings and renames, so the target name is
 * not given a half-copied file. A move to a free name tries a direct rename first; otherwise the
 * source is copied to a hidden sibling, swapped in by rename, and deleted last. Each temporary
 * path is held by a cleanup object that deletes it unless disarmed. Refusals and system failures
 * both travel as std::error_code, which error_text turns into words.
 */
#include <velmora/base/files/atomic_file.h>
#include <velmora/logic/fs/fs_atomic.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora::logic::fs::storage {

namespace stdfs = std::filesystem;

namespace {

// Keeps two temporary names apart when threads of this process read the same clock value.
std::atomic<std::uint64_t> ATOMIC_WRITE_SEQ { 1 };

class OccupiedCategory final : public std::error_category {
public:
    char const* name() const noexcept override { return "destination"; }
    std::string message(int value) const override
    {
        return value == 1 ? "destination is a directory" : "destination already exists";
    }
    // Lets callers compare these codes with std::errc::is_a_directory and std::errc::file_exists,
    // as they would a system error.
    std::error_condition default_error_condition(int value) const noexcept override
    {
        return value == 1 ? std::errc::is_a_directory : std::errc::file_exists;
    }
};

OccupiedCategory const& occupied()
{
    // Error categories are equal by address, so every code has to refer to this one instance.
    static OccupiedCategory const category;
    return category;
}

bool same_components(stdfs::path const& a, stdfs::path const& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

}

std::error_code copy_into(stdfs::path const& source, stdfs::path const& temp)
{
    std::error_code error;
    stdfs::copy_file(source, temp, stdfs::copy_options::overwrite_existing, error);
    // The copy can carry the source's mode, so the rights of group and others are removed; a
    // failure here counts as a failed copy.
    if (!error)
        stdfs::permissions(temp, stdfs::perms::group_all | stdfs::perms::others_all, stdfs::perm_options::remove, error);
    return error;
}

stdfs::path sibling_temp_path(stdfs::path const& target)
{
    auto const seq = ATOMIC_WRITE_SEQ.fetch_add(1);
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::string name = "file";
    if (auto const file = target.filename(); !file.empty() && file != "." && file != "..")
        name = file.string();
    // A bare file name has no parent; "." keeps the temporary in the target's own directory, where
    // a rename can replace a copy.
    auto parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    // A file name may be 255 bytes long: the name is cut (at a character's start) where the
    // temporary name would pass that, so a target with a long name can still be written.
    auto const suffix = fmt::format(".velmora-tmp-{}-{}", nanos, seq);
    constexpr std::size_t NAME_LIMIT = 255;
    // With a suffix of 34 bytes the name keeps at most 255 - 1 - 34 = 220 bytes; the 1 is the
    // leading dot.
    if (1 + name.size() + suffix.size() > NAME_LIMIT)
        name.resize(base::utf8_prefix(name, NAME_LIMIT - 1 - suffix.size()).size());
    return parent / ("." + name + suffix);
}

TempCleanup::~TempCleanup()
{
    if (m_armed) {
        // A destructor must not throw, hence the error_code overload.
        std::error_code ignored;
        stdfs::remove(m_path, ignored);
    }
}

std::error_code destination_is_directory() { return { 1, occupied() }; }
std::error_code destination_already_exists() { return { 2, occupied() }; }

std::string error_text(std::error_code const& error)
{
    if (error.category() == occupied())
        return error.message();
    return fmt::format("{} (os error {})", error.message(), error.value());
}

bool is_dir_no_follow(stdfs::path const& path)
{
    std::error_code error;
    // A link to a directory is not a directory here, so a move with overwrite replaces the link
    // itself.
    return stdfs::symlink_status(path, error).type() == stdfs::file_type::directory && !error;
}

bool path_exists_no_follow(stdfs::path const& path)
{
    std::error_code error;
    auto const status = stdfs::symlink_status(path, error);
    return !error && status.type() != stdfs::file_type::not_found;
}

std::error_code replace_with_temp(stdfs::path const& temp, stdfs::path const& target, bool overwrite)
{
    if (is_dir_no_follow(target))
        return destination_is_directory();
    bool const exists = path_exists_no_follow(target);
    if (!overwrite && exists)
        return destination_already_exists();
    std::error_code error;
    if (!exists) {
        stdfs::rename(temp, target, error);
        return error;
    }
    // The old file is moved aside first, so that it can be put back if the second rename fails. On
    // success the cleanup object deletes it on return.
    TempCleanup backup(sibling_temp_path(target));
    stdfs::rename(target, backup.path(), error);
    if (error) {
        backup.disarm();
        return error;
    }
    stdfs::rename(temp, target, error);
    if (error) {
        std::error_code restore;
        stdfs::rename(backup.path(), target, restore);
        // Restored, nothing is left under the backup name; not restored, the backup holds the
        // only copy of the previous content and stays.
        backup.disarm();
        return error;
    }
    return {};
}

std::error_code move_file_atomic(stdfs::path const& source, stdfs::path const& target)
{
    return move_file_atomic_with_overwrite(source, target, false);
}

std::error_code move_file_atomic_with_overwrite(stdfs::path const& source, stdfs::path const& target, bool overwrite)
{
    // Must come first: for one and the same path, the steps below would end by deleting the
    // source, which is also the target.
    if (same_components(source, target))
        return {};
    std::error_code error;
    if (auto const parent = target.parent_path(); !parent.empty()) {
        if (auto made = base::create_private_directories(parent); !made)
            return made.error();
    }
    if (is_dir_no_follow(target))
        return destination_is_directory();
    bool const exists = path_exists_no_follow(target);
    if (!overwrite && exists)
        return destination_already_exists();
    if (exists) {
        // Copied beside the target, so the swap needs renames within one directory even when the
        // source is on another file system. A failure up to the swap leaves the source in place.
        TempCleanup temp(sibling_temp_path(target));
        if (auto copied = copy_into(source, temp.path()))
            return copied;
        if (auto replaced = replace_with_temp(temp.path(), target, true))
            return replaced;
        temp.disarm();
        stdfs::remove(source, error);
        return {};
    }
    std::error_code renamed;
    stdfs::rename(source, target, renamed);
    if (!renamed)
        return {};
    // A rename fails across file systems, among other causes, so the move is tried again as a copy
    // and a rename.
    TempCleanup temp(sibling_temp_path(target));
    auto fallback = copy_into(source, temp.path());
    if (!fallback)
        fallback = replace_with_temp(temp.path(), target, overwrite);
    if (!fallback) {
        temp.disarm();
        stdfs::remove(source, error);
        return {};
    }
    if (fallback == std::errc::cross_device_link)
        return renamed;
    return fallback;
}

}
