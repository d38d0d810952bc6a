#pragma once

// The exports the terminal front end calls. This core carries no terminal emulation, so the
// session, configuration and appearance exports answer at once with fixed values that say so
// (no session is ever created and every session counts as exited); the automation exports are
// real and connect a terminal workspace to the process's automation registry.

#include <velmora/bridge/json_text.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// One frame of a session as the runtime hands it over, by value. The layout is fixed (136
// bytes, natural alignment) because the front end reads it field by field.
struct TerminalFrameHandle {
    bool changed = false;
    bool full_damage = false;
    std::uint64_t generation = 0;
    std::uint64_t image_generation = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::uintptr_t cells = 0;
    std::uintptr_t cells_len = 0;
    std::uintptr_t text = 0;
    std::uintptr_t text_len = 0;
    std::uintptr_t damage = 0;
    std::uintptr_t damage_len = 0;
    std::uint32_t default_fg = 0;
    std::uint32_t default_bg = 0;
    std::uint16_t cursor_col = 0;
    std::uint16_t cursor_row = 0;
    bool cursor_visible = false;
    std::uint8_t cursor_style = 0;
    bool application_cursor = false;
    bool bracketed_paste = false;
    bool alternate_screen = false;
    std::uint64_t scrollbar_total = 0;
    std::uint64_t scrollbar_offset = 0;
    std::uint64_t scrollbar_len = 0;
    bool exited = false;
};
static_assert(sizeof(TerminalFrameHandle) == 136);
static_assert(offsetof(TerminalFrameHandle, cells) == 32 && offsetof(TerminalFrameHandle, default_fg) == 80);
static_assert(offsetof(TerminalFrameHandle, cursor_visible) == 92 && offsetof(TerminalFrameHandle, scrollbar_total) == 104);
static_assert(offsetof(TerminalFrameHandle, exited) == 128);

// Which terminal backend this build has and whether it runs.
struct TerminalBackendStatus {
    std::string backend;
    bool available = false;
    std::string status;
    bool operator==(TerminalBackendStatus const&) const = default;
};

// An installed font family the front end tells the runtime of, so that the configured families
// can be matched against what the machine has.
struct TerminalFont {
    std::string family;
    bool monospace = false;
    bool ligatures = false;
    bool nerdIcons = false; // the face draws the powerline glyphs
    bool operator==(TerminalFont const&) const = default;
};

// The font part of the runtime's terminal settings.
struct TerminalFontSettings {
    std::vector<std::string> family; // in order of preference
    double size = 0;
    double lineHeight = 0;
    bool ligatures = false;
    bool operator==(TerminalFontSettings const&) const = default;
};
struct TerminalConfig {
    TerminalFontSettings font;
    bool operator==(TerminalConfig const&) const = default;
};

// The colours the runtime's palette gives the terminal's own chrome, each "#RRGGBB".
struct TerminalChrome {
    std::string surface;
    std::string header;
    std::string separator;
    std::string text;
    std::string textMuted;
    std::string cursor;
    std::string selectionBackground;
    std::string selectionForeground;
    bool operator==(TerminalChrome const&) const = default;
};

// The runtime's title of a session: the running program's, and the one the program set.
struct TerminalTitleState {
    std::string processTitle;
    std::optional<std::string> title;
    std::uint64_t titleGeneration = 0;
    bool operator==(TerminalTitleState const&) const = default;
};

// The inline pictures of a session and where they are placed on the grid.
struct TerminalImage {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pngBase64;
    bool operator==(TerminalImage const&) const = default;
};
struct TerminalImagePlacement {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::int64_t line = 0;
    std::uint16_t col = 0;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::uint16_t xOffset = 0;
    std::uint16_t yOffset = 0;
    std::uint32_t sourceX = 0;
    std::uint32_t sourceY = 0;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::int32_t zIndex = 0;
    bool alternateScreen = false;
    bool virtualPlacement = false;
    bool operator==(TerminalImagePlacement const&) const = default;
};
struct TerminalImageSnapshot {
    bool changed = false;
    std::uint64_t generation = 0;
    std::vector<TerminalImage> images;
    std::vector<TerminalImagePlacement> placements;
    bool operator==(TerminalImageSnapshot const&) const = default;
};

struct TerminalSearchMatch {
    std::int64_t startLine = 0;
    std::uint16_t startCol = 0;
    std::int64_t endLine = 0;
    std::uint16_t endCol = 0;
    bool operator==(TerminalSearchMatch const&) const = default;
};
struct TerminalSearchResults {
    std::vector<TerminalSearchMatch> matches;
    std::uint64_t total = 0;
    bool truncated = false;
    bool cancelled = false;
    bool operator==(TerminalSearchResults const&) const = default;
};

