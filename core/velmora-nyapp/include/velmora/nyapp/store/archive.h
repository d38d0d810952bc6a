#pragma once

// Package archives (a tar stream compressed with Zstandard, ".tar.zst") and the SHA-256
// checksums that name and check package files. Every installation path extracts through
// extract_tar_zst; all three functions block the calling thread and keep no state.

#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// What one extraction may take. A package is a few megabytes of web content; these bounds
// keep a hostile one from filling the disk or the memory of the installing process.
struct ExtractLimits {
    // The bytes the unpacked files may take together, a sparse file counted at its full size.
    // The space free on the destination's file system lowers it further.
    std::uint64_t max_expanded_bytes = std::uint64_t { 1 } << 30;
    // The largest zstd window the decoder allocates, as a power of two: zstd's own default
    // maximum (128 MiB). Packages are compressed with ordinary settings, which stay below it.
    int max_window_log = 27;
    // Entries of any kind. Each is also charged one block of the expanded size, the least a
    // directory or a name takes on disk, so empty directories cannot fill it unseen.
    std::uint32_t max_entries = 65536;
    // Components of an entry's path (or a hard link's target): placing an entry walks its
    // path one directory at a time, so the cost of a package grows with its depth.
    std::uint32_t max_depth = 64;
    // Bytes of an entry's path, well inside what the system takes as one path.
    std::uint32_t max_path_bytes = 1024;
};

// The expanded size charged for every entry besides its content.
inline constexpr std::uint64_t EXTRACT_ENTRY_BYTES = 4096;

// Unpacks the archive into `destination`, which is deleted first and created anew: the
// destination is always replaced whole and must belong to this one package.
//
// Extraction never writes outside the destination. An archive holding an entry that would
// leave it (an absolute path, a ".." component, a parent that is a symbolic link, a symbolic
// link whose target is absolute or leads out, alone or through other links of the package, a
// hard link to something outside) or an entry that is neither a file, a directory nor a link
// (devices, fifos, sockets) is refused whole: the call fails and the destination is removed,
// so a hostile package never installs half. A truncated or damaged archive fails the same
// way, and so does one that passes a limit, with a message naming the limit.
std::expected<void, NyAppError> extract_tar_zst(std::filesystem::path const& archive,
    std::filesystem::path const& destination, ExtractLimits const& limits = {});

// Removes an unpacked package (or any directory tree of the store) whatever modes its
// directories carry: a package may hold directories its owner cannot enter or write, so the
// owner is given that access first. Symbolic links are removed, never followed. A path that
// does not exist is no error. The walk holds one directory open at a time, so a tree of any
// depth is removed within the process's limit of open files.
std::expected<void, NyAppError> remove_package_tree(std::filesystem::path const& path);

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
std::expected<std::string, NyAppError> sha256_hex(std::filesystem::path const& file);

// Succeeds when the file's SHA-256 equals `expected` regardless of the letters' case; no
// other normalisation (callers trim). Otherwise "checksum mismatch: expected {}, got {}".
std::expected<void, NyAppError> verify_sha256(std::filesystem::path const& file, std::string_view expected);

}
