#include <velmora/shell/store.h>

#include <velmora/base/atomic_file.h>
#include <velmora/base/strings.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <system_error>

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

bool exists_at(fs::path const& path)
{
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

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
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(ShellError::io(fmt::format("read {}: stream did not contain valid UTF-8", path.string())));
    auto decoded = json::parse_as<T>(*bytes);
    if (!decoded)
        return std::unexpected(ShellError::invalid_state(fmt::format("{}: {}", path.string(), decoded.error().text())));
    return std::move(*decoded);
}

}

std::expected<std::optional<fs::path>, ShellError> ShellStore::quarantine(std::string_view file_name) const
{
    fs::path source = m_dir / file_name;
    if (!exists_at(source))
        return std::optional<fs::path> {};
    auto candidate_for = [&](std::uint32_t counter) {
        return counter == 0 ? m_dir / fmt::format("{}.invalid", file_name)
                            : m_dir / fmt::format("{}.invalid.{}", file_name, counter);
    };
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
    auto decoded = read_state<PinCollection>(path);
    if (!decoded)
        return std::unexpected(std::move(decoded).error());
    return PinCollection::restore(std::move(*decoded));
}

std::expected<ShellWindowState, ShellError> ShellStore::read_window_state() const
{
    fs::path path = m_dir / WINDOW_FILE;
    if (!is_regular(path))
        return ShellWindowState {};
    auto decoded = read_state<ShellWindowState>(path);
    if (!decoded)
        return std::unexpected(std::move(decoded).error());
    return decoded->repaired();
}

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
