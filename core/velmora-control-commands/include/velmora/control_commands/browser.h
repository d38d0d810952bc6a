#pragma once

// The browser commands of the command-line client: `browser` followed by one of 32 words that
// drive the running application's built-in browser. Each command becomes one `browser.*`
// control request; the answer is printed as text or JSON.

#include <velmora/control_commands/transport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_commands {

// The element a page command addresses: a ref from a page outline or a CSS selector.
struct ElementTarget {
    std::optional<std::string> reference;
    std::optional<std::string> selector;
};

// The options every element action shares.
struct ActionFlags {
    std::optional<std::uint64_t> index;
    std::uint64_t timeout_ms = 5000;
    std::optional<std::string> snapshot; // "diff" or "full"
    bool json = false;
};

// One parsed browser command. `word` is the subcommand ("open" ... "screenshot"); for the
// groups "ua", "cookies" and "network", `group_word` is their own subcommand. Only the fields
// of the word that was given mean anything.
struct BrowserCommand {
    std::string word;
    std::string group_word;

    std::string tab = "current";
    bool json = false;
    bool pretty = false;

    // open
    std::string url;
    std::optional<std::string> open_tab;

    // eval, wait, wait-url, wait-navigation
    std::string js;
    bool wait_navigation = false;
    bool complete = false;
    std::uint64_t timeout_ms = 5000;
    bool loaded = false;
    std::optional<std::string> exists, visible, hidden, editable, wait_js;
    std::optional<std::string> wait_url, contains, from_url;

    // query, scroll
    std::string selector;
    bool full = false;
    std::uint64_t max_text = 4096;
    double dx = 0, dy = 0;

    // page commands
    ElementTarget target;
    ActionFlags flags;
    std::optional<std::string> format;
    std::optional<std::uint32_t> max_nodes, max_chars;
    bool since_last = false;
    bool all = false;
    std::optional<std::uint64_t> since;
    std::vector<std::string> levels;
    bool clear = false;
    std::string button = "left";
    std::uint32_t click_count = 1;
    std::optional<std::string> to_ref, to_css;
    std::string text;
    std::vector<std::string> options;
    std::vector<std::uint32_t> option_index;
    std::vector<std::string> files;
    std::string key;
    bool full_page = false;
    bool annotate = false;
    std::optional<std::string> output;

    // ua
    std::string user_agent;
    bool reload = false;

    // cookies
    bool visible_only = false;
    std::optional<std::string> cookie_url;
    std::string name, value;
    std::optional<std::string> domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<std::string> same_site;

    // network (refused before anything is sent, but parsed)
    std::optional<std::string> url_filter, method, resource_type;
    std::optional<std::uint16_t> status;
    bool failed = false;
    std::optional<std::uint64_t> limit;
    std::string id;
};

struct BrowserContext {
    std::string platform = "macos";
    Transport* transport = nullptr;
};

// Runs one browser command: the destructive guard, one request, the printing.
std::expected<void, CommandError> execute(BrowserContext const& context, bool allow_destructive,
    BrowserCommand const& command);

// The URL `browser open` sends for what the user typed: a URL with a scheme unchanged, a local
// path as a file URL, anything else as an address with "http" for local hosts, else "https".
std::string open_url(std::string_view typed);

// The text with only what is safe to write to a terminal: tab, line feed and the characters
// from U+0020 up, without DEL, the C1 controls and the bidirectional embedding, override,
// isolate and mark characters. Bytes that are no UTF-8 become U+FFFD.
std::string sanitize_terminal_text(std::string_view text);

// Prints a page outline: its navigation line, its diff and its text.
void print_snapshot_text(json::Value const* outline);

// Every character that is not an ASCII letter or digit as "-", one for one.
std::string screenshot_file_label(std::string_view text);

}
