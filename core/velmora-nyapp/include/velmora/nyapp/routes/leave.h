#pragma once

// Leaving the current page of a mini-app, as the user asks for it (the chrome's back action,
// its home action, the capsule's close on the Home app) and as a page confirms it. A page may
// set a leave guard (kept by the page itself): while it is set and there is a page to go back
// to, the user's request is handed to the page as a leave request instead, and the page
// answers with an explicit leave.

#include <velmora/json/decode.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class NyApp;

namespace pages {
class Page;
}

// Why a page is left: "back" or "home".
enum class LeaveReason : std::uint8_t { Back = 0, Home = 1 };
std::string_view as_str(LeaveReason reason);
// Reads "back" or "home"; any other word is the reader's unknown-variant error.
json::Result decode(json::Value const& value, LeaveReason& out);

// The script that hands a leave request to the page's document.
std::string leave_request_script(LeaveReason reason);

// The user's request: with more than one page stacked and the current page guarded, the page
// gets the leave request and nothing moves; otherwise the app leaves its current page.
std::expected<void, NyAppError> user_leave(std::shared_ptr<NyApp> const& app, bool to_home);
// `user_leave` towards home; whether it succeeded.
bool navigate_to_initial_route(std::shared_ptr<NyApp> const& app);
// Leaves without asking the guard: home goes to the initial page, back pops one page.
std::expected<void, NyAppError> leave(std::shared_ptr<NyApp> const& app, pages::Page const& from, bool to_home);
// Shows the app's initial page: a tab switch when that page is a tab, else a relaunch;
// nothing when the stack is empty or already shows it.
std::expected<void, NyAppError> go_home(std::shared_ptr<NyApp> const& app);

}
