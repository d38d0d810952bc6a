/*
 * Builds the table of browser tools that act on a page, from opening tabs to clicking, typing,
 * running scripts and uploading files. Each table entry pairs a schema function, which describes
 * the arguments, with a run function, which reads them back out of the Call, builds a params
 * object and passes it to control() under a browser method name. Argument errors leave through
 * VELMORA_TRY before control() is reached, so such a call sends nothing. Property names are plain
 * strings repeated in schemas, run functions and label templates, so a rename has to be made in
 * each place.
 */
#include "tool_tables.h"

#include <brevon/agent_tools/args.h>
#include <brevon/agent_tools/browser.h>
#include <brevon/agent_tools/upload_policy.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <array>

namespace brevon::agent_tools::tables {

namespace actions {

using args::typed;
using browser::Target;

// Base for the schemas that do not start from browser::element_tool(). The caller adds its own
// properties to the returned object and then wraps it with args::object. The run functions turn
// this "tab" argument into the "tab_id" parameter.
Value tab_only()
{
    Value properties = Value::object();
    properties["tab"] = args::tab_prop();
    return properties;
}

Value string_array(std::string_view description)
{
    Value list = typed("array");
    list["items"] = typed("string");
    // Tells the agent that an empty list is not a valid argument. The options of select_option and
    // the files of upload both get this rule from here.
    list["minItems"] = 1;
    list["description"] = std::string(description);
    return list;
}

// The element properties, then the tool's own, then "snapshot" and "timeout_ms".
Value element_schema(Value own, std::initializer_list<std::string_view> required)
{
    // The tool's own properties go in first and the two shared ones are assigned afterwards, so an
    // own property called "snapshot" or "timeout_ms" would be overwritten.
    auto properties = browser::element_tool(std::move(own));
    properties["snapshot"] = browser::after_prop();
    properties["timeout_ms"] = args::timeout_prop();
    return args::object(std::move(properties), required);
}

// Describes "tab" in its own words instead of using args::tab_prop(), because here the argument
// decides between navigating an existing tab and opening a new one. Only "url" is required.
Value open_schema()
{
    Value properties = Value::object();
    properties["url"] = typed("string", "URL to open; a bare host gets https://.");
    properties["tab"] = typed("string", "Navigate this tab instead of opening a new one.");
    return args::object(std::move(properties), { "url" });
}

Value tab_schema() { return args::object(tab_only()); }

// Put together by hand rather than through element_schema, because a click can start a navigation
// and the finished set of properties is passed through args::navigation_props. A property the
// click tool gains must be added before that last step.
Value click_schema()
{
    auto properties = browser::element_tool();
    Value button = typed("string");
    button["enum"] = Value::array({ "left", "right", "middle" });
    properties["button"] = std::move(button);
    Value count = typed("integer");
    count["minimum"] = 1;
    count["maximum"] = 3;
    count["description"] = "2 for a double click.";
    properties["click_count"] = std::move(count);
    properties["snapshot"] = browser::after_prop();
    return args::object(args::navigation_props(std::move(properties)), { "element" });
}

// For tools that need nothing beyond their target: hover, check and uncheck share it.
Value plain_element_schema() { return element_schema(Value::object(), { "element" }); }

// Neither "to_ref" nor "to_selector" is listed as required, since the caller must give one and not
// the other; run_drag enforces that. "to_element" is required because the label "Drag {element}
// onto {to_element}" is filled from it, while the drop target itself comes from the ref or
// selector.
Value drag_schema()
{
    Value own = Value::object();
    own["to_ref"] = typed("string", "Ref of the element to drop on.");
    own["to_selector"] = typed("string", "CSS selector of the element to drop on, when there is no ref.");
    own["to_element"] = typed("string", "The element dropped on, in a few words as the user sees it.");
    return element_schema(std::move(own), { "element", "to_element" });
}

Value fill_schema()
{
    Value own = Value::object();
    own["text"] = typed("string", "The new value.");
    return element_schema(std::move(own), { "element", "text" });
}

Value type_schema()
{
    Value own = Value::object();
    own["text"] = typed("string", "Text to type.");
    own["clear"] = typed("boolean", "Clear the field first.");
    return element_schema(std::move(own), { "element", "text" });
}

Value press_schema()
{
    auto properties = tab_only();
    properties["key"] = typed("string", "Key name, e.g. Enter.");
    // The target properties are added to the tab and key ones, and only "key" is required below.
    // This matches run_press, which passes Target::Optional, so a key press may name no element at
    // all.
    properties = browser::target_props(std::move(properties), false);
    return args::object(args::navigation_props(std::move(properties)), { "key" });
}

Value select_option_schema()
{
    Value own = Value::object();
    own["options"] = string_array("Labels or values of the options to choose.");
    return element_schema(std::move(own), { "element", "options" });
}

Value scroll_schema()
{
    auto properties = tab_only();
    properties["dx"] = typed("number");
    properties["dy"] = typed("number");
    return args::object(std::move(properties));
}

// Uses the element properties alone, without the "snapshot" and "timeout_ms" that element_schema
// would add.
Value scroll_to_schema() { return args::object(browser::element_tool(), { "element" }); }

Value eval_schema()
{
    auto properties = tab_only();
    properties["js"] = typed("string", "JavaScript to evaluate; the value of the last expression is returned.");
    return args::object(args::navigation_props(std::move(properties)), { "js" });
}

// Adds "timeout_ms" but no "snapshot", which is why it does not go through element_schema.
Value upload_schema()
{
    auto properties = browser::element_tool();
    properties["files"] = string_array("Absolute paths of the files.");
    properties["timeout_ms"] = args::timeout_prop();
    return args::object(std::move(properties), { "element", "files" });
}

// Kept as given when it already names a scheme followed by "://", or is an about: or data:
// URL; anything else is taken for a host and gets https://.
std::string normalised_url(std::string_view text)
{
    auto const colon = text.find(':');
    bool has_scheme = colon != std::string_view::npos && colon > 0;
    if (has_scheme) {
        for (char c : text.substr(0, colon)) {
            bool const allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+'
                || c == '-' || c == '.';
            has_scheme = has_scheme && allowed;
        }
    }
    if (has_scheme
        && (text.find("://") != std::string_view::npos || text.starts_with("about:") || text.starts_with("data:")))
        return std::string(text);
    return "https://" + std::string(text);
}

// The scheme of an address the browser never opens for automation: a script run as the page,
// its own pages, a document made of the address itself and another page's source. Such an
// address is refused before anyone is asked, rather than asked about and refused after. The
// engine drops tabs and line breaks anywhere in an address, so they are dropped here too.
std::optional<std::string> refused_scheme(std::string_view text)
{
    // Collects what stands before the first colon, without tabs and line breaks. "Java\tScript:x"
    // gives "JavaScript" here, which is lowered to "javascript" before the comparison and so is
    // refused.
    std::string scheme;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ':')
            break;
        scheme += c;
    }
    scheme = velmora::base::to_ascii_lower(scheme);
    // The names are compared whole and against lowered text, so a new entry must be written in
    // lower case and without its colon. The matching name is returned for use in the error
    // message.
    for (std::string_view refused : { "javascript", "velmora", "data", "view-source" })
        if (scheme == refused)
            return scheme;
    return std::nullopt;
}

