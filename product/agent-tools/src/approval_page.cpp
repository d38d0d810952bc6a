#include "approval_page.h"

#include "destination.h"
#include "shown.h"

#include <brevon/agent_tools/browser.h>

#include <velmora/base/text/base64.h>
#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/webview/async_wait.h>
#include <velmora/webview/webview.h>

#include <velmora/base/text/strings.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/json/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <deque>
#include <mutex>
#include <vector>

namespace brevon::agent_tools::approval {

namespace {

namespace control = velmora::control_runtime;

// Unanswered questions kept at most, and for how long a person may take to answer one.
constexpr std::size_t MOST_QUESTIONS = 128;
constexpr auto QUESTION_LIFETIME = std::chrono::minutes(15);

// A read of the browser control methods on this thread; none when it fails.
std::optional<Value> read(std::string method, Value params)
{
    velmora::control_protocol::ControlRequest request { .id = "agent-tool-approval", .method = std::move(method), .params = {} };
    if (!params.is_null())
        request.params = std::move(params);
    auto response = control::dispatch(std::move(request));
    if (response.error)
        return std::nullopt;
    return response.result ? *response.result : Value();
}

bool is_current(std::string_view tab)
{
    return tab.empty() || velmora::base::to_ascii_lower(tab) == "current";
}

std::string text_member(Value const& object, std::string_view key)
{
    if (!object.is_object())
        return {};
    auto const found = object.find(std::string(key));
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Every quoted value of an approval, whether the page or the agent wrote it, is quoted so that
// it cannot close its quote and go on as the question's own words.
std::string in_quotes(std::string_view text) { return shown::quoted(text, SHOWN_VALUE_CHARS); }

// The name a page gives an element is shown this short: enough to know the element by, too
// little to write a question of its own.
constexpr std::size_t PAGE_NAME_CHARS = 60;

// A role as the outline gives it: a word of the accessibility vocabulary, else, being the
// page's own attribute, quoted like a name.
std::string role_words(std::string role)
{
    if (role.empty())
        return "element";
    bool const word = std::all_of(role.begin(), role.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return word && role.size() <= PAGE_NAME_CHARS ? role : "element " + shown::quoted(role, PAGE_NAME_CHARS);
}

// An element as the page's outline names it: its role and accessible name.
struct Element {
    std::string words;
    bool password = false;
};

// One reading of an element: its node in the page's outline (an empty object when the outline
// has none), the ref of the very element the target resolved to, and the document it was read in.
struct Reading {
    Value node = Value::object();
    std::string bound;
    std::string document;
    std::string print;
};

// The element's reading (for a label, with `control`, the control it labels).
Reading read_element(Page const& page, Value target, bool control = false)
{
    target["tab_id"] = page.tab_id;
    target["format"] = "json";
    target["max_nodes"] = 1;
    target["bind"] = true;
    if (control)
        target["control"] = true;
    auto outline = read("browser.snapshot", std::move(target));
    if (!outline || !outline->is_object())
        return {};
    Reading reading { .bound = text_member(*outline, "bound"), .document = text_member(*outline, "generation"),
        .print = text_member(*outline, "print") };
    if ((*outline)["nodes"].is_array() && !(*outline)["nodes"].empty()) {
        reading.node = (*outline)["nodes"][0];
        // What is drawn of it, read in the same turn as its node.
        if (auto const drawn = outline->find("drawn"); drawn != outline->end() && drawn->is_object() && reading.node.is_object())
            reading.node["drawn"] = *drawn;
    }
    return reading;
}

Value outline_node(Page const& page, Value target) { return read_element(page, std::move(target)).node; }

// The words after an element's role: those drawn in it or beside it, which the person knows it
// by, first; then the name the page gave it, where that is other words (a label attribute, a
// picture's alt, a text hidden from sight). An element drawn only as a picture, whose words are
// pixels, is said to be one, and the person looks at it.
std::string drawn_and_named(Value const& node, std::string const& name)
{
    auto const quoted_name = [&] { return shown::quoted_ends(name, PAGE_NAME_CHARS); };
    auto const found = node.find("drawn");
    if (found == node.end() || !found->is_object()) {
        // A reading that says nothing of what is drawn: the name, and the text shown instead
        // where the page named it for assistive technology alone.
        std::string words = name.empty() ? std::string() : " " + quoted_name();
        if (auto const seen = text_member(node, "shown"); !seen.empty())
            words += ", shown on the page as " + shown::quoted_ends(seen, PAGE_NAME_CHARS);
        return words;
    }
    auto const& drawn = *found;
    auto const flag = [&](char const* key) { auto const at = drawn.find(key); return at != drawn.end() && *at == true; };
    auto const words = text_member(drawn, "words");
    bool const picture = flag("picture");
    auto const covered = drawn.find("covered");
    bool const is_covered = covered != drawn.end() && covered->is_string();
    auto const sized = drawn.find("sized");
    bool const has_sized = sized != drawn.end() && sized->is_array() && !sized->empty();
    auto const sides = drawn.find("sides");
    bool const two_sides = sides != drawn.end() && sides->is_array() && sides->size() == 2;
    // Words quoted each with the size of its letters.
    auto const runs_of = [](Value const& list, char const* between) {
        std::string runs;
        for (auto const& run : list) {
            if (!run.is_object())
                continue;
            auto const px = run.contains("px") && run["px"].is_number() ? run["px"].get<double>() : 0.0;
            runs += (runs.empty() ? "" : between) + shown::quoted_ends(text_member(run, "text"), PAGE_NAME_CHARS)
                + fmt::format(" in {} px type", static_cast<long>(px));
        }
        return runs;
    };
    if (!words.empty() && words == name && !picture && !is_covered)
        return " " + quoted_name();
    auto const quoted_words = shown::quoted_ends(words, PAGE_NAME_CHARS);
    std::string said;
    if (is_covered) {
        // What the person sees there is the element painted over it, not this one.
        auto const over = covered->get<std::string>();
        said = over.empty() ? std::string(" covered by an element with no words drawn")
                            : " covered by an element drawn as " + shown::quoted_ends(over, PAGE_NAME_CHARS);
    } else if (picture && has_sized) {
        // The words drawn on the picture, each with the size of its letters: a small word in a
        // corner of a picture is not what the picture says.
        said = " drawn as a picture with the words " + runs_of(*sized, ", ");
    } else if (two_sides) {
        // Words on both sides, neither of them a label: the person reads both.
        said = (picture ? " drawn as a picture beside " : " drawn beside ") + runs_of(*sides, " and ");
    } else if (picture)
        said = words.empty() ? std::string(" drawn as a picture") : " drawn as a picture beside " + quoted_words;
    else if (words.empty())
        said = " with no words drawn";
    else
        said = (flag("beside") ? " drawn beside " : " drawn as ") + quoted_words;
    // A part of it is drawn where no reading reaches (a closed shadow root): what it says is not
    // known, and the person looks at it.
    if (flag("unread"))
        said = words.empty() ? std::string(" with a part drawn whose words cannot be read") : said + " and a part drawn whose words cannot be read";
    if (!name.empty())
        return said + "; the page names it " + quoted_name();
    return words.empty() && !flag("unread") ? said : said + "; the page gives it no name";
}

// The element as the person is told of it: from the node an approval is bound to when there is
// one, so that the words and the binding come from one reading of the page.
Element describe(Page const& page, Value target, Value const* bound = nullptr)
{
    auto const named = target.contains("ref") ? text_member(target, "ref") : text_member(target, "selector");
    if (!page.found)
        return { named };
    auto const node = bound ? *bound : outline_node(page, std::move(target));
    if (node.empty())
        return { fmt::format("{}, not found on the page", named) };
    auto const name = text_member(node, "name");
    Element element { role_words(text_member(node, "role")) };
    element.words += drawn_and_named(node, name);
    element.password = node.contains("states") && node["states"].is_object() && node["states"].value("password", false);
    return element;
}

// The target members of element-action parameters ({"ref"} or {"selector", "index"}), null
// when they name none.
Value target_of(Value const& params)
{
    Value target = Value::object();
    for (auto const* key : { "ref", "selector", "index" }) {
        if (params.contains(key))
            target[key] = params[key];
    }
    return target.empty() ? Value() : target;
}

// What a click does beyond a press of the main button: another button, which opens a link in
// a new tab or the page's menu, and more than one press.
void click_clauses(ApprovalAction& approval, Value const& params, std::vector<std::string>& clauses)
{
    auto const button = text_member(params, "button");
    if (button == "middle")
        clauses.push_back("with the middle button, which opens a link in a new tab");
    else if (button == "right")
        clauses.push_back("with the right button, which opens the page's menu");
    if (button == "middle" || button == "right")
        approval.values["button"] = button;
    if (params.contains("click_count") && params["click_count"].is_number_unsigned()) {
        auto const count = params["click_count"].get<std::uint64_t>();
        if (count == 2)
            clauses.push_back("twice (a double click)");
        else if (count > 2)
            clauses.push_back(fmt::format("{} times", count));
        if (count > 1)
            approval.values["click_count"] = count;
    }
}

// Where an open leads, named apart from the address as written; the site travels in the
// values too.
std::optional<std::string> destination_of(ApprovalAction& approval, Value const& params)
{
    auto site = destination::of(text_member(params, "url"));
    if (!site)
        return std::nullopt;
    approval.values["site"] = site->origin;
    return std::move(site->words);
}

std::string site_of(Page const& page)
{
    if (!page.found)
        return is_current(page.tab_id) ? std::string("no open tab") : fmt::format("no open tab {}", in_quotes(page.tab_id));
    auto const key = document_key(page.url);
    if (key.empty())
        return "a tab with no page";
    return shown::text(key, SHOWN_VALUE_CHARS);
}

// The host of a hierarchical URL, without its port; empty for any other.
std::string host_of(std::optional<std::string> const& url)
{
    auto key = document_key(url);
    auto const separator = key.find("://");
    if (separator == std::string::npos)
        return {};
    auto host = key.substr(separator + 3);
    auto const colon = host.rfind(':');
    if (colon != std::string::npos && !host.ends_with(']'))
        host.erase(colon);
    return host;
}

struct Question {
    std::string key;
    Page page;
    std::chrono::steady_clock::time_point asked;
};

struct Questions {
    std::mutex lock;
    std::deque<Question> open;
};

Questions& questions()
{
    static auto* kept = new Questions;
    return *kept;
}

std::string question_key(std::optional<std::string> const& caller, std::string_view tool, Value const& args)
{
    return fmt::format("{}\n{}\n{}", caller.value_or(""), tool, velmora::json::write_compact(args));
}

void drop_old(std::deque<Question>& open, std::chrono::steady_clock::time_point now)
{
    while (!open.empty() && (open.size() > MOST_QUESTIONS || now - open.front().asked > QUESTION_LIFETIME))
        open.pop_front();
}

}

std::optional<std::string> tab_of(Value const& params)
{
    if (!params.is_object() || !params.contains("tab_id") || !params["tab_id"].is_string())
        return std::nullopt;
    return params["tab_id"].get<std::string>();
}

Page look(std::string const& tab)
{
    auto const wanted = std::string(velmora::base::trim(tab));
    Page page { .tab_id = wanted };
    auto take_info = [&](Value const& info) {
        page.tab_id = text_member(info, "tab_id");
        page.found = true;
        if (info.contains("instance") && info["instance"].is_number_unsigned())
            page.instance = info["instance"].get<std::uint64_t>();
        if (info.contains("current_url") && info["current_url"].is_string())
            page.url = info["current_url"].get<std::string>();
    };
    if (is_current(wanted)) {
        if (auto current = read("browser.current", Value()); current && current->is_object())
            take_info(*current);
        return page;
    }
    // Tab ids are matched as the browser matches them, in any letter case.
    auto const key = velmora::base::to_ascii_lower(wanted);
    if (auto tabs = read("browser.tabs", Value()); tabs && tabs->is_array()) {
        for (auto const& info : *tabs) {
            if (velmora::base::to_ascii_lower(text_member(info, "tab_id")) == key) {
                take_info(info);
                break;
            }
        }
    }
    return page;
}

std::string document_key(std::optional<std::string> const& url)
{
    if (!url || url->empty())
        return {};
    std::string_view const text = *url;
    auto const separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return *url;
    auto const scheme = velmora::base::to_ascii_lower(text.substr(0, separator));
    auto authority = text.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto const at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    auto host = velmora::base::to_ascii_lower(authority);
    if ((scheme == "http" && host.ends_with(":80")) || (scheme == "https" && host.ends_with(":443")))
        host.erase(host.rfind(':'));
    return scheme + "://" + host;
}

bool same_document(Page const& asked, Page const& now)
{
    return asked.tab_id == now.tab_id && asked.found == now.found && asked.instance == now.instance
        && document_key(asked.url) == document_key(now.url);
}

namespace {

bool one_of(std::string_view method, std::initializer_list<std::string_view> methods)
{
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The methods whose element is bound, and those the page checks the document of before it acts
// (for cookies, the page that gives the address they are read or set for; for a move through
// the history, a load into the tab, a close and an activation, and for a key or a scroll the
// view sends, the view in the turn that acts).
bool binds_element(std::string_view method)
{
    return one_of(method, { "browser.click", "browser.fill", "browser.type", "browser.select_option", "browser.set_input_files",
        "browser.check", "browser.uncheck", "browser.hover", "browser.drag", "browser.scroll_to" });
}

bool checked_in_page(std::string_view method)
{
    return method == "browser.eval" || binds_element(method)
        || one_of(method, { "browser.press", "browser.scroll", "browser.wait", "browser.cookies.list", "browser.cookies.set",
            "browser.reload", "browser.back", "browser.forward", "browser.open", "browser.close", "browser.activate" });
}

// The options a choice names, resolved in the page on the node read, before the person is
// asked: the question quotes each as drawn in the list, and one the page cannot tell apart
// refuses the call.
void resolve_choices(Page& page, Value const& params)
{
    if (page.node.empty() || !params.contains("options"))
        return;
    Value args = Value::object();
    args["target"] = Value { { "ref", page.node } };
    args["options"] = params["options"];
    auto chosen = velmora::browser::page::page_call(page.tab_id, "choices", std::move(args));
    if (!chosen) {
        auto const& error = chosen.error();
        bool const told = error.kind() == velmora::browser::BrowserAutomationError::Kind::Action;
        page.refusal = std::pair { told ? error.action_kind() : std::string("failed"),
            told ? error.detail() : std::string("the options could not be read on the page") };
        return;
    }
    auto const found = chosen->find("chosen");
    if (found == chosen->end() || !found->is_array() || found->empty()) {
        page.refusal = std::pair { std::string("failed"), std::string("the options could not be read on the page") };
        return;
    }
    page.choices = *found;
}

Value identity(Value const& node)
{
    return Value { { "role", text_member(node, "role") }, { "name", text_member(node, "name") } };
}

}

void bind(Page& page, std::string_view method, Value const& params)
{
    auto target = target_of(params);
    if (!page.found || !binds_element(method) || target.is_null())
        return;
    auto reading = read_element(page, target);
    // A label apart from its control has no node of its own; a tick aimed at it changes the
    // control, which the person is asked about and the page checks the label is still of.
    if (reading.node.empty() && (method == "browser.check" || method == "browser.uncheck")) {
        auto control = read_element(page, std::move(target), true);
        if (auto ref = text_member(control.node, "ref"); !ref.empty()) {
            reading = std::move(control);
            page.labelled = std::move(ref);
        }
    }
    page.element = std::move(reading.node);
    page.node = std::move(reading.bound);
    page.document = std::move(reading.document);
    page.print = std::move(reading.print);
    if (method == "browser.select_option")
        resolve_choices(page, params);
    if (method == "browser.drag" && params.contains("to") && params["to"].is_object()) {
        auto drop = read_element(page, params["to"]);
        page.drop_target = std::move(drop.node);
        // Both ends are read in one document; a target read in another is no node of the
        // document the drag is approved in, and the drag asks again.
        page.drop_node = drop.document == page.document ? std::move(drop.bound) : std::string("unread");
    }
}

Value expect_of(Page const& page, std::string_view method)
{
    if (!page.found || !checked_in_page(method))
        return Value();
    Value expect = Value::object();
    if (page.instance)
        expect["instance"] = *page.instance;
    // The origin as the page's location gives it for a web page; the whole URL for any other.
    auto const key = document_key(page.url);
    if (key.starts_with("http://") || key.starts_with("https://"))
        expect["origin"] = key;
    else if (page.url)
        expect["url"] = *page.url;
    if (page.element.is_object())
        expect.update(identity(page.element));
    if (!page.node.empty() && page.element.is_object())
        expect["node"] = page.node;
    if (!page.document.empty() && page.element.is_object())
        expect["document"] = page.document;
    if (!page.labelled.empty())
        expect["control"] = page.labelled;
    if (!page.print.empty() && page.element.is_object())
        expect["print"] = page.print;
    if (page.choices.is_array())
        expect["choices"] = page.choices;
    if (page.drop_target.is_object()) {
        expect["to"] = identity(page.drop_target);
        if (!page.drop_node.empty())
            expect["to"]["node"] = page.drop_node;
    }
    return expect;
}

void explain(ApprovalAction& approval, std::string_view method, Value const& params, Page const& page)
{
    std::vector<std::string> clauses;
    if (auto target = target_of(params); !target.is_null()) {
        auto const element = describe(page, std::move(target), page.element.is_object() ? &page.element : nullptr);
        clauses.push_back(element.words);
        if (method == "browser.click")
            click_clauses(approval, params, clauses);
        if (method == "browser.select_option" && page.choices.is_array()) {
            // What the person sees in the list, whatever word the agent chose it by.
            std::vector<std::string> labels;
            for (auto const& option : page.choices)
                labels.push_back(text_member(option, "label"));
            clauses.push_back(fmt::format("{} drawn {}", labels.size() == 1 ? "the option" : "the options",
                shown::list(labels, SHOWN_VALUE_CHARS, true)));
            approval.values["chosen"] = page.choices;
        }
        if (method == "browser.type" && params.value("clear", false)) {
            clauses.push_back("emptying the field first");
            approval.values["clear"] = true;
        }
        if (method == "browser.fill" || method == "browser.type") {
            auto const typed = text_member(params, "text");
            if (element.password) {
                clauses.push_back(fmt::format("text {} in a password field", browser::masked(typed)));
                approval.values["text"] = browser::masked(typed);
            } else {
                clauses.push_back(fmt::format("text {}", in_quotes(typed)));
                approval.values["text"] = typed;
            }
        }
        if (params.contains("to") && params["to"].is_object())
            clauses.push_back("onto " + describe(page, params["to"], page.drop_target.is_object() ? &page.drop_target : nullptr).words);
    } else if (method == "browser.fill" || method == "browser.type") {
        clauses.push_back(fmt::format("text {}", in_quotes(text_member(params, "text"))));
        approval.values["text"] = text_member(params, "text");
    }
    if (method == "browser.cookies.set") {
        auto const& cookie = params.contains("cookie") ? params["cookie"] : Value();
        auto const value = text_member(cookie, "value");
        auto domain = text_member(cookie, "domain");
        clauses.push_back(fmt::format("value {}", in_quotes(value)));
        approval.values["value"] = value;
        if (velmora::base::is_blank(domain)) {
            domain = host_of(page.url);
            clauses.push_back(domain.empty() ? std::string("for the page's host") : fmt::format("for the page's host {}", in_quotes(domain)));
        } else {
            clauses.push_back(fmt::format("for {}", in_quotes(domain)));
        }
        approval.values["site"] = domain;
    }
    if (method == "browser.open") {
        if (auto site = destination_of(approval, params))
            clauses.push_back(std::move(*site));
        clauses.push_back(fmt::format("replacing the page {} of tab {}", page.url ? in_quotes(*page.url) : std::string("(none)"),
            in_quotes(page.tab_id)));
    }
    if (method == "browser.activate" || method == "browser.close")
        clauses.push_back(fmt::format("tab {}", in_quotes(page.tab_id)));

    // The site first: whatever the page or the agent wrote comes after it, quoted, and cannot
    // end the question with a site of its own.
    std::string joined;
    for (auto const& clause : clauses)
        joined += (joined.empty() ? "" : ", ") + clause;
    approval.detail = fmt::format("On {}: {}{}", site_of(page), approval.detail, joined.empty() ? "" : " — " + joined);

    Value seen = Value::object();
    seen["tab_id"] = page.tab_id;
    seen["url"] = page.url ? Value(*page.url) : Value();
    auto const key = document_key(page.url);
    seen["origin"] = page.found && !key.empty() ? Value(key) : Value();
    approval.page = std::move(seen);
}

namespace {

// How much of the page round the element its picture shows, and the most of it, in CSS pixels.
constexpr double PICTURE_MARGIN = 40;
constexpr double PICTURE_MOST_WIDTH = 1600, PICTURE_MOST_HEIGHT = 1200;
// A whole document taller or wider than this is painted smaller, and no crop of it is had.
constexpr double WHOLE_PICTURE_MOST = 16384;
constexpr std::uint32_t FRAME_RGB = 0xe6194b;

double number_of(Value const& object, char const* key)
{
    auto const found = object.is_object() ? object.find(key) : object.end();
    return object.is_object() && found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

}

void picture(ApprovalAction& approval, Page const& page)
{
    if (!page.found || page.node.empty())
        return;
    auto const missing = [&](std::string why) { approval.picture = Value { { "missing", std::move(why) } }; };
    Value args = Value::object();
    args["target"] = Value { { "ref", page.node } };
    auto box = velmora::browser::page::page_call(page.tab_id, "element_box", std::move(args));
    if (!box)
        return missing("the element is not drawn");
    auto metrics = velmora::browser::page::page_call(page.tab_id, "metrics", Value::object());
    auto view = velmora::browser::automation::browser_tab_webview(page.tab_id, page.instance);
    if (!metrics || !view || !*view)
        return missing("the page could not be pictured");
    auto const rect = box->value("rect", Value::object());
    double const bw = number_of(rect, "width"), bh = number_of(rect, "height");
    double bx = number_of(rect, "x"), by = number_of(rect, "y");
    double const vw = number_of(*metrics, "viewport_width"), vh = number_of(*metrics, "viewport_height");
    bool const in_view = bx >= 0 && by >= 0 && bx + bw <= vw && by + bh <= vh;
    // Outside the view the element is pictured on the whole document, where it lies there.
    double sw = vw, sh = vh;
    if (!in_view) {
        bx += number_of(*metrics, "scroll_x");
        by += number_of(*metrics, "scroll_y");
        sw = number_of(*metrics, "width");
        sh = number_of(*metrics, "height");
        if (sw > WHOLE_PICTURE_MOST || sh > WHOLE_PICTURE_MOST)
            return missing("the element lies outside the view of a page too large to picture whole");
    }
    if (!(bw > 0) || !(bh > 0))
        return missing("the element has no size");
    double const x0 = std::max(0.0, bx - PICTURE_MARGIN), y0 = std::max(0.0, by - PICTURE_MARGIN);
    double const x1 = std::min({ sw, bx + bw + PICTURE_MARGIN, x0 + PICTURE_MOST_WIDTH });
    double const y1 = std::min({ sh, by + bh + PICTURE_MARGIN, y0 + PICTURE_MOST_HEIGHT });
    if (x1 - x0 < 1 || y1 - y0 < 1)
        return missing("the element lies outside the page");
    velmora::webview::ScreenshotMark frame { .x = bx, .y = by, .width = bw, .height = bh, .label = {}, .rgb = FRAME_RGB };
    auto pending = (*view)->take_marked_screenshot({ frame }, velmora::webview::SnapshotRect { x0, y0, x1 - x0, y1 - y0 }, !in_view);
    // The bound of "never": the view answers, or times out, well within it.
    if (velmora::webview::wait_for_main_thread(pending, std::chrono::seconds(30)) != velmora::base::OneShotStatus::Ready)
        return missing("the picture did not come");
    auto png = pending.take();
    if (!png || !*png || (*png)->empty())
        return missing("the picture did not come");
    approval.picture = Value { { "mimeType", "image/png" },
        { "data", velmora::base::base64_encode(**png, velmora::base::Base64Alphabet::standard, true) },
        { "width", std::lround(x1 - x0) }, { "height", std::lround(y1 - y0) },
        { "box", Value { { "x", bx - x0 }, { "y", by - y0 }, { "width", bw }, { "height", bh } } } };
}

void explain_new_page(ApprovalAction& approval, Value const& params)
{
    auto site = destination_of(approval, params);
    if (!site || site->empty())
        return;
    approval.detail = fmt::format("{}{}: {}", velmora::base::to_ascii_upper(site->substr(0, 1)), site->substr(1), approval.detail);
}

void remember(std::optional<std::string> const& caller, std::string_view tool, Value const& args, Page page)
{
    auto& kept = questions();
    std::lock_guard guard(kept.lock);
    auto const now = std::chrono::steady_clock::now();
    kept.open.push_back({ question_key(caller, tool, args), std::move(page), now });
    drop_old(kept.open, now);
}

std::optional<Page> take(std::optional<std::string> const& caller, std::string_view tool, Value const& args)
{
    auto const key = question_key(caller, tool, args);
    auto& kept = questions();
    std::lock_guard guard(kept.lock);
    drop_old(kept.open, std::chrono::steady_clock::now());
    for (auto at = kept.open.rbegin(); at != kept.open.rend(); ++at) {
        if (at->key != key)
            continue;
        auto page = std::move(at->page);
        kept.open.erase(std::next(at).base());
        return page;
    }
    return std::nullopt;
}

}

namespace brevon::agent_tools {

void forget_open_questions()
{
    auto& kept = approval::questions();
    std::lock_guard guard(kept.lock);
    kept.open.clear();
}

}
