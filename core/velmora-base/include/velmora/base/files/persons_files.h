#pragma once

// What brevon saves for the person (a download, the Downloads folder it makes for one) is the
// person's to share as every other program's files are: it takes the umask the person's session
// gave brevon. brevon's own stores stay owner-only under the process's own umask, which is
// narrowed at the start.
//
//     keep_persons_umask(::umask(077));          // first thing in main()
//     create_persons_directories(downloads);
//     give_persons_mode(saved, EntryKind::File);  // once the file is whole, before it is shown

#include <velmora/base/files/atomic_file.h>

#include <filesystem>
#include <sys/types.h>
#include <system_error>

namespace velmora::base {

// The person's umask, as the process had it before it narrowed its own; 022 until kept.
void keep_persons_umask(mode_t mask);
mode_t persons_umask();

// Gives `path` the mode a new file (0666) or folder (0777) of the person's gets under their
// umask; a link is followed. Answers the failure, none when it was given.
std::error_code give_persons_mode(std::filesystem::path const& path, EntryKind kind);

// Creates `dir` and its missing ancestors, each made here with the person's folder mode; an
// existing folder is left as it is.
std::expected<void, std::error_code> create_persons_directories(std::filesystem::path const& dir);

}
