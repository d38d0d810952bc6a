#pragma once

// The parts of the browser executor that its two source files share.

#include <velmora/control_commands/browser.h>

#include <expected>
#include <optional>
#include <string_view>

namespace velmora::control_commands::browser_run {

// Whether the word is one of the page commands (reading, actions, screenshot).
bool is_page_word(std::string_view word);

// Runs one page command: one request, then its printing.
std::expected<void, CommandError> run_page_command(BrowserContext const& context, BrowserCommand const& command);

}
