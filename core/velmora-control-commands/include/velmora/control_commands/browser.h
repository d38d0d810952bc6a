#pragma once

// The browser commands of the command-line client: `browser` followed by one of 32 words that
// drive the running application's built-in browser. Each command becomes one `browser.*`
// control request; the answer is printed as text or JSON.

#include <velmora/control_commands/transport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::control_commands {

// The element a page command addresses: a ref from a page outline or a CSS selector. The
// grammar takes at most one of the two; an element action needs one, while the page readers,
// "press" and "screenshot" may go without.
struct ElementTarget {
    std::optional<std::string> reference;
    std::optional<std::string> selector;
};

inline constexpr char const* CURRENT_TAB = "current";
inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 5000;

// The options every element action shares.
struct ActionFlags {
    std::optional<std::uint64_t> index;
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    std::optional<std::string> snapshot; // "diff" or "full"
    bool json = false;
};

// One case for each word under `browser`, holding what that word takes and nothing else.
// `word` is the word on the command line. Words that take exactly the same arguments share a
// shape (`TabOnly`, `ElementAction`) and differ by their case.
namespace browser_command {

struct Open {
    static constexpr std::string_view word = "open";
    std::string url;
    std::optional<std::string> tab;
    bool json = false;
};

struct Tabs {
    static constexpr std::string_view word = "tabs";
    bool json = false;
};

struct Current {
    static constexpr std::string_view word = "current";
    bool json = false;
};

// A step on one tab: the request is the word's own, with the tab as its one parameter.
struct TabOnly {
    std::string tab = CURRENT_TAB;
    bool json = false;
};
struct Activate : TabOnly {
    static constexpr std::string_view word = "activate";
};
struct Close : TabOnly {
    static constexpr std::string_view word = "close";
};
struct Reload : TabOnly {
    static constexpr std::string_view word = "reload";
};
struct Back : TabOnly {
    static constexpr std::string_view word = "back";
};
struct Forward : TabOnly {
    static constexpr std::string_view word = "forward";
};

namespace ua {
struct Show {
    static constexpr std::string_view word = "show";
};
struct Set {
    static constexpr std::string_view word = "set";
    std::string user_agent;
    bool reload = false;
};
struct Reset {
    static constexpr std::string_view word = "reset";
    bool reload = false;
};
}
using UserAgentCommand = std::variant<ua::Show, ua::Set, ua::Reset>;

struct UserAgentOptions {
    static constexpr std::string_view word = "ua";
    bool json = false;
    bool pretty = false;
    UserAgentCommand command;
};

struct Eval {
    static constexpr std::string_view word = "eval";
    std::string tab = CURRENT_TAB;
    std::string js;
    bool wait_navigation = false;
    bool complete = false;
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    bool json = false;
};

struct Query {
    static constexpr std::string_view word = "query";
    std::string tab = CURRENT_TAB;
    std::string selector;
    bool full = false;
    std::uint64_t max_text = 4096;
    bool json = false;
};

// Exactly one condition is to be given; the executor refuses any other number.
struct Wait {
    static constexpr std::string_view word = "wait";
    std::string tab = CURRENT_TAB;
    bool loaded = false;
    std::optional<std::string> exists, visible, hidden, editable, js;
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    bool json = false;
};

// Exactly one of `url` and `contains` is to be given; the executor refuses both or neither.
struct WaitUrl {
    static constexpr std::string_view word = "wait-url";
    std::string tab = CURRENT_TAB;
    std::optional<std::string> url, contains;
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    bool json = false;
};

struct WaitNavigation {
    static constexpr std::string_view word = "wait-navigation";
    std::string tab = CURRENT_TAB;
    std::optional<std::string> from_url;
    bool complete = false;
    std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
    bool json = false;
};

struct Snapshot {
    static constexpr std::string_view word = "snapshot";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::optional<std::string> format; // "text", "json" or "both"
    std::optional<std::uint32_t> max_nodes, max_chars;
    bool since_last = false;
    bool json = false;
};

struct Click {
    static constexpr std::string_view word = "click";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::string button = "left";
    std::uint32_t click_count = 1;
    ActionFlags flags;
    bool wait_navigation = false;
    bool complete = false;
};

// An element action with nothing of its own beyond the element and the shared options.
struct ElementAction {
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    ActionFlags flags;
};
struct Hover : ElementAction {
    static constexpr std::string_view word = "hover";
};
struct Check : ElementAction {
    static constexpr std::string_view word = "check";
};
struct Uncheck : ElementAction {
    static constexpr std::string_view word = "uncheck";
};
struct ScrollTo : ElementAction {
    static constexpr std::string_view word = "scroll-to";
};

// Exactly one drop target is to be given; the executor refuses both or neither.
struct Drag {
    static constexpr std::string_view word = "drag";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::optional<std::string> to_ref, to_css;
    ActionFlags flags;
};

struct Type {
    static constexpr std::string_view word = "type";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::string text;
    bool clear = false;
    ActionFlags flags;
};

struct Fill {
    static constexpr std::string_view word = "fill";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::string text;
    ActionFlags flags;
};

// At least one of `options` and `option_index` holds a choice.
struct SelectOption {
    static constexpr std::string_view word = "select-option";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::vector<std::string> options;
    std::vector<std::uint32_t> option_index;
    ActionFlags flags;
};

struct SetInputFiles {
    static constexpr std::string_view word = "set-input-files";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::vector<std::string> files; // as typed, relative to the working directory
    ActionFlags flags;
};

// Without a target the key goes to whatever has focus.
struct Press {
    static constexpr std::string_view word = "press";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::string key;
    ActionFlags flags;
    bool wait_navigation = false;
    bool complete = false;
};

struct Scroll {
    static constexpr std::string_view word = "scroll";
    std::string tab = CURRENT_TAB;
    double dx = 0, dy = 0;
    bool json = false;
};

struct Text {
    static constexpr std::string_view word = "text";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    std::optional<std::uint32_t> max_chars;
    bool all = false;
    bool json = false;
};

// With `clear` the captured entries are dropped; `since` and `levels` then stay unset.
struct Console {
    static constexpr std::string_view word = "console";
    std::string tab = CURRENT_TAB;
    std::optional<std::uint64_t> since;
    std::vector<std::string> levels;
    bool clear = false;
    bool json = false;
};

namespace cookies {
struct List {
    static constexpr std::string_view word = "list";
    bool visible = false;
    bool pretty = false;
};
struct Set {
    static constexpr std::string_view word = "set";
    std::optional<std::string> url;
    std::string name, value;
    std::optional<std::string> domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<std::string> same_site;
    bool json = false;
};
struct Delete {
    static constexpr std::string_view word = "delete";
    std::string name, domain;
    std::string path = "/";
    bool json = false;
};
struct Clear {
    static constexpr std::string_view word = "clear";
    bool json = false;
};
}
using CookiesCommand = std::variant<cookies::List, cookies::Set, cookies::Delete, cookies::Clear>;

struct CookiesOptions {
    static constexpr std::string_view word = "cookies";
    std::string tab = CURRENT_TAB;
    CookiesCommand command;
};

// Refused before anything is sent, but parsed, so that a mistyped line is still a usage error.
namespace network {
struct Enable {
    static constexpr std::string_view word = "enable";
};
struct Disable {
    static constexpr std::string_view word = "disable";
};
struct List {
    static constexpr std::string_view word = "list";
    std::optional<std::string> url, method, resource_type;
    std::optional<std::uint16_t> status;
    bool failed = false;
    std::optional<std::uint64_t> limit;
    bool json = false;
};
struct Get {
    static constexpr std::string_view word = "get";
    std::string id;
    bool json = false;
};
struct Clear {
    static constexpr std::string_view word = "clear";
};
}
using NetworkCommand = std::variant<network::Enable, network::Disable, network::List, network::Get, network::Clear>;

struct NetworkOptions {
    static constexpr std::string_view word = "network";
    std::string tab = CURRENT_TAB;
    NetworkCommand command;
};

struct Screenshot {
    static constexpr std::string_view word = "screenshot";
    std::string tab = CURRENT_TAB;
    ElementTarget target;
    bool full_page = false;
    bool annotate = false;
    std::optional<std::string> output;
    bool json = false;
};

}

// One parsed browser command, its cases in the order the words are listed in help.
using BrowserCommand = std::variant<browser_command::Open, browser_command::Tabs, browser_command::Current,
    browser_command::Activate, browser_command::Close, browser_command::Reload, browser_command::Back,
    browser_command::Forward, browser_command::UserAgentOptions, browser_command::Eval, browser_command::Query,
    browser_command::Wait, browser_command::WaitUrl, browser_command::WaitNavigation, browser_command::Snapshot,
    browser_command::Click, browser_command::Hover, browser_command::Drag, browser_command::Type, browser_command::Fill,
    browser_command::SelectOption, browser_command::Check, browser_command::Uncheck, browser_command::SetInputFiles,
    browser_command::Press, browser_command::Scroll, browser_command::ScrollTo, browser_command::Text,
    browser_command::Console, browser_command::CookiesOptions, browser_command::NetworkOptions,
    browser_command::Screenshot>;

struct BrowserContext {
    std::string platform = "linux";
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
