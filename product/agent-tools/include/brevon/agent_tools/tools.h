#pragma once

// The agent tool catalogue: 51 fixed records, each turning a call's arguments into one control
// method of the application, run in process under an effect level that decides whether the
// user must approve the call first. The granted mini-app lists them for its agents and calls
// them through `callTool`; the outcome is text and images, a request for approval, or an error.

#include <nlohmann/json.hpp>

#include <velmora/json/value.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevon::agent_tools {

using Value = velmora::json::Value;

// The effect level of a tool and its approval rule.
enum class Ask : unsigned char {
    Read = 0,      // never asks
    Write = 1,     // asks before every call the mini-app has not approved
    Sensitive = 2, // asks every time
    Varies = 3,    // the control method decides (a cloud function's declared effect)
};
std::string_view effect_word(Ask ask); // "read", "write", "sensitive", "varies"

// What the user is shown when asked to allow a call: the action id ("browser.click"), the
// arguments whose values are shown, and the detail template naming them in braces.
struct DeclaredAction {
    std::string_view id;
    std::span<std::string_view const> params;
    std::string_view detail;
};

struct BrevonTool;

struct Call {
    Value args;
    std::optional<std::string> caller;
    BrevonTool const* tool = nullptr;
    bool approved = false;
    // Only for tools that open a surface: the caller is the main region's active mini-app, and
    // the window's layout is compact.
    bool caller_is_main = false;
    bool compact_layout = false;
};

// A control method and its params (null: the request carries none).
struct ControlCall {
    std::string method;
    Value params;
};
using RunResult = std::expected<ControlCall, std::string>;
using ShapeResult = std::expected<Value, std::string>;

struct BrevonTool {
    std::string_view name;
    std::string_view description;
    DeclaredAction const* action = nullptr;
    ShapeResult (*shape_result)(Call const& call, Value result) = nullptr;
    Value (*schema)() = nullptr;
    RunResult (*run)(Call const& call) = nullptr;
    Ask ask = Ask::Read;
    bool places_surface = false;
    // The level of one call when its arguments decide it (a wait that runs script is an eval);
    // `ask` is then the level of the calls that run none.
    Ask (*ask_of)(Value const& args) = nullptr;
};

struct ToolImage {
    std::string mime_type;
    std::string data;
    friend bool operator==(ToolImage const&, ToolImage const&) = default;
};
struct ApprovalAction {
    std::string title;
    std::string detail;
    // Each declared argument as it is shown (made visible, cut with a note).
    Value params;
    std::string id;
    bool sensitive = false;
    // The same arguments whole, and whatever else the detail shows of the call (the text it
    // types, a cookie's value), so that an approval screen can show all of it.
    Value values;
    // The page the call acts on as it was when the call asked: {"tab_id", "url", "origin"};
    // null for a call that acts on no page. The approved call runs only while the tab still
    // shows that origin.
    Value page;
    // The element the call acts on as it is painted, for the person to see beside the words:
    // {"mimeType", "data" (base64), "width", "height", "box" (the element's frame in it)}, or
    // {"missing": why} where no picture could be had; null for a call on no element.
    Value picture;
    friend bool operator==(ApprovalAction const&, ApprovalAction const&) = default;
};
struct ToolOk {
    std::string text;
    std::vector<ToolImage> images;
    friend bool operator==(ToolOk const&, ToolOk const&) = default;
};
struct ToolNeedsApproval {
    ApprovalAction action;
    friend bool operator==(ToolNeedsApproval const&, ToolNeedsApproval const&) = default;
};
struct ToolError {
    std::string code;
    std::string message;
    friend bool operator==(ToolError const&, ToolError const&) = default;
};
using ToolResult = std::variant<ToolOk, ToolNeedsApproval, ToolError>;

// {"status":"ok","text","images"?}, {"status":"needs-approval","effect","title","detail",
// "action":{"id","params","values"},"page"?} or {"status":"error","code","text"}.
Value to_json(ToolResult const& result);

// Every record, in catalogue order: 8 mini-app tools, 4 cloud-function tools, 39 browser tools.
std::span<BrevonTool const* const> specs();
// False for the network recording tools, which this platform cannot back.
bool available(std::string_view name);
// The offered tool of that name, or null.
BrevonTool const* find_offered(std::string_view name);
// {"name","description","inputSchema","effect","consent"?} of every offered tool, in order.
Value tool_list();

// The value of one argument as the user is shown it: white space and control characters made
// visible and long runs of blanks folded, whole; a list with all its entries.
std::string ask_param(Value const& args, std::string_view name);
// The same argument whole: a string, or the string entries of a list.
Value whole_param(Value const& args, std::string_view name);
ApprovalAction needs_approval(DeclaredAction const& action, bool sensitive, Value const& args);
// A control result as an ok result: an "image" member becomes the image, the rest the text.
ToolResult success(Value result);

inline constexpr std::size_t TEXT_LIMIT_BYTES = 262'144;
inline constexpr std::size_t IMAGE_LIMIT_CHARS = 7'340'032;
// The characters of an argument an approval shows: all of them. The call that carries it is
// bounded already, by the message it came in, and a person cannot approve what they cannot
// read: a script's first couple hundred characters let a fetch after a long comment run
// unread. The approval screen scrolls inside a long value.
inline constexpr std::size_t SHOWN_VALUE_CHARS = std::numeric_limits<std::size_t>::max();

// Forgets the approvals asked and not answered yet, so that no approved repeat finds its
// question (a test's fresh start).
void forget_open_questions();

// Where the caller is shown now; none when it is not open or there is no window.
struct Presence {
    bool caller_is_main = false;
    bool compact_layout = false;
};
using PresenceSource = std::function<std::optional<Presence>(std::string const& app_id)>;
// The running shell's answer.
std::optional<Presence> shell_presence(std::string const& app_id);

// One call: the run function, the approval gate, placement, the in-process dispatch with the
// call's consent in its request (a method that decides itself whether to ask answers from it),
// and the shaping of the control result. Blocks for as
// long as the control method works, so it runs on a blocking worker thread.
ToolResult run_call(BrevonTool const& tool, Value args, std::optional<std::string> caller, bool approved,
    PresenceSource const& presence = shell_presence);
// The same call for a caller that must not be held while it waits: a tool whose control
// method waits on a page (the browser waits) returns at once and calls `done` when the wait
// ends, from another thread, holding no thread meanwhile; any other tool runs on this thread
// and calls `done` before the call returns.
void run_call_async(BrevonTool const& tool, Value args, std::optional<std::string> caller, bool approved,
    std::move_only_function<void(ToolResult)> done, PresenceSource const& presence = shell_presence);

}