// Trims the address, refuses certain schemes, completes what is left to a full URL and sends it.
// The "tab" argument is optional here, unlike in on_tab, which relies on args::tab.
RunResult run_open(Call const& call)
{
    auto const given = VELMORA_TRY(args::string(call.args, "url"));
    auto const typed = velmora::base::trim(given);
    if (auto const scheme = refused_scheme(typed))
        return std::unexpected(fmt::format("the browser does not open {}: addresses", *scheme));
    auto const url = normalised_url(typed);
    auto tab = VELMORA_TRY(args::opt_string(call.args, "tab"));
    Value params = Value::object();
    params["url"] = url;
    // A null tab_id stands for "no tab given", the case in which the tool opens a new page. The
    // key is set either way, so the params keep the same shape.
    params["tab_id"] = tab ? Value(*tab) : Value();
    return control("browser.open", std::move(params));
}

// Shared body of the tools whose only argument is the tab. They differ in nothing but the method
// name, so a new tool of this kind needs one line here, an action and a table entry.
RunResult on_tab(Call const& call, std::string method)
{
    Value params = Value::object();
    params["tab_id"] = VELMORA_TRY(args::tab(call.args));
    return control(std::move(method), std::move(params));
}
RunResult run_activate(Call const& call) { return on_tab(call, "browser.activate"); }
RunResult run_reload(Call const& call) { return on_tab(call, "browser.reload"); }
RunResult run_back(Call const& call) { return on_tab(call, "browser.back"); }
RunResult run_forward(Call const& call) { return on_tab(call, "browser.forward"); }
RunResult run_close(Call const& call) { return on_tab(call, "browser.close"); }

