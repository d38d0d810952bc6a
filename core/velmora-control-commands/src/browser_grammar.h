#pragma once

// The words under `browser`, added to the command tree and read back after parsing.

#include <velmora/control_commands/browser.h>

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace velmora::control_commands {

// One value of each case of a command variant, in the variant's order.
template <typename Variant>
struct CaseValues;
template <typename... Case>
struct CaseValues<std::variant<Case...>> {
    using type = std::tuple<Case...>;
};

// What the options write into while a line is parsed: a value of every case, each word's
// options bound to its own, so that a word fills only what it takes. After the parse the value
// of the word given becomes the command.
struct BrowserDrafts {
    CaseValues<BrowserCommand>::type words;
    CaseValues<browser_command::UserAgentCommand>::type ua;
    CaseValues<browser_command::CookiesCommand>::type cookies;
    CaseValues<browser_command::NetworkCommand>::type network;
};

// Adds the 32 browser words to the `browser` group; their options write into `drafts`.
void add_browser_words(CLI::App* browser, BrowserDrafts& drafts);

// What the parser cannot say by itself, found before it runs. The parser takes a separate
// value that looks like a negative number for any option, and reads any other value that
// begins with "-" as options. The grammar takes such a separate value only for `--text` of
// "type" and "fill", the deltas of "scroll" and the user agent of "ua set"; elsewhere it must
// be attached (`--key=-5`). `args` begins with "browser"; the values the grammar takes are
// rewritten into a form the parser takes, the user agent set aside in `user_agent`. A refusal
// is the usage error's text.
std::optional<std::string> settle_hyphen_values(CLI::App* browser, std::vector<std::string>& args,
    std::optional<std::string>& user_agent);
// The stand-in for a set-aside user agent on the parser's line.
extern char const* const USER_AGENT_STAND_IN;

// After a successful parse: the command of the word given, taken out of `drafts`, once the
// checks the parser cannot express hold and the user agent is put back. A refusal is the usage
// error's text.
std::expected<BrowserCommand, std::string> read_browser_words(CLI::App* browser, BrowserDrafts& drafts,
    std::optional<std::string> const& user_agent);

}
