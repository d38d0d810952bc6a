#pragma once

// The page script of browser automation and the host's calls into it. The script is one
// program installed on demand into a tab's top document, in the automation's own script world;
// the host calls one named operation of it per evaluation and reads one JSON answer. Element
// refs ("e1", "e2", ...) are numbered per tab across documents, so an old ref never names an
// element of a newer page.
//
// Like the tab-level automation, these functions block their (worker) caller.

#include <velmora/browser/automation.h>
#include <velmora/json/value.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::webview {
struct PagePicture;
}

namespace velmora::browser::page {

// The installed script: the version (the FNV-1a 64-bit hash of the stored text as 16 hex
// digits) and the text with its version marker replaced. Built once per process.
struct InstalledPageScript {
    std::string version;
    std::string script;
};
InstalledPageScript const& installed_page_script();
// The same for any text (the stored one in production).
InstalledPageScript make_page_script(std::string_view stored);

// A snapshot ref, or a selector with an optional match index.
struct ElementTarget {
    std::optional<std::string> ref;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;

    // Absent target, a target, or a usage error ("index needs a selector", ...).
    static Result<std::optional<ElementTarget>> from_parts(std::optional<std::string> ref,
        std::optional<std::string> selector, std::optional<std::uint64_t> index);
    static ElementTarget by_ref(std::string ref);
    json::Value to_json() const;
    friend bool operator==(ElementTarget const&, ElementTarget const&) = default;
};
json::Result decode(json::Value const& value, ElementTarget& out);

BrowserAutomationError action_error(std::string kind, std::string message, json::Value details = nullptr);
BrowserAutomationError usage(std::string message);

// One tab's documents, oldest first, at most 8: generation and the highest ref it reported.
struct IssuedRefs {
    std::deque<std::pair<std::string, std::uint64_t>> entries;
};
inline constexpr std::size_t MAX_ISSUED_DOCUMENTS = 8;
// The ref start for a new instance in the tab: one above the largest recorded number.
std::uint64_t ref_start(IssuedRefs const& refs);
void record_generation(IssuedRefs& refs, std::string const& generation, std::uint64_t refs_issued);
// The page call's rewrite of a stale ref of an earlier document ("navigated").
void explain_stale_ref(IssuedRefs const& refs, std::string const& generation, BrowserAutomationError& error);
// Reads a page call's answer into its success object or its action error (the envelope's
// "ok", "refs_issued" and console keys removed).
Result<json::Value> decode_answer(json::Value answer);

// Runs op with args in the tab's page script, installing the script when it is missing or of
// another version; hands the page's new console entries to the tab console.
Result<json::Value> page_call(std::string const& tab_id, std::string const& op, json::Value args);
// The same, failing "timeout" where the page gave no answer by `deadline`: for a read that
// must not wait on a page busy in a loop.
Result<json::Value> page_call_until(std::string const& tab_id, std::string const& op, json::Value args,
    std::chrono::steady_clock::time_point deadline);

// A reading op ("snapshot", "text", "seen") judged on the painted page: the page script gives
// the boxes of every word, the engine paints the whole document into a picture of its own,
// and each box is judged there; the op then reads only what is drawn, in the order it is drawn.
// A word no picture judged (past what one picture holds or what it may cost to paint, or a
// picture that does not come, a collection the page script could not make or finish) is left
// out, and the answer says how many were ("unchecked") and how to read them. A word drawn in a
// font the page loaded is drawn only where the letters the picture shows at it are its own.
Result<json::Value> painted_call(std::string const& tab_id, std::string const& op, json::Value args);

// A box of a text, in CSS pixels of the document, and the entry of the palette its own glyphs
// are drawn in (0 for none known: any ink that stands out counts).
struct InkBox {
    double x = 0, y = 0, width = 0, height = 0;
    int ink = 0;
    // The box of one word's glyphs, which show ink in proportion to it (INK_SHARE); any other
    // box (a field's, a pseudo-element's) shows a few pixels of it at least.
    bool word = false;
};
// A colour glyphs are drawn in (fill, outline or shadow), 0-255 a channel, with the alpha it is
// drawn at (its own times the opacity of its chain).
struct InkColour {
    int r = 0, g = 0, b = 0;
    double alpha = 1;
};
// The most CSS pixels of picture one reading asks the engine to paint (four bytes each a
// device pixel), and the most all readings at once hold; a reading whose whole-document picture finds no room within
// PICTURE_ROOM_WAIT is judged in its parts.
inline constexpr double MAX_PICTURE_PIXELS = 24.0 * 1024 * 1024;
inline constexpr double PICTURE_PIXELS_AT_ONCE = 2 * MAX_PICTURE_PIXELS;
// The longest side, in device pixels, of a picture the engine paints.
inline constexpr double MAX_PICTURE_SIDE = 32767;
inline constexpr auto PICTURE_ROOM_WAIT = std::chrono::seconds(5);
// A document more than PAINT_TRIAL_VIEWS times the view's size is painted whole only when the
// view's picture, at its cost a pixel, says the whole of it paints within PAINT_BUDGET; the
// whole picture is waited for WHOLE_PICTURE_WAIT at most.
inline constexpr double PAINT_TRIAL_VIEWS = 4;
inline constexpr auto PAINT_BUDGET = std::chrono::milliseconds(1500);
inline constexpr auto WHOLE_PICTURE_WAIT = std::chrono::seconds(5);
// The page script measures a long page's words over several evaluations, each within the
// evaluation's limit. A collection that starts again (the window scrolled, the page was loaded
// anew) more than COLLECTION_RESTARTS times, or is not done within COLLECTION_BOUND, judges none
// of the reading's words: a page that keeps changing under it loses its own words.
inline constexpr int COLLECTION_RESTARTS = 3;
inline constexpr auto COLLECTION_BOUND = std::chrono::minutes(2);
// For each box, '1' where its pixels in the picture (at `scale` picture pixels a CSS pixel)
// carry ink that stands out from the box's own ground and from what surrounds it, '0' where they
// are uniform, equal to what surrounds them, or outside the picture. A box with colours in
// `palette` counts only ink of those colours over its ground, thicker in it than around it:
// ink another text, a picture or a pattern drew there is not its own.
std::string inked_boxes(webview::PagePicture const& picture, double scale, std::vector<InkBox> const& boxes,
    std::vector<std::vector<InkColour>> const& palette = {});

// Forgets what automation keeps of a closed tab (its issued refs and console).
void forget_tab(std::string const& tab_id);

struct SnapshotOptions {
    std::optional<ElementTarget> root;
    std::optional<std::string> format;
    std::optional<std::uint32_t> max_nodes;
    std::optional<std::uint32_t> max_chars;
    std::optional<std::string> since;
    bool full = false;
    // A root that is a label of a control stands for that control: what a tick aimed at the
    // label changes.
    bool control = false;
    // The answer names the root's very node ("bound", a ref), for an approval bound to it.
    bool bind = false;
    json::Value to_json() const;
};
Result<json::Value> snapshot(std::string const& tab_id, SnapshotOptions const& options);

// What a person sees of the element `selector` finds, judged as the outline judges what is
// drawn: the element's visibility and text in `info` become those (the text cut to `max_text`
// characters when given). An element the page no longer has is left as the query found it.
Result<void> judge_drawn(std::string const& tab_id, std::string const& selector, std::optional<std::uint64_t> max_text,
    BrowserElementInfo& info);

namespace console {

// The tab key of the per-tab stores: the normalised runtime id, else the id as given.
std::string key(std::string const& tab_id);

struct ConsoleEntry {
    std::uint64_t seq = 0;
    std::string level;
    std::string text;
    std::optional<std::string> url;
    std::uint64_t timestamp_ms = 0;
};
json::Value to_json(ConsoleEntry const& entry);

inline constexpr std::size_t MAX_ENTRIES = 500;
inline constexpr std::size_t MAX_TEXT = 4000;

struct TabConsole {
    std::deque<ConsoleEntry> entries;
    // The generation of the last harvest, the page recorder's dropped count it reported and the
    // recorder's last sequence number handed over.
    std::optional<std::string> last_generation;
    std::uint64_t last_dropped = 0;
    std::uint64_t page_cursor = 0;
    std::uint64_t seq = 0;
    std::uint64_t dropped = 0;
};

struct ConsoleList {
    std::vector<ConsoleEntry> entries;
    std::uint64_t dropped = 0;
    std::uint64_t next_seq = 0;
};
json::Value to_json(ConsoleList const& list);

// The page recorder's cursor for this document (0 for a new generation).
std::uint64_t cursor(std::string const& key, std::string const& generation);
// Enters a harvest: the recorder's dropped count, its entries and the document URL.
void update(std::string const& key, std::string const& generation, std::uint64_t page_dropped,
    json::Value const& entries, std::optional<std::string> const& url);
void clear(std::string const& tab_id);
void remove(std::string const& key);
// Entries newer than `since` of the given levels (all levels when empty).
ConsoleList copy(std::string const& tab_id, std::optional<std::uint64_t> since, std::vector<std::string> const& levels);

}

// Brings the page's newest console entries into the store, then lists them.
console::ConsoleList console_list(std::string const& tab_id, std::optional<std::uint64_t> since,
    std::vector<std::string> const& levels);

// Actionability.
enum class Check : unsigned char { Click, Hover, Drag, Fill, Type, Press, Select, ScrollTo };
std::string_view check_name(Check check);

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(Rect const&, Rect const&) = default;
};
struct Point {
    double x = 0, y = 0;
};
struct Probe {
    std::string ref;
    Rect rect;
    Point point;
    std::string generation;
    bool draggable = false;
};
json::Result decode(json::Value const& value, Probe& out);