// Shared body of the tools that act on an element. browser::action reads the target from the
// arguments and combines it with extra, which holds the parameters particular to one tool; tools
// without such parameters leave it null. Target::Required is the default, and run_press is the one
// caller that relaxes it.
RunResult on_element(Call const& call, std::string method, Value extra = Value(), Target required = Target::Required)
{
    return control(std::move(method), VELMORA_TRY(browser::action(call.args, required, std::move(extra))));
}

// Turns an absent optional into a null Value, so the parameter key is still present in what is
// sent.
Value opt_text(std::optional<std::string> text) { return text ? Value(std::move(*text)) : Value(); }

RunResult run_click(Call const& call)
{
    // Stays null when the agent gave no click_count, so the browser can tell "not given" from an
    // explicit 1. The default of 1 passed to opt_u64 therefore plays no part when the argument is
    // missing altogether.
    Value count;
    if (args::given(call.args, "click_count"))
        count = VELMORA_TRY(args::opt_u64(call.args, "click_count", 1));
    Value extra = Value::object();
    extra["button"] = opt_text(VELMORA_TRY(args::opt_string(call.args, "button")));
    extra["click_count"] = std::move(count);
    extra["wait_navigation"] = VELMORA_TRY(args::opt_bool(call.args, "wait_navigation"));
    extra["complete"] = VELMORA_TRY(args::opt_bool(call.args, "complete"));
    return on_element(call, "browser.click", std::move(extra));
}

RunResult run_hover(Call const& call) { return on_element(call, "browser.hover"); }
RunResult run_check(Call const& call) { return on_element(call, "browser.check"); }
RunResult run_uncheck(Call const& call) { return on_element(call, "browser.uncheck"); }
RunResult run_scroll_to(Call const& call) { return on_element(call, "browser.scroll_to"); }

RunResult run_drag(Call const& call)
{
    auto to_ref = VELMORA_TRY(args::opt_string(call.args, "to_ref"));
    auto to_selector = VELMORA_TRY(args::opt_string(call.args, "to_selector"));
    // The two flags are equal both when neither is given and when both are, so this one comparison
    // rejects the two bad cases. Past it, exactly one optional holds a value, which makes the
    // dereferences below valid.
    if (to_ref.has_value() == to_selector.has_value())
        return std::unexpected(std::string("pass exactly one of `to_ref` or `to_selector`"));
    Value to = Value::object();
    if (to_ref)
        to["ref"] = *to_ref;
    else
        to["selector"] = *to_selector;
    Value extra = Value::object();
    // The drop target travels as a nested object with either "ref" or "selector", which keeps it
    // apart from the dragged element that on_element reads from the same arguments.
    extra["to"] = std::move(to);
    return on_element(call, "browser.drag", std::move(extra));
}

