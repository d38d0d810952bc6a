#pragma once

// Package archives (a tar stream compressed with Zstandard, ".tar.zst") and the SHA-256
// checksums that name and check package files. Every installation path extracts through
// extract_tar_zst; all three functions block the calling thread and keep no state.

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// Unpacks the archive into `destination`, which is deleted first and created anew: the
// destination is always replaced whole and must belong to this one package.
//
// Extraction never writes outside the destination. An archive holding an entry that would
// leave it (an absolute path, a ".." component, a parent that is a symbolic link, a symbolic
// link whose target is absolute or leads out, a hard link to something outside) or an entry
// that is neither a file, a directory nor a link (devices, fifos, sockets) is refused whole:
// the call fails and the destination is removed, so a hostile package never installs half.
// A truncated or damaged archive fails the same way.
std::expected<void, NyAppError> extract_tar_zst(std::filesystem::path const& archive,
    std::filesystem::path const& destination);

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
std::expected<std::string, NyAppError> sha256_hex(std::filesystem::path const& file);

// Succeeds when the file's SHA-256 equals `expected` regardless of the letters' case; no
// other normalisation (callers trim). Otherwise "checksum mismatch: expected {}, got {}".
std::expected<void, NyAppError> verify_sha256(std::filesystem::path const& file, std::string_view expected);

}