// Probes until two consecutive probes report the same box, or the time-out. Each probe scrolls
// the element into view; with `expect` (as ActionOptions has it) it first checks the document
// and the element, in the same evaluation, and a page that is no longer the one approved ends
// the wait with "stale".
Result<Probe> wait_actionable(std::chrono::milliseconds timeout, std::string const& tab_id, ElementTarget const& target,
    Check check, json::Value const& expect = nullptr);

// Page actions.
enum class PointerButton : unsigned char { Left, Right, Middle };
enum class AfterAction : unsigned char { None, Diff, Full };

struct OptionChoice {
    enum class Kind : unsigned char { Text, Value, Label, Index };
    Kind kind = Kind::Text;
    std::string text;
    std::uint32_t index = 0;
    json::Value to_json() const;
};
json::Result decode(json::Value const& value, OptionChoice& out);

struct Click { ElementTarget target; std::uint32_t click_count = 1; PointerButton button = PointerButton::Left; };
struct Hover { ElementTarget target; };
struct Drag { ElementTarget target; ElementTarget to; };
struct Fill { ElementTarget target; std::string value; };
struct Type { ElementTarget target; std::string text; bool clear = false; };
struct Press { std::optional<ElementTarget> target; std::string key; };
struct ScrollTo { ElementTarget target; };
struct SelectOptions { ElementTarget target; std::vector<OptionChoice> options; };
struct SetChecked { ElementTarget target; bool checked = true; };
struct SetInputFiles { ElementTarget target; std::vector<std::string> paths; };
using PageAction = std::variant<Click, Hover, Drag, Fill, Type, Press, ScrollTo, SelectOptions, SetChecked, SetInputFiles>;

struct ActionOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(5);
    AfterAction after = AfterAction::None;
    // What a person approved the action on, checked by the page in the same turn that acts:
    // {"origin"} (or {"url"} for a page with no origin of its own), and for the element acted
    // on its {"role", "name"} as the outline gives them, for a drag's target {"to": {"role",
    // "name"}}. A page elsewhere, or an element that is no longer the one read, fails the action
    // with "stale" before anything happens. Null: nothing to check.
    json::Value expect;
};
struct NavigationWait {
    bool complete = false;
};
struct ActionOutcome {
    json::Value result;
    std::optional<BrowserWaitResult> navigation;
};

Result<ActionOutcome> perform(std::string const& tab_id, PageAction const& action, ActionOptions const& options,
    std::optional<NavigationWait> navigation);

// INPUT_FILE_POLICY: whether a canonical path may be uploaded; set once (a second setting is
// ignored, false). Until it is set no file reaches a page.
using InputFilePolicy = std::function<bool(std::filesystem::path const&)>;
bool set_input_file_policy(InputFilePolicy policy);
// The MIME type an upload names for the path's extension ("" for an unknown one).
std::string_view upload_mime(std::filesystem::path const& path);

}