RunResult run_fill(Call const& call)
{
    Value extra = Value::object();
    extra["text"] = VELMORA_TRY(args::text(call.args));
    return on_element(call, "browser.fill", std::move(extra));
}

RunResult run_type(Call const& call)
{
    Value extra = Value::object();
    extra["text"] = VELMORA_TRY(args::text(call.args));
    extra["clear"] = VELMORA_TRY(args::opt_bool(call.args, "clear"));
    return on_element(call, "browser.type", std::move(extra));
}

RunResult run_press(Call const& call)
{
    Value extra = Value::object();
    extra["key"] = VELMORA_TRY(args::string(call.args, "key"));
    extra["wait_navigation"] = VELMORA_TRY(args::opt_bool(call.args, "wait_navigation"));
    extra["complete"] = VELMORA_TRY(args::opt_bool(call.args, "complete"));
    // Without a target the key goes to whatever has the focus.
    return on_element(call, "browser.press", std::move(extra), Target::Optional);
}

RunResult run_select_option(Call const& call)
{
    Value options = Value::array();
    // The strings are moved out of the list, which is a temporary that lives until the loop ends.
    // A failure to read the list returns before anything is sent.
    for (auto& option : VELMORA_TRY(browser::string_list(call.args, "options")))
        options.push_back(std::move(option));
    Value extra = Value::object();
    extra["options"] = std::move(options);
    return on_element(call, "browser.select_option", std::move(extra));
}

// Builds its params directly instead of using on_element, since it moves the page by an amount and
// has no target element. Neither dx nor dy is required by the schema.
RunResult run_scroll(Call const& call)
{
    Value params = Value::object();
    params["tab_id"] = VELMORA_TRY(args::tab(call.args));
    params["dx"] = VELMORA_TRY(args::opt_f64(call.args, "dx"));
    params["dy"] = VELMORA_TRY(args::opt_f64(call.args, "dy"));
    return control("browser.scroll", std::move(params));
}

// Works on the tab as a whole, so it also skips on_element and sets tab_id itself. The script text
// is passed on unchanged.
RunResult run_eval(Call const& call)
{
    Value params = Value::object();
    params["tab_id"] = VELMORA_TRY(args::tab(call.args));
    params["js"] = VELMORA_TRY(args::string(call.args, "js"));
    params["wait_navigation"] = VELMORA_TRY(args::opt_bool(call.args, "wait_navigation"));
    params["complete"] = VELMORA_TRY(args::opt_bool(call.args, "complete"));
    params["timeout_ms"] = VELMORA_TRY(args::timeout_ms(call.args, 5000));
    return control("browser.eval", std::move(params));
}

// Every path is checked here, with a reason the agent can read, before anything reaches the
// page; the browser checks each file again when it sets them on the field.
RunResult run_upload(Call const& call)
{
    auto const files = VELMORA_TRY(browser::string_list(call.args, "files"));
    Value paths = Value::array();
    for (auto const& path : files) {
        // The first refused path ends the whole call: with three files of which the second is
        // refused, none is sent. The path is repeated in the message so the agent knows which one
        // to drop.
        if (auto refusal = upload_refusal(path, home_dir()))
            return std::unexpected(fmt::format("cannot upload `{}`: {}", path, *refusal));
        paths.push_back(path);
    }
    Value extra = Value::object();
    extra["files"] = std::move(paths);
    // The browser method is "browser.set_input_files" while the action declared for this tool is
    // "browser.upload". For the other tools in this table the two names are the same, so do not
    // derive one from the other.
    return on_element(call, "browser.set_input_files", std::move(extra));
}

