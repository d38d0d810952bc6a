/*
 * Reads and writes the pins and the window state as two JSON files in one directory. A save writes
 * and syncs a temporary file and then renames it over the target. The load functions return a
 * value in every case: a missing file gives the defaults, and a file that cannot be read or
 * decoded is moved aside under an .invalid name before the defaults are returned.
 */
#include <velmora/shell/store.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <limits>
#include <system_error>

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

// Does not follow links, so a dangling link still counts as existing. An error other than not
// found also gives true, which makes quarantine treat that name as taken.
bool exists_at(fs::path const& path)
{
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Follows links, unlike exists_at, and gives false on any error.
bool is_regular(fs::path const& path)
{
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

template<class T>
std::expected<T, ShellError> read_state(fs::path const& path)
{
    auto bytes = base::read_file(path);
    if (!bytes)
        return std::unexpected(ShellError::io(fmt::format("read {}: {}", path.string(), bytes.error().message())));
    // Bad bytes are reported as an io error, ahead of the parser, whose failures become
    // invalid_state.
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(ShellError::io(fmt::format("read {}: stream did not contain valid UTF-8", path.string())));
    auto decoded = json::parse_as<T>(*bytes);
    if (!decoded)
        return std::unexpected(ShellError::invalid_state(fmt::format("{}: {}", path.string(), decoded.error().text())));
    return std::move(*decoded);
}

}

std::expected<void, ShellError> replace_file(fs::path const& temp, fs::path const& target)
{
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return std::unexpected(
            ShellError::io(fmt::format("replace {}: {}", target.string(), std::error_code(errno, std::system_category()).message())));
    return {};
}

std::expected<void, ShellError> ShellStore::save(std::string_view file_name, std::string const& text) const
{
    std::error_code error;
    // A directory that is already there is not an error, so this can run on each save.
    fs::create_directories(m_dir, error);
    if (error)
        return std::unexpected(ShellError::io(fmt::format("create {}: {}", m_dir.string(), error.message())));
    fs::path const target = m_dir / file_name;
    // Placed beside the target so that the rename stays within one directory. The name is fixed,
    // so two saves of one file must not overlap; StoredShellManager ensures this by saving under
    // its mutexes.
    fs::path const temp = m_dir / fmt::format("{}.tmp", file_name);
    auto const write_failed = [&](int code) {
        return std::unexpected(
            ShellError::io(fmt::format("write {}: {}", temp.string(), std::error_code(code, std::system_category()).message())));
    };
    // O_TRUNC drops what an interrupted save may have left behind. The mode limits a newly created
    // file to its owner, and O_CLOEXEC keeps the descriptor from programs started by exec.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return write_failed(errno);
    std::string_view rest = text;
    // write may take only part of the data: if 4 of 10 bytes are written, the next round sends the
    // other 6. An interrupted call is simply repeated.
    while (!rest.empty()) {
        auto written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            // Saved first because close may overwrite errno.
            int code = errno;
            ::close(fd);
            return write_failed(code);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The content reaches the disk before the rename makes it the file, so a crash leaves
    // either the old file or the whole new one.
    if (::fsync(fd) != 0) {
        int code = errno;
        ::close(fd);
        return write_failed(code);
    }
    // close can still report a write error. Returning here skips the rename and keeps the old
    // file.
    if (::close(fd) != 0)
        return write_failed(errno);
    return replace_file(temp, target);
}

std::expected<void, ShellError> ShellStore::save_pins(PinCollection const& pins) const
{
    return save(PINS_FILE, json::write_pretty(to_json(pins)));
}

std::expected<void, ShellError> ShellStore::save_window_state(ShellWindowState const& state) const
{
    return save(WINDOW_FILE, json::write_pretty(to_json(state)));
}

// Success has two forms: an empty optional if there was nothing to move, or the new path of the
// moved file.
std::expected<std::optional<fs::path>, ShellError> ShellStore::quarantine(std::string_view file_name) const
{
    fs::path source = m_dir / file_name;
    if (!exists_at(source))
        return std::optional<fs::path> {};
    auto candidate_for = [&](std::uint32_t counter) {
        return counter == 0 ? m_dir / fmt::format("{}.invalid", file_name)
                            : m_dir / fmt::format("{}.invalid.{}", file_name, counter);
    };
    // The counter is wider than its limit on purpose of the loop ending: a 16-bit counter could
    // never exceed 65535. Counter 0 gives the plain .invalid name and 1 gives .invalid.1; names
    // already taken are passed over so that earlier copies are kept.
    for (std::uint32_t counter = 0; counter <= std::numeric_limits<std::uint16_t>::max(); ++counter) {
        fs::path candidate = candidate_for(counter);
        if (exists_at(candidate))
            continue;
        std::error_code error;
        fs::rename(source, candidate, error);
        if (error)
            return std::unexpected(ShellError::io(
                fmt::format("quarantine {} as {}: {}", source.string(), candidate.string(), error.message())));
        return std::optional<fs::path>(std::move(candidate));
    }
    return std::unexpected(ShellError::io(fmt::format("no quarantine filename available for {}", source.string())));
}

std::expected<PinCollection, ShellError> ShellStore::read_pins() const
{
    fs::path path = m_dir / PINS_FILE;
    if (!is_regular(path))
        return PinCollection {};
    auto decoded = VELMORA_TRY(read_state<PinCollection>(path));
    // Decoding checks only the shape of the data; version, duplicates and limit are checked here.
    return PinCollection::restore(std::move(decoded));
}

std::expected<ShellWindowState, ShellError> ShellStore::read_window_state() const
{
    fs::path path = m_dir / WINDOW_FILE;
    if (!is_regular(path))
        return ShellWindowState {};
    auto decoded = VELMORA_TRY(read_state<ShellWindowState>(path));
    return decoded.repaired();
}

// Moving the bad file aside preserves its content, which the next save would otherwise replace. If
// the move fails, the empty collection is returned all the same.
PinCollection ShellStore::load_pins() const
{
    auto pins = read_pins();
    if (pins)
        return std::move(*pins);
    (void)quarantine(PINS_FILE);
    return PinCollection {};
}

ShellWindowState ShellStore::load_window_state() const
{
    auto state = read_window_state();
    if (state)
        return std::move(*state);
    (void)quarantine(WINDOW_FILE);
    return ShellWindowState {};
}

}
