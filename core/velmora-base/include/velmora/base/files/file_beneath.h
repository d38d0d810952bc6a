#pragma once

// Reads of files that must stay inside one folder whatever links the folder holds: an installed
// package, a development bundle, a plugin. The folder's own path is trusted; every step below it
// is resolved by the kernel (or, where it cannot, by a walk of our own) so that no symbolic link,
// `..` or magic link leads out of it, however the links chain.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace velmora::base {

// A file descriptor, closed when it goes out of scope.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) { }
    OwnedFd(OwnedFd&& other) noexcept;
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(OwnedFd const&) = delete;
    OwnedFd& operator=(OwnedFd const&) = delete;
    ~OwnedFd();

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release();

private:
    int m_fd = -1;
};

// How a path beneath the root is resolved: the kernel's `openat2` where it has one, else our
// walk. Tests pick one to exercise both.
enum class BeneathResolver { Best, Walk };

// Opens the regular file `relative` beneath `root` for reading. Symbolic links are followed only
// while they stay beneath the root; a link with an absolute target, a `..` above the root or an
// absolute `relative` fails with `std::errc::cross_device_link` (see `leaves_root`), and a magic
// link (a descriptor under /proc) is never followed. Anything but a regular file (a directory, a device, a pipe) fails with
// `std::errc::invalid_argument`, and a pipe never blocks the open.
std::expected<OwnedFd, std::error_code> open_file_beneath(std::filesystem::path const& root,
    std::filesystem::path const& relative, BeneathResolver resolver = BeneathResolver::Best);

// Reads the whole regular file `relative` beneath `root`, as `open_file_beneath` opens it.
std::expected<std::string, std::error_code> read_file_beneath(std::filesystem::path const& root,
    std::filesystem::path const& relative, BeneathResolver resolver = BeneathResolver::Best);

// Opens the file at `path` for reading when it is a regular file, for a file a mini-app names
// that another library reads by a path of its own: anything but a regular file fails with
// `std::errc::invalid_argument`, and a pipe never blocks the open. Reads of the descriptor block
// as usual.
std::expected<OwnedFd, std::error_code> open_regular_file(std::filesystem::path const& path);

// Reads the file at `path` when it is a regular file of at most `max_bytes`, for a file a peer
// or a mini-app names: anything but a regular file fails with `std::errc::invalid_argument`
// (a pipe never blocks the open), a larger one with `std::errc::file_too_large`, and no more
// than `max_bytes` are ever read, however the file grows meanwhile.
std::expected<std::string, std::error_code> read_regular_file(std::filesystem::path const& path, std::size_t max_bytes);

// read_regular_file on the host executor's blocking pool, for a file a mini-app names that the
// main thread must never wait on (a slow disk, a stalled network mount): `done` gets the answer
// on that pool, or `std::errc::operation_canceled` at once when the host is shutting down.
using FileAnswer = std::move_only_function<void(std::expected<std::string, std::error_code>)>;
void read_regular_file_off_thread(std::filesystem::path path, std::size_t max_bytes, FileAnswer done);

// Whether an error of the two functions above means that the path leads out of the root.
bool leaves_root(std::error_code const& error);

// The error as a reader of a log line wants it: "path leads outside its folder" for an escape,
// the system's text for the rest.
std::string describe_beneath_error(std::error_code const& error);

}