// C++ has no arrays of length zero, so NO_PARAMS is a span of length 0 over this one-element
// array. The empty string is never part of the span.
constexpr std::string_view NONE[] = { "" };
constexpr std::span<std::string_view const> NO_PARAMS { NONE, 0 };
constexpr std::string_view URL[] = { "url" };
constexpr std::string_view ELEMENT[] = { "element" };
constexpr std::string_view ELEMENT_TO[] = { "element", "to_element" };
constexpr std::string_view KEY[] = { "key" };
constexpr std::string_view ELEMENT_OPTIONS[] = { "element", "options" };
constexpr std::string_view JS[] = { "js" };
constexpr std::string_view ELEMENT_FILES[] = { "element", "files" };

// Each action gives a name, the arguments its label uses and the label template. The names in
// braces must match both the argument list and the property names in the schema: "Open {url}"
// needs "url" in URL and in open_schema.
constexpr DeclaredAction OPEN { "browser.open", URL, "Open {url}" };
constexpr DeclaredAction ACTIVATE { "browser.activate", NO_PARAMS, "Switch browser tab" };
constexpr DeclaredAction RELOAD { "browser.reload", NO_PARAMS, "Reload the page" };
constexpr DeclaredAction BACK { "browser.back", NO_PARAMS, "Go back" };
constexpr DeclaredAction FORWARD { "browser.forward", NO_PARAMS, "Go forward" };
constexpr DeclaredAction CLICK { "browser.click", ELEMENT, "Click {element}" };
constexpr DeclaredAction HOVER { "browser.hover", ELEMENT, "Point at {element}" };
constexpr DeclaredAction DRAG { "browser.drag", ELEMENT_TO, "Drag {element} onto {to_element}" };
constexpr DeclaredAction FILL { "browser.fill", ELEMENT, "Fill in {element}" };
constexpr DeclaredAction TYPE { "browser.type", ELEMENT, "Type into {element}" };
constexpr DeclaredAction PRESS { "browser.press", KEY, "Press {key}" };
constexpr DeclaredAction SELECT_OPTION { "browser.select_option", ELEMENT_OPTIONS, "Choose {options} in {element}" };
constexpr DeclaredAction CHECK { "browser.check", ELEMENT, "Tick {element}" };
constexpr DeclaredAction UNCHECK { "browser.uncheck", ELEMENT, "Untick {element}" };
constexpr DeclaredAction SCROLL { "browser.scroll", NO_PARAMS, "Scroll the page" };
constexpr DeclaredAction SCROLL_TO { "browser.scroll_to", ELEMENT, "Scroll to {element}" };
constexpr DeclaredAction EVAL { "browser.eval", JS, "Run JavaScript: {js}" };
constexpr DeclaredAction UPLOAD { "browser.upload", ELEMENT_FILES, "Upload {files} through {element}" };
constexpr DeclaredAction CLOSE { "browser.close", NO_PARAMS, "Close a browser tab" };

// Shortens the table for tools that change something, with Ask::Write unless the entry says
// otherwise. The tool keeps a pointer to action, so it must be an object that outlives the table,
// such as the constants above, and not a temporary.
constexpr BrevonTool write_tool(std::string_view name, std::string_view description, DeclaredAction const& action,
    Value (*schema)(), RunResult (*run)(Call const&), Ask ask = Ask::Write)
{
    return { .name = name, .description = description, .action = &action, .schema = schema, .run = run, .ask = ask };
}

