#pragma once

// The shell's state files in the data directory, and how start-up reads them back: a file
// that cannot be used is moved aside and the shell starts from the default instead.

#include <velmora/shell/error.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/window_state.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view PINS_FILE = "shell-pins-v1.json";
inline constexpr std::string_view WINDOW_FILE = "shell-window-v1.json";

// Renames `temp` onto `target`, replacing it; Io "replace {target}: {error}".
std::expected<void, ShellError> replace_file(std::filesystem::path const& temp, std::filesystem::path const& target);

class ShellStore {
public:
    explicit ShellStore(std::filesystem::path dir)
        : m_dir(std::move(dir))
    {
    }
    std::filesystem::path const& dir() const { return m_dir; }

    // Moves the file aside under the first free name of "{name}.invalid", "{name}.invalid.1"
    // ... "{name}.invalid.65535"; none when there was no file. Existing quarantined files are
    // never overwritten.
    std::expected<std::optional<std::filesystem::path>, ShellError> quarantine(std::string_view file_name) const;

    // The stored pins, restored; the empty collection when there is no regular file.
    std::expected<PinCollection, ShellError> read_pins() const;
    // The stored window state, repaired; the default when there is no regular file.
    std::expected<ShellWindowState, ShellError> read_window_state() const;

    // Writes the file as "{name}.tmp", flushes it and renames it over "{name}", so that the
    // file is always either the old or the new content.
    std::expected<void, ShellError> save_pins(PinCollection const& pins) const;
    std::expected<void, ShellError> save_window_state(ShellWindowState const& state) const;

    // Start-up's reads: an unusable file is quarantined (outcome ignored) and the default
    // used, so start-up never fails because of these files.
    PinCollection load_pins() const;
    ShellWindowState load_window_state() const;

private:
    std::expected<void, ShellError> save(std::string_view file_name, std::string const& text) const;
    std::filesystem::path m_dir;
};

}
