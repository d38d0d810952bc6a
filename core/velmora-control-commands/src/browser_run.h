/*
 * Offers one overload of run() for each page command, so the type of the command alone selects the
 * request and the printing. Each takes the context whose transport carries the request, and
 * returns nothing on success or a CommandError for the caller to report. An overload prints its
 * own output, so a caller must not print the answer again.
 */
#pragma once

// The parts of the browser executor that its two source files share: the page commands
// (reading, actions, screenshot), each run as one request and then its printing.

#include <velmora/control_commands/browser.h>

#include <expected>

namespace velmora::control_commands::browser_run {

using Run = std::expected<void, CommandError>;

Run run(BrowserContext const& context, browser_command::Snapshot const& command);
Run run(BrowserContext const& context, browser_command::Text const& command);
Run run(BrowserContext const& context, browser_command::Console const& command);
// The one command here that can also write a file, so its errors may come from decoding or writing
// the image.
Run run(BrowserContext const& context, browser_command::Screenshot const& command);

// The actions from here on share one path for target, flags and printing. Drag and SetInputFiles
// can fail before anything is sent.
Run run(BrowserContext const& context, browser_command::Click const& command);
Run run(BrowserContext const& context, browser_command::Hover const& command);
Run run(BrowserContext const& context, browser_command::Drag const& command);
Run run(BrowserContext const& context, browser_command::Type const& command);
Run run(BrowserContext const& context, browser_command::Fill const& command);
Run run(BrowserContext const& context, browser_command::SelectOption const& command);
Run run(BrowserContext const& context, browser_command::Check const& command);
Run run(BrowserContext const& context, browser_command::Uncheck const& command);
Run run(BrowserContext const& context, browser_command::SetInputFiles const& command);
Run run(BrowserContext const& context, browser_command::Press const& command);
Run run(BrowserContext const& context, browser_command::ScrollTo const& command);

}