// The size is written out and must follow the entries: one entry too many does not compile, but
// one too few leaves an empty tool at the end. The open tool is spelled out because write_tool has
// no way to set places_surface. Eval, upload and close ask as Ask::Sensitive, the rest as
// Ask::Write.
constexpr std::array<BrevonTool, 19> TOOLS { {
    { .name = "brevon_browser_open",
        .description = "Open a URL in Brevon's in-app browser, as the signed-in user. Without `tab` it opens a new page where the "
                       "user can see it without hiding this chat (the main browser, or the side panel when this chat is the main "
                       "view) and returns its tab id and `surface.region`; pass that id to later browser tools to keep working in "
                       "one tab. With `tab` it navigates that tab where it is.",
        .action = &OPEN,
        .schema = open_schema,
        .run = run_open,
        .ask = Ask::Write,
        .places_surface = true },
    write_tool("brevon_browser_activate", "Bring a browser tab to the front.", ACTIVATE, tab_schema, run_activate),
    write_tool("brevon_browser_reload", "Reload a browser tab.", RELOAD, tab_schema, run_reload),
    write_tool("brevon_browser_back", "Go back in a browser tab's history.", BACK, tab_schema, run_back),
    write_tool("brevon_browser_forward", "Go forward in a browser tab's history.", FORWARD, tab_schema, run_forward),
    write_tool("brevon_browser_click",
        "Click an element in a browser tab, as the signed-in user: a ref from brevon_browser_snapshot, or a CSS selector. It "
        "waits until the element is visible, enabled, still and not covered; a failure says which (`covered` names what is on "
        "top).",
        CLICK, click_schema, run_click),
    write_tool("brevon_browser_hover", "Move the pointer over an element in a browser tab, e.g. to open a menu that shows on hover.",
        HOVER, plain_element_schema, run_hover),
    write_tool("brevon_browser_drag", "Drag an element in a browser tab onto another (to_ref or to_selector).", DRAG, drag_schema,
        run_drag),
    write_tool("brevon_browser_fill",
        "Replace the value of a field in a browser tab (input, textarea or editable area), the way the page's own code sees "
        "typing.",
        FILL, fill_schema, run_fill),
    write_tool("brevon_browser_type",
        "Type text into a field in a browser tab key by key, like a user, after what is there (or after clearing it with "
        "`clear`). For fields that react to each key (search suggestions); otherwise brevon_browser_fill.",
        TYPE, type_schema, run_type),
    write_tool("brevon_browser_press",
        "Press a key (e.g. Enter, Tab, Escape, ArrowDown, Control+A) in a browser tab, on an element (ref or selector) or wherever "
        "the focus is.",
        PRESS, press_schema, run_press),
    write_tool("brevon_browser_select_option",
        "Choose options in a dropdown (<select>) in a browser tab, by their labels or values; several for a multiple select.",
        SELECT_OPTION, select_option_schema, run_select_option),
    write_tool("brevon_browser_check",
        "Tick a checkbox, or pick a radio button, in a browser tab (nothing happens if it already is).", CHECK,
        plain_element_schema, run_check),
    write_tool("brevon_browser_uncheck", "Untick a checkbox in a browser tab (nothing happens if it already is).", UNCHECK,
        plain_element_schema, run_uncheck),
    write_tool("brevon_browser_scroll", "Scroll a browser tab by a pixel delta (positive dy scrolls down).", SCROLL, scroll_schema,
        run_scroll),
    write_tool("brevon_browser_scroll_to", "Scroll an element of a browser tab into view.", SCROLL_TO, scroll_to_schema,
        run_scroll_to),
    write_tool("brevon_browser_eval",
        "Run JavaScript in a browser tab with the user's signed-in session and return its JSON result. Use only when query/wait "
        "cannot answer the question.",
        EVAL, eval_schema, run_eval, Ask::Sensitive),
    write_tool("brevon_browser_upload",
        "Put files from the user's computer into a file field of a browser tab (absolute paths; only the user's own files, not "
        "hidden or app-data folders). The page may then send them anywhere: the user is asked every time. Upload only files the "
        "user asked you to.",
        UPLOAD, upload_schema, run_upload, Ask::Sensitive),
    write_tool("brevon_browser_close", "Close a browser tab. Whatever was on the page is lost.", CLOSE, tab_schema, run_close,
        Ask::Sensitive),
} };

}

// The span points into a constant array with static storage, so callers may keep it for the life
// of the program.
std::span<BrevonTool const> browser_action_tools() { return actions::TOOLS; }

}