// A session's screen as text, for a reader that wants its state at once rather than frames.
struct TerminalScrollbar {
    std::uint64_t total = 0;
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    bool operator==(TerminalScrollbar const&) const = default;
};
struct TerminalSessionSnapshot {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::vector<std::string> lines;
    std::uint16_t cursor_row = 0;
    std::uint16_t cursor_col = 0;
    bool cursor_visible = false;
    bool application_cursor = false;
    bool bracketed_paste = false;
    bool alternate_screen = false;
    std::optional<TerminalScrollbar> scrollbar;
    std::optional<std::string> title;
    std::uint64_t generation = 0;
    bool exited = false;
    bool operator==(TerminalSessionSnapshot const&) const = default;
};

// Each answer below that is optional is none while the runtime has nothing to say: no settings of
// its own (the front end then reads its settings file), no palette (the built-in colours stay),
// no title, pictures or search results for the session.
TerminalBackendStatus get_terminal_backend_status();
std::string terminal_config_directory();
std::uint64_t terminal_config_generation();
std::optional<TerminalChrome> terminal_surface_chrome();
std::uint64_t terminal_visual_generation();
std::optional<TerminalConfig> terminal_current_config();
std::optional<TerminalConfig> terminal_load_config(bool dark);
void terminal_refresh_appearance(bool dark);
void terminal_register_fonts(std::span<TerminalFont const> fonts);

std::uint64_t terminal_session_create(std::uint16_t cols, std::uint16_t rows, std::string_view working_directory);
void terminal_session_close(std::uint64_t session);
bool terminal_session_exited(std::uint64_t session);
TerminalFrameHandle terminal_session_frame(std::uint64_t session, std::uint64_t since_generation);
std::string terminal_session_read(std::uint64_t session);
std::string terminal_session_current_directory(std::uint64_t session);
bool terminal_session_write(std::uint64_t session, std::string_view data);
bool terminal_session_resize(std::uint64_t session, std::uint16_t cols, std::uint16_t rows);
bool terminal_session_resize_pixels(std::uint64_t session, std::uint16_t cols, std::uint16_t rows,
    std::uint16_t cell_width, std::uint16_t cell_height);
bool terminal_session_scroll(std::uint64_t session, std::int32_t rows, std::uint16_t col, std::uint16_t row,
    bool allow_application_input);
bool terminal_session_scroll_to_line(std::uint64_t session, std::int64_t line);
std::optional<TerminalSearchResults> terminal_session_search(
    std::uint64_t session, std::string_view query, bool case_sensitive, bool whole_word);
std::optional<TerminalImageSnapshot> terminal_session_image_snapshot(std::uint64_t session, std::uint64_t image_generation);
TerminalSessionSnapshot terminal_session_snapshot(std::uint64_t session);
std::optional<TerminalTitleState> terminal_session_title_state(std::uint64_t session);

// The parameters of a host command that the terminal workspace acts on; each is checked for its
// kind when the command is taken.
struct TerminalCommandParams {
    std::optional<std::string> direction; // of a split
    std::optional<bool> maximized; // of a zoom
    std::optional<std::string> text; // the input to send
    bool operator==(TerminalCommandParams const&) const = default;
};
struct TerminalHostCommand {
    std::uint64_t id = 0;
    std::string action;
    TerminalCommandParams params;
    bool operator==(TerminalHostCommand const&) const = default;
};
// The next host command for the surface; none when there is none. A command whose params are
// not an object, or hold one of the members above of another kind, is answered at once with
// "invalid terminal automation params: {reason}" and the next one is taken.
std::optional<TerminalHostCommand> terminal_automation_take_command(std::string_view surface_id);
// A command's answer: its result, a JSON value the workspace writes for the caller and the core
// passes on, or the error text.
using TerminalCommandAnswer = std::expected<JsonText, std::string>;
// Answers a command. Whether the answer reached the caller still waiting for it.
bool terminal_automation_complete_command(std::uint64_t command_id, TerminalCommandAnswer const& answer);
// Stores the surface's workspace snapshot, a JSON value the core keeps for the automation
// callers that ask for it; false for text that is not JSON.
bool terminal_automation_publish_snapshot(std::string_view surface_id, JsonText const& snapshot);
// Forgets the surface: its snapshot, its queued commands, and fails the commands still waiting.
void terminal_automation_remove_workspace(std::string_view surface_id);

}
