// The command-line client's parser: one argument per line of the input. It never throws; it
// either names exactly one command or gives status 0 with help or 2 with a message; a browser
// command it accepts keeps the grammar's rules (one target where one is required, no
// conflicting options given together, no stand-in left); the URL an "open" sends has a scheme;
// and the terminal text of any input holds nothing a terminal acts on.

#include "fuzz_support.h"

#include <velmora/control_commands/browser.h>
#include <velmora/control_commands/command_line.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <concepts>
#include <string>
#include <variant>
#include <vector>

using namespace velmora;
using control_commands::BrowserCommand;

namespace {

namespace cmd = control_commands::browser_command;

// check_browser looks up each command's word here, so a new command that must have a target is
// held to that rule only once its word is added and the array size raised.
constexpr std::array<std::string_view, 10> NEEDS_TARGET = { "click", "hover", "drag", "type", "fill", "select-option",
    "check", "uncheck", "set-input-files", "scroll-to" };

bool contains(auto const& list, std::string_view word) { return std::ranges::find(list, word) != list.end(); }

// The hex escape ends at the "v", which is no hex digit, so the search is for byte 0x1F followed
// by "velmora".
bool has_stand_in(std::string const& text) { return text.find("\x1fvelmora") != std::string::npos; }

void check_open(cmd::Open const& open)
{
    auto const url = control_commands::open_url(open.url);
    // Schemes are compared in lower case, so "ABOUT:blank" counts like "about:blank". The cast to
    // unsigned char matters because std::tolower is undefined for negative values other than EOF,
    // which bytes above 0x7F can become.
    std::string lower = url;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool const passed = lower.starts_with("about:") || lower.starts_with("data:") || lower.starts_with("blob:")
        || lower.starts_with("file:") || lower.starts_with("view-source:");
    // An empty result passes. The listed schemes need their own test because an address such as
    // "about:blank" holds no "://".
    FUZZ_CHECK(url.empty() || passed || url.find("://") != std::string::npos, "open sends a URL without a scheme: " + fuzz::printable(url));
}

void check_browser(BrowserCommand const& command, bool typed_stand_in)
{
    // The lambda is instantiated once per command type, and "if constexpr" drops the branches that
    // name members a type lacks. Turning one into a plain "if" would stop the code from compiling.
    std::visit(
        [&]<typename Case>(Case const& taken) {
            // Any command with a target member may not carry both forms; having neither is an
            // error only for the words in NEEDS_TARGET.
            if constexpr (requires { taken.target; }) {
                bool const has_ref = taken.target.reference.has_value();
                bool const has_css = taken.target.selector.has_value();
                FUZZ_CHECK(!(has_ref && has_css), "a ref and a selector were accepted together");
                if (contains(NEEDS_TARGET, Case::word))
                    FUZZ_CHECK(has_ref || has_css, "an element action was accepted without a target");
            }
            if constexpr (std::same_as<Case, cmd::SelectOption>)
                FUZZ_CHECK(!taken.options.empty() || !taken.option_index.empty(), "select-option was accepted without options");
            if constexpr (std::same_as<Case, cmd::Console>)
                if (taken.clear)
                    FUZZ_CHECK(!taken.since && taken.levels.empty(), "console --clear was accepted with --since or --level");
            if constexpr (std::same_as<Case, cmd::Screenshot>)
                FUZZ_CHECK(!(taken.annotate && taken.full_page), "--annotate was accepted with --full-page");
            if constexpr (std::same_as<Case, cmd::UserAgentOptions>) {
                FUZZ_CHECK(!(taken.json && taken.pretty), "--json was accepted with --pretty");
                // The marker is looked for only when the input did not hold it, since a user agent
                // typed with those bytes may rightly keep them.
                if (auto const* set = std::get_if<cmd::ua::Set>(&taken.command); set && !typed_stand_in)
                    FUZZ_CHECK(!has_stand_in(set->user_agent), "a stand-in reached the parsed command");
            }
            if constexpr (std::same_as<Case, cmd::Drag>)
                FUZZ_CHECK(!(taken.to_ref && taken.to_css), "--to-ref was accepted with --to-css");
            if constexpr (std::same_as<Case, cmd::Type> || std::same_as<Case, cmd::Fill>)
                if (!typed_stand_in)
                    FUZZ_CHECK(!has_stand_in(taken.text), "a stand-in reached the parsed command");
            if constexpr (std::same_as<Case, cmd::Click>)
                FUZZ_CHECK(taken.button == "left" || taken.button == "right" || taken.button == "middle", "an unknown button was accepted");
            if constexpr (std::same_as<Case, cmd::Open>)
                check_open(taken);
        },
        command);
}

void check_terminal_text(std::string_view input)
{
    auto const safe = control_commands::sanitize_terminal_text(input);
    for (std::size_t i = 0; i < safe.size(); ++i) {
        auto const byte = static_cast<unsigned char>(safe[i]);
        FUZZ_CHECK(byte >= 0x20 || byte == '\t' || byte == '\n', "a C0 control reached the terminal");
        FUZZ_CHECK(byte != 0x7F, "DEL reached the terminal");
        // U+0080 to U+009F are written in UTF-8 as C2 80 to C2 9F, so a second byte of 9B is
        // refused, while C2 A0, the no-break space, is allowed.
        if (byte == 0xC2 && i + 1 < safe.size())
            FUZZ_CHECK(static_cast<unsigned char>(safe[i + 1]) > 0x9F, "a C1 control reached the terminal");
        if (byte == 0xE2 && i + 2 < safe.size()) {
            auto const b1 = static_cast<unsigned char>(safe[i + 1]), b2 = static_cast<unsigned char>(safe[i + 2]);
            // The three bytes stand for U+200E and U+200F (E2 80 8E, 8F), U+202A to U+202E (E2 80
            // AA to AE) and U+2066 to U+2069 (E2 81 A6 to A9).
            bool const bidi = (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
            FUZZ_CHECK(!bidi, "a bidirectional control reached the terminal");
        }
    }
    // Cleaning must settle in one pass: if removing one piece joined its neighbours into a new
    // control, the second pass would change the text again.
    FUZZ_CHECK(control_commands::sanitize_terminal_text(safe) == safe, "terminal text changed when made safe twice");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    check_terminal_text(text);

    fuzz::Input input(data, size);
    std::vector<std::string> args;
    // At most 64 arguments are taken; input after that is left out of the parse, though the
    // terminal check above has already seen it.
    while (!input.remaining().empty() && args.size() < 64)
        args.emplace_back(input.text_until('\n'));

    auto const parsed = control_commands::parse_command_line(args);
    // Each has_value() counts as 0 or 1, so a sum of 1 means exactly one outcome is set; 0 and 2
    // both fail.
    int const outcomes = parsed.exit_status.has_value() + parsed.app.has_value() + parsed.browser.has_value();
    FUZZ_CHECK(outcomes == 1, "the parser named no command or more than one");
    if (parsed.exit_status) {
        FUZZ_CHECK(*parsed.exit_status == 0 || *parsed.exit_status == 2, "the parser gave a status other than 0 or 2");
        if (*parsed.exit_status == 0)
            FUZZ_CHECK(!parsed.out.empty() && parsed.err.empty(), "requested help printed nothing or an error");
        else
            FUZZ_CHECK(!parsed.err.empty(), "a usage error said nothing");
    }
    // The marker is sought in the raw input, not in the parsed command, so that check_browser can
    // tell typed bytes from ones the parser left behind.
    if (parsed.browser)
        check_browser(*parsed.browser, text.find("\x1fvelmora") != std::string_view::npos);
    return 0;
}
