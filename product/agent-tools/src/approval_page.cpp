#include "approval_page.h"

#include "destination.h"
#include "picture_change.h"
#include "shown.h"

#include <brevon/agent_tools/browser.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/text/edit_distance.h>
#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tabs.h>
#include <velmora/media/image.h>
#include <velmora/media/picture_words.h>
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

// An element as the page's outline names it: its role and accessible name. `words` is all of
// it: the role, what is drawn (`said`), what is drawn over a part of it (`part`), and the
// page's name where that is other words (`named`).
struct Element {
    std::string words;
    bool password = false;
    std::string role, said, part, named;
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
// pixels, is said to be one, and the person looks at it. Given apart: what is drawn (`said`),
// then the page's name where it gave one of other words (`named`).
struct Said {
    std::string said, named;
};
Said drawn_and_named(Value const& node, std::string const& name)
{
    auto const quoted_name = [&] { return shown::quoted_ends(name, PAGE_NAME_CHARS); };
    auto const found = node.find("drawn");
    if (found == node.end() || !found->is_object()) {
        // A reading that says nothing of what is drawn: the name, and the text shown instead
        // where the page named it for assistive technology alone.
        std::string words = name.empty() ? std::string() : " " + quoted_name();
        if (auto const seen = text_member(node, "shown"); !seen.empty())
            words += ", shown on the page as " + shown::quoted_ends(seen, PAGE_NAME_CHARS);
        return { words, {} };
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
        return { " " + quoted_name(), {} };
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
        return { said, "; the page names it " + quoted_name() };
    return { said, words.empty() && !flag("unread") ? std::string() : std::string("; the page gives it no name") };
}

// What is drawn over a part of an element, with the share of it it takes: a picture by the
// words its pixels show (`read`, where the question's picture was read), a box by those too,
// else by its drawn words. Empty where nothing is.
std::string part_drawn_over(Value const& node, std::optional<std::string> const* read)
{
    auto const found = node.find("drawn");
    if (found == node.end() || !found->is_object())
        return {};
    auto const part = found->find("part");
    if (part == found->end() || !part->is_object())
        return {};
    bool const picture = part->value("picture", false);
    auto const percent = part->contains("percent") && (*part)["percent"].is_number() ? (*part)["percent"].get<double>() : 0.0;
    std::string words;
    if (read && *read)
        words = (*read)->empty() ? std::string(" with no words") : " reading " + shown::quoted_ends(**read, PAGE_NAME_CHARS);
    else if (!picture) {
        auto const drawn = text_member(*part, "words");
        words = drawn.empty() ? std::string(" with no words drawn") : " drawn as " + shown::quoted_ends(drawn, PAGE_NAME_CHARS);
    }
    return fmt::format(", partly covered by {}{} over {} % of it", picture ? "a picture" : "an element", words, std::lround(percent));
}

// The element as the person is told of it: from the node an approval is bound to when there is
// one, so that the words and the binding come from one reading of the page.
Element describe(Page const& page, Value target, Value const* bound = nullptr, std::optional<std::string> const* part_read = nullptr)
{
    auto const named = target.contains("ref") ? text_member(target, "ref") : text_member(target, "selector");
    if (!page.found)
        return { named };
    auto const node = bound ? *bound : outline_node(page, std::move(target));
    if (node.empty())
        return { fmt::format("{}, not found on the page", named) };
    auto const name = text_member(node, "name");
    Element element { .role = role_words(text_member(node, "role")) };
    auto said = drawn_and_named(node, name);
    element.said = std::move(said.said);
    element.named = std::move(said.named);
    element.part = part_drawn_over(node, part_read);
    element.words = element.role + element.said + element.part + element.named;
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
    // The tab is looked for in the browser's own record of its tabs first: the listing the
    // control routes give asks each tab's page for its title, and the page is pictured after
    // this look with no script of ours having run in it. The routes are asked only for a tab
    // the record does not hold, as a host whose routes answer for another browser gives it.
    if (is_current(wanted)) {
        if (auto current = velmora::browser::automation_current_tab())
            take_info(velmora::browser::to_json(*current));
        else if (auto current = read("browser.current", Value()); current && current->is_object())
            take_info(*current);
        return page;
    }
    if (auto const info = velmora::browser::browser_tab_info(wanted)) {
        take_info(velmora::browser::to_json(*info));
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

namespace {

// Words as compared between the picture and the page: letters and digits alone, in lower case.
std::string letters_of(std::string_view text)
{
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Latin-1's signs and the general punctuation (quotes, dashes) are no letters either.
        if (c == 0xc2 || (c == 0xe2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80)) {
            i += c == 0xc2 ? 1 : 2;
            continue;
        }
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            kept += static_cast<char>(c);
    }
    return velmora::base::to_ascii_lower(kept);
}

// The words of the page's reading a picture is to show: what covers the element, the words
// of a picture with its sizes, both sides, or the words drawn in or beside it.
std::string page_words_of(Value const& drawn)
{
    if (auto const covered = drawn.find("covered"); covered != drawn.end() && covered->is_string())
        return covered->get<std::string>();
    for (auto const* key : { "sized", "sides" }) {
        if (auto const runs = drawn.find(key); runs != drawn.end() && runs->is_array() && !runs->empty()) {
            std::string words;
            for (auto const& run : *runs)
                words += " " + text_member(run, "text");
            return words;
        }
    }
    return text_member(drawn, "words");
}

// The roles of controls that hold no words of their own, which a person knows by those drawn
// beside them.
bool known_by_its_side(std::string_view role)
{
    return one_of(role, { "checkbox", "radio", "switch", "textbox", "searchbox", "combobox", "listbox", "slider", "spinbutton" });
}

// Whether an element is known by the words beside it, as the page's reading found them: those
// its picture is read for.
bool read_beside_it(Value const& node)
{
    auto const found = node.find("drawn");
    Value const drawn = found != node.end() && found->is_object() ? *found : Value::object();
    return (drawn.contains("beside") && drawn["beside"] == true)
        || (text_member(drawn, "words").empty() && known_by_its_side(text_member(node, "role")));
}

// The element's words as its picture shows them, read from its pixels, first: where they are
// not the words the page's reading gives (`read`, after the role), the question quotes both,
// the picture's first; a picture that shows no words where the page's reading gives some says so.
std::string as_pictured(Page const& page, Element const& element)
{
    auto const& node = page.element;
    auto const& read = element.words;
    auto const& role = element.role;
    auto const found = node.find("drawn");
    Value const drawn = found != node.end() && found->is_object() ? *found : Value::object();
    auto const name = text_member(node, "name");
    // Words the page changed while it was read, or kept as it changed them then: its picture,
    // taken since, shows them as the page shows them to a reading, and is not quoted as drawn.
    if (auto const changed = drawn.find("changed"); changed != drawn.end() && *changed == true)
        return role + " whose words the page changed while it was read; on the page," + element.said + element.named;
    bool const beside = read_beside_it(node);
    auto seen = beside ? page.read_beside : page.read_in;
    // A field's label drawn just above it, where the page's reading gives one and nothing is
    // drawn on its line.
    if (beside && seen && seen->empty() && !text_member(drawn, "words").empty() && page.read_above)
        seen = page.read_above;
    if (!page.pictured)
        return read;
    if (!seen)
        return read + ", its picture's words not read";
    auto const page_words = found != node.end() && found->is_object() ? page_words_of(drawn) : name;
    auto const pictured = letters_of(*seen), written = letters_of(page_words);
    // The same words, read with a letter in ten misread (an "I" as "l", a speck as a letter);
    // beside a control, the start of them where the picture ends before its words do.
    auto const close = [](std::string const& a, std::string const& b) {
        return velmora::base::edit_distance(a, b) <= std::max<std::size_t>(1, b.size() / 10);
    };
    bool const same = pictured == written || (!written.empty() && close(pictured, written))
        || (beside && pictured.size() >= 8 && pictured.size() < written.size() && close(pictured, written.substr(0, pictured.size())))
        // Beside it, among the words of its line: the picture reaches past the next control.
        || (beside && !written.empty() && pictured.find(written) != std::string::npos);
    if (same)
        return read;
    std::string drawn_words = seen->empty() ? std::string(beside ? " with no words drawn beside it in its picture" : " with no words drawn in its picture")
                                            : (beside ? " drawn beside " : " drawn ") + shown::quoted_ends(*seen, PAGE_NAME_CHARS);
    if (element.said == " " + shown::quoted_ends(name, PAGE_NAME_CHARS) && element.named.empty())
        return role + drawn_words + element.part + "; the page names it " + shown::quoted_ends(name, PAGE_NAME_CHARS);
    return role + drawn_words + element.part + "; on the page," + element.said + element.named;
}

}

namespace {

// Whether a picture's words show a label: its letters among theirs, with a letter in ten
// misread; a row's picture may reach into the rows beside it.
bool shows(std::string const& read, std::string const& label)
{
    auto const text = letters_of(read), wanted = letters_of(label);
    if (wanted.empty())
        return text.empty();
    // The fewest letters put in, left out or put for another that make the label of a part of
    // the text, begun and ended anywhere in it.
    std::vector<std::size_t> row(text.size() + 1, 0);
    for (std::size_t i = 1; i <= wanted.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= text.size(); ++j) {
            std::size_t const above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (wanted[i - 1] == text[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return *std::min_element(row.begin(), row.end()) <= std::max<std::size_t>(1, wanted.size() / 10);
}

// The options a choice names as the person sees them in the list, whatever word the agent
// chose them by: in a list open on the page, by the words the question's picture shows in
// their rows; else by their labels, which a closed list's menu draws; an option its list does
// not draw (hidden, or scrolled out of a list's view) is said to be one, and the words the page
// gives it are marked as the page's.
void choice_clauses(ApprovalAction& approval, Page const& page, std::vector<std::string>& clauses)
{
    std::vector<std::string> drawn, apart;
    Value chosen = Value::array();
    for (std::size_t i = 0; i < page.choices.size(); ++i) {
        auto const& option = page.choices[i];
        auto const label = text_member(option, "label");
        chosen.push_back(Value { { "label", label }, { "index", option.is_object() ? option.value("index", Value()) : Value() } });
        auto const named = "; the page names it " + shown::quoted_ends(label, PAGE_NAME_CHARS);
        if (option.is_object() && option.contains("drawn") && option["drawn"] == false) {
            apart.push_back("an option its list does not draw" + named);
            continue;
        }
        auto const& read = i < page.read_choices.size() ? page.read_choices[i] : std::nullopt;
        if (read && !shows(*read, label)) {
            apart.push_back((read->empty() ? std::string("the option with no words drawn")
                                           : "the option drawn " + shown::quoted_ends(*read, PAGE_NAME_CHARS)) + named);
            continue;
        }
        drawn.push_back(label);
    }
    if (!drawn.empty())
        clauses.push_back(fmt::format("{} drawn {}", drawn.size() == 1 ? "the option" : "the options", shown::list(drawn, SHOWN_VALUE_CHARS, true)));
    for (auto& clause : apart)
        clauses.push_back(std::move(clause));
    approval.values["chosen"] = std::move(chosen);
}

}

void explain(ApprovalAction& approval, std::string_view method, Value const& params, Page const& page)
{
    std::vector<std::string> clauses;
    if (auto target = target_of(params); !target.is_null()) {
        auto const element = describe(page, std::move(target), page.element.is_object() ? &page.element : nullptr,
            page.pictured ? &page.read_part : nullptr);
        clauses.push_back(page.element.is_object() ? as_pictured(page, element) : element.words);
        if (method == "browser.click")
            click_clauses(approval, params, clauses);
        if (method == "browser.select_option" && page.choices.is_array())
            choice_clauses(approval, page, clauses);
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

// How much of the page round the element its picture shows, and the most of it, in CSS pixels:
// along its line further, where the words a box to tick or a field is known by are drawn.
constexpr double PICTURE_MARGIN = 40, PICTURE_SIDE_MARGIN = 480;
// How far above and below the box its line's words are read, how far from its edges, and how
// tall a label above it is read.
constexpr double LINE_REACH = 6, EDGE_GAP = 2, LABEL_ABOVE = 28;
constexpr double PICTURE_MOST_WIDTH = 1600, PICTURE_MOST_HEIGHT = 1200;
// A whole document taller or wider than this is painted smaller, and no crop of it is had.
constexpr double WHOLE_PICTURE_MOST = 16384;
constexpr std::uint32_t FRAME_RGB = 0xe6194b;
// How far inside the edges of what is drawn over a part of an element its words are read.
constexpr double PART_INSET = 2;

double number_of(Value const& object, char const* key)
{
    auto const found = object.is_object() ? object.find(key) : object.end();
    return object.is_object() && found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

}

namespace {

// A picture of a part of the view, or of the whole document, given in CSS pixels, with marks
// drawn on; none when it did not come.
std::optional<std::string> shoot_part(std::shared_ptr<velmora::webview::WebView> const& view, velmora::webview::SnapshotRect part,
    bool whole_document, std::vector<velmora::webview::ScreenshotMark> marks = {})
{
    auto pending = view->take_marked_screenshot(std::move(marks), part, whole_document);
    // The bound of "never": the view answers, or times out, well within it.
    if (velmora::webview::wait_for_main_thread(pending, std::chrono::seconds(30)) != velmora::base::OneShotStatus::Ready)
        return std::nullopt;
    auto png = pending.take();
    if (!png || !*png || (*png)->empty())
        return std::nullopt;
    return std::move(**png);
}

// The element's box now and the part of the page round it to picture, or why there is none.
std::expected<Page::Pictured, std::string> take_picture(Page const& page, Value target)
{
    Value args = Value::object();
    args["target"] = std::move(target);
    auto box = velmora::browser::page::page_call(page.tab_id, "element_box", std::move(args));
    if (!box)
        return std::unexpected("the element is not drawn");
    auto metrics = velmora::browser::page::page_call(page.tab_id, "metrics", Value::object());
    auto view = velmora::browser::automation::browser_tab_webview(page.tab_id, page.instance);
    if (!metrics || !view || !*view)
        return std::unexpected("the page could not be pictured");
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
            return std::unexpected("the element lies outside the view of a page too large to picture whole");
    }
    if (!(bw > 0) || !(bh > 0))
        return std::unexpected("the element has no size");
    Page::Pictured shot { .png = {}, .x = 0, .y = 0, .width = 0, .height = 0, .box_x = bx, .box_y = by, .box_width = bw,
        .box_height = bh, .whole_document = !in_view, .ref = text_member(*box, "ref") };
    double const x0 = std::max(0.0, bx - PICTURE_SIDE_MARGIN), y0 = std::max(0.0, by - PICTURE_MARGIN);
    double const x1 = std::min({ sw, bx + bw + PICTURE_SIDE_MARGIN, x0 + PICTURE_MOST_WIDTH });
    double const y1 = std::min({ sh, by + bh + PICTURE_MARGIN, y0 + PICTURE_MOST_HEIGHT });
    if (x1 - x0 < 1 || y1 - y0 < 1)
        return std::unexpected("the element lies outside the page");
    shot.x = x0, shot.y = y0, shot.width = x1 - x0, shot.height = y1 - y0;
    velmora::webview::SnapshotRect const part { shot.x, shot.y, shot.width, shot.height };
    auto plain = shoot_part(*view, part, !in_view);
    if (!plain)
        return std::unexpected("the picture did not come");
    shot.plain = std::move(*plain);
    velmora::webview::ScreenshotMark frame { .x = bx, .y = by, .width = bw, .height = bh, .label = {}, .rgb = FRAME_RGB };
    auto framed = shoot_part(*view, part, !in_view, { frame });
    if (!framed)
        return std::unexpected("the picture did not come");
    shot.png = std::move(*framed);
    return shot;
}

namespace words = velmora::media::picture_words;

// The lines of words a picture shows in a part of it given in CSS pixels of the page, each
// where it lies in those pixels; none where it cannot be read.
std::optional<std::vector<words::Line>> lines_in(Page::Pictured const& shot, double x, double y, double width, double height)
{
    auto const size = velmora::media::image::read_size_from_bytes(shot.plain);
    if (!size || !(shot.width > 0) || width < 2 || height < 2)
        return std::nullopt;
    double const scale = size->width / shot.width;
    auto lines = words::read(shot.plain, { (x - shot.x) * scale, (y - shot.y) * scale, width * scale, height * scale });
    if (!lines)
        return std::nullopt;
    for (auto& line : *lines)
        line.area = { line.area.x / scale + shot.x, line.area.y / scale + shot.y, line.area.width / scale, line.area.height / scale };
    return std::move(*lines);
}

// The words a picture shows in a part of it given in CSS pixels of the page; none where it
// cannot be read.
std::optional<std::string> words_in(Page::Pictured const& shot, double x, double y, double width, double height)
{
    auto lines = lines_in(shot, x, y, width, height);
    if (!lines)
        return std::nullopt;
    return words::joined(*lines);
}

}

void shoot(Page& page, std::string_view method, Value const& params)
{
    auto target = target_of(params);
    if (!page.found || !binds_element(method) || target.is_null())
        return;
    auto shot = take_picture(page, std::move(target));
    if (!shot) {
        page.unpictured = std::move(shot.error());
        return;
    }
    page.pictured = std::move(*shot);
}

void read_pictured(Page& page)
{
    if (!page.pictured || !page.element.is_object())
        return;
    auto const* shot = &*page.pictured;
    // What is drawn over a part of it, where the page's reading found it.
    if (auto const drawn = page.element.find("drawn"); drawn != page.element.end() && drawn->is_object()) {
        if (auto const part = drawn->find("part"); part != drawn->end() && part->is_object()) {
            // Inside its edges, which a reading takes for letters.
            double const w = number_of(*part, "width"), h = number_of(*part, "height");
            double const inset_x = w > 8 ? PART_INSET : 0, inset_y = h > 8 ? PART_INSET : 0;
            page.read_part = words_in(*shot, shot->box_x + number_of(*part, "x") + inset_x, shot->box_y + number_of(*part, "y") + inset_y,
                w - 2 * inset_x, h - 2 * inset_y);
        }
    }
    // Each option chosen in a list open on the page, in its row: the list is read whole, as a
    // row alone is too narrow a picture to read well, and a row's words are the lines whose
    // middle lies in it.
    if (page.choices.is_array()) {
        std::optional<std::optional<std::vector<words::Line>>> list;
        for (auto const& option : page.choices) {
            auto const row = option.is_object() ? option.find("row") : option.end();
            if (!option.is_object() || row == option.end() || !row->is_object()) {
                page.read_choices.emplace_back();
                continue;
            }
            if (!list)
                list = lines_in(*shot, shot->box_x, shot->box_y, shot->box_width, shot->box_height);
            if (!*list) {
                page.read_choices.emplace_back();
                continue;
            }
            double const top = shot->box_y + number_of(*row, "y"), bottom = top + number_of(*row, "height");
            std::vector<words::Line> in_row;
            for (auto const& line : **list) {
                double const middle = line.area.y + line.area.height / 2;
                if (middle >= top && middle < bottom)
                    in_row.push_back(line);
            }
            page.read_choices.push_back(words::joined(in_row));
        }
    }
    // Only the words the question quotes are read: in the element, or beside it.
    if (!read_beside_it(page.element)) {
        page.read_in = words_in(*shot, shot->box_x, shot->box_y, shot->box_width, shot->box_height);
        return;
    }
    // On its line, each side, as far as the picture reaches: the words a box to tick, a field or
    // a list is known by; else those just above it, where a field's label is.
    double const top = shot->box_y - LINE_REACH, height = shot->box_height + 2 * LINE_REACH;
    double const left = shot->box_x - EDGE_GAP, right = shot->box_x + shot->box_width + EDGE_GAP;
    auto const before = words_in(*shot, shot->x, top, left - shot->x, height);
    auto const after = words_in(*shot, right, top, shot->x + shot->width - right, height);
    if (before || after) {
        std::string beside = before.value_or("");
        if (after && !after->empty())
            beside += (beside.empty() ? "" : " ") + *after;
        page.read_beside = std::move(beside);
    }
    if (page.read_beside && !page.read_beside->empty())
        return;
    double const above = std::max(shot->box_height, LABEL_ABOVE);
    page.read_above = words_in(*shot, shot->box_x - EDGE_GAP, shot->box_y - above - EDGE_GAP, shot->box_width + 2 * EDGE_GAP, above);
}

namespace {

// How far round the element's box its picture is compared again: a frame or a shadow drawn
// about it, not the next line's words.
constexpr double COMPARE_MARGIN = 2;

// The part of the question's picture compared again before the act, in CSS pixels of the page:
// the element's box and the words the question read of it, beside it on its line and above it.
// Its edges lie whole pixels from the picture's, so that both pictures sample the page alike.
std::optional<velmora::webview::SnapshotRect> compared_part(Page const& page, velmora::media::image::Pixels const& was)
{
    auto const& shot = *page.pictured;
    double const scale = shot.width > 0 ? was.width / shot.width : 0;
    if (!(scale > 0))
        return std::nullopt;
    double left = shot.box_x - COMPARE_MARGIN, top = shot.box_y - COMPARE_MARGIN;
    double right = shot.box_x + shot.box_width + COMPARE_MARGIN, bottom = shot.box_y + shot.box_height + COMPARE_MARGIN;
    if (read_beside_it(page.element)) {
        left = shot.x, right = shot.x + shot.width;
        top = std::min(top, shot.box_y - LINE_REACH), bottom = std::max(bottom, shot.box_y + shot.box_height + LINE_REACH);
        if (page.read_above)
            top = std::min(top, shot.box_y - std::max(shot.box_height, LABEL_ABOVE) - EDGE_GAP);
    }
    double const l = std::floor(std::max(0.0, left - shot.x)), t = std::floor(std::max(0.0, top - shot.y));
    double const r = std::min(std::floor(was.width / scale), std::ceil(right - shot.x));
    double const b = std::min(std::floor(was.height / scale), std::ceil(bottom - shot.y));
    if (r - l < 1 || b - t < 1)
        return std::nullopt;
    return velmora::webview::SnapshotRect { shot.x + l, shot.y + t, r - l, b - t };
}

}

std::optional<std::string> pictured_otherwise(Page const& asked)
{
    if (!asked.pictured || !asked.element.is_object())
        return std::nullopt;
    auto const& shot = *asked.pictured;
    if (shot.ref.empty())
        return "the element is not drawn now";
    // Found by the ref the question's picture found it by: the element the person saw.
    Value args = Value::object();
    args["target"] = Value { { "ref", shot.ref } };
    auto box = velmora::browser::page::page_call(asked.tab_id, "element_box", std::move(args));
    if (!box)
        return "the element is not drawn now";
    // Where the question pictured it: in the view, or on the whole document.
    auto const rect = box->value(shot.whole_document ? "document" : "rect", Value::object());
    if (std::abs(number_of(rect, "x") - shot.box_x) > 1 || std::abs(number_of(rect, "y") - shot.box_y) > 1
        || std::abs(number_of(rect, "width") - shot.box_width) > 1 || std::abs(number_of(rect, "height") - shot.box_height) > 1)
        return "the element has moved";
    auto view = velmora::browser::automation::browser_tab_webview(asked.tab_id, asked.instance);
    if (!view || !*view)
        return "the page could not be pictured again";
    namespace image = velmora::media::image;
    auto const was = image::decode_png_bytes(shot.plain);
    if (!was)
        return "the question's picture could not be read";
    auto const part = compared_part(asked, *was);
    if (!part)
        return "the element lies outside its picture";
    auto const png = shoot_part(*view, *part, shot.whole_document);
    if (!png)
        return "the picture did not come";
    auto const now = image::decode_png_bytes(*png);
    if (!now)
        return "the picture could not be read";
    // The part in the question's pixels; a picture of it taken at another scale is no match.
    double const scale = was->width / shot.width;
    auto const pixel = [&](double css) { return static_cast<std::uint32_t>(std::lround(css * scale)); };
    picture_change::Part const pixels { pixel(part->x - shot.x), pixel(part->y - shot.y), pixel(part->width), pixel(part->height) };
    return picture_change::difference(*was, pixels, *now);
}

void picture(ApprovalAction& approval, Page const& page)
{
    if (!page.found || page.node.empty())
        return;
    if (!page.pictured) {
        if (!page.unpictured.empty())
            approval.picture = Value { { "missing", page.unpictured } };
        return;
    }
    auto const& shot = *page.pictured;
    approval.picture = Value { { "mimeType", "image/png" },
        { "data", velmora::base::base64_encode(shot.png, velmora::base::Base64Alphabet::standard, true) },
        { "width", std::lround(shot.width) }, { "height", std::lround(shot.height) },
        { "box", Value { { "x", shot.box_x - shot.x }, { "y", shot.box_y - shot.y }, { "width", shot.box_width }, { "height", shot.box_height } } } };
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
