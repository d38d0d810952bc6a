/*
 * Gathers the tool tables into one catalogue, lists and finds tools in it, and shapes what a call
 * gives back. For a tool that declares an action, `needs_approval` fills the question from the
 * call's arguments, with one form for display and a whole form beside it. `success` turns a
 * command's result into text and images within the size limits, and `to_json` writes any of the
 * three outcomes as one object with a `status`.
 */
#include <brevon/agent_tools/tools.h>

#include <brevon/agent_tools/args.h>

#include "result_fit.h"
#include "shown.h"
#include "tool_tables.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace brevon::agent_tools {

namespace {

// Must equal the number of entries in all the groups joined by `assemble`. One tool too many makes
// at() throw when the catalogue is first used; one too few leaves a null pointer that the loops
// over specs() would dereference.
constexpr std::size_t TOOL_COUNT = 51;

// Stores addresses of table entries, not copies, so the groups must refer to tables that outlive
// the catalogue. The order of the groups is the order in which tools are listed.
std::array<BrevonTool const*, TOOL_COUNT> assemble()
{
    std::array<BrevonTool const*, TOOL_COUNT> all {};
    std::size_t next = 0;
    for (auto group : { tables::app_tools(), tables::function_tools(), tables::browser_inspection_tools(),
             tables::browser_cookie_tools(), tables::browser_action_tools() }) {
        for (auto const& tool : group)
            all.at(next++) = &tool;
    }
    return all;
}

// The string elements of an array argument, in order; other elements are skipped.
std::vector<std::string> entries_of(Value const& list)
{
    std::vector<std::string> entries;
    for (auto const& element : list) {
        if (element.is_string())
            entries.push_back(element.get<std::string>());
    }
    return entries;
}

// The argument a shown value comes from: the argument itself, or, for an element the agent did
// not describe, what names it (its selector, else its ref). Null when there is none.
Value const* shown_argument(Value const& args, std::string_view name)
{
    // Blank means nothing to show: absent, a text of only blanks, a list without a non-blank
    // string, or another type such as a number.
    auto blank = [](Value const* value) {
        if (!value)
            return true;
        if (value->is_string())
            return velmora::base::is_blank(value->get_ref<std::string const&>());
        if (value->is_array()) {
            for (auto const& entry : entries_of(*value)) {
                if (!velmora::base::is_blank(entry))
                    return false;
            }
        }
        return true;
    };
    auto const* value = args::find(args, name);
    // Applies to any name ending in "element" and keeps what stands before it: for "to_element"
    // the prefix is "to_", so `to_selector` and then `to_ref` are tried. If both are blank, the
    // original value is returned even if it is blank itself.
    if (name.ends_with("element") && blank(value)) {
        auto const prefix = std::string(name.substr(0, name.size() - std::string_view("element").size()));
        for (auto const* fallback : { "selector", "ref" }) {
            auto const* candidate = args::find(args, prefix + fallback);
            if (!blank(candidate))
                return candidate;
        }
    }
    return value;
}

// Looks at the part before the first dot, so "browser.eval" gives "browser". An id without a dot
// is compared whole, and any group not named here gets the browser title.
std::string_view title_of(std::string_view action_id)
{
    auto const group = action_id.substr(0, action_id.find('.'));
    if (group == "app")
        return "Use a Brevon mini-app";
    if (group == "function")
        return "Run a mini-app action";
    return "Use the Brevon browser";
}

// Takes "image" out of the object the way the control results are read elsewhere: the last
// member moves into its place, the others keep theirs.
Value take_image(Value& result)
{
    // The caller must have checked that `image` exists, since the index found here is used without
    // a test. Members a, image, b, c come back as a, c, b; if `image` is last, it is simply
    // dropped.
    std::vector<std::string> keys;
    for (auto const& [key, value] : result.items())
        keys.push_back(key);
    auto const at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), "image") - keys.begin());
    keys[at] = keys.back();
    keys.pop_back();
    Value image = std::move(result["image"]);
    Value rest = Value::object();
    for (auto const& key : keys)
        rest[key] = std::move(result[key]);
    result = std::move(rest);
    return image;
}

// Searches on from behind the inserted text, so a replacement that contains `from` is not replaced
// again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string const& from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}

namespace tables {

Value empty_schema() { return args::object(Value::object()); }

}

std::string_view effect_word(Ask ask)
{
    switch (ask) {
    case Ask::Read:
        return "read";
    case Ask::Write:
        return "write";
    case Ask::Sensitive:
        return "sensitive";
    case Ask::Varies:
        return "varies";
    }
    return "read";
}

// The array is built on the first call and kept, so the span and the pointers in it stay valid for
// later callers. It also holds the tools that `available` hides.
std::span<BrevonTool const* const> specs()
{
    static auto const all = assemble();
    return all;
}

// The one rule for hiding tools: tool_list and find_offered both use it, so a tool that is not
// listed cannot be found by name either.
bool available(std::string_view name) { return !name.starts_with("brevon_browser_network_"); }

BrevonTool const* find_offered(std::string_view name)
{
    if (!available(name))
        return nullptr;
    for (auto const* tool : specs()) {
        if (tool->name == name)
            return tool;
    }
    return nullptr;
}

// Calls the schema functions anew each time. `consent` appears only for a tool with a declared
// action and carries the id and the argument names, not values.
Value tool_list()
{
    Value list = Value::array();
    for (auto const* tool : specs()) {
        if (!available(tool->name))
            continue;
        Value entry = Value::object();
        entry["name"] = std::string(tool->name);
        entry["description"] = std::string(tool->description);
        entry["inputSchema"] = tool->schema();
        entry["effect"] = std::string(effect_word(tool->ask));
        if (tool->action) {
            Value names = Value::array();
            for (auto name : tool->action->params)
                names.push_back(std::string(name));
            Value consent = Value::object();
            consent["id"] = std::string(tool->action->id);
            consent["params"] = std::move(names);
            entry["consent"] = std::move(consent);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

namespace {

// The arguments an agent writes as it likes, or copies from a page, that name what a call acts
// on: the question quotes them, so that none of their words can pass for its own.
bool quoted_param(std::string_view name)
{
    return name == "element" || name == "to_element" || name == "options" || name == "key" || name == "url";
}

// Gives an empty text for a missing argument and for types other than text and list, such as a
// number; needs_approval takes that as not given.
std::string shown_param(Value const& args, std::string_view name, bool quoting)
{
    auto const* value = shown_argument(args, name);
    if (!value)
        return {};
    if (value->is_string()) {
        auto const& text = value->get_ref<std::string const&>();
        return quoting ? shown::quoted(text, SHOWN_VALUE_CHARS) : shown::text(text, SHOWN_VALUE_CHARS);
    }
    if (value->is_array())
        return shown::list(entries_of(*value), SHOWN_VALUE_CHARS, quoting);
    return {};
}

}

std::string ask_param(Value const& args, std::string_view name) { return shown_param(args, name, false); }

// The uncut counterpart of ask_param: it uses the same lookup, so a selector standing in for a
// missing description is found here too, but no length limit applies. Entries of a list that are
// not strings are dropped, and a value of another type gives an empty text.
Value whole_param(Value const& args, std::string_view name)
{
    auto const* value = shown_argument(args, name);
    if (value && value->is_string())
        return *value;
    if (value && value->is_array()) {
        Value entries = Value::array();
        for (auto& entry : entries_of(*value))
            entries.push_back(std::move(entry));
        return entries;
    }
    return "";
}

// Fills the action's detail one argument at a time. `params` keeps the shortened text without
// quotes, while the detail may quote it and `values` holds it whole.
ApprovalAction needs_approval(DeclaredAction const& action, bool sensitive, Value const& args)
{
    ApprovalAction approval;
    approval.title = std::string(title_of(action.id));
    approval.detail = std::string(action.detail);
    approval.params = Value::object();
    approval.values = Value::object();
    for (auto name : action.params) {
        auto shown = ask_param(args, name);
        // An argument not given leaves no gap: the blank that set it apart goes with it.
        if (shown.empty())
            replace_all(approval.detail, fmt::format(" {{{}}}", name), "");
        // Also removes a placeholder without a blank before it when the argument is empty. `shown`
        // must be used here before it is moved into the params below.
        replace_all(approval.detail, fmt::format("{{{}}}", name), quoted_param(name) ? shown_param(args, name, true) : shown);
        approval.params[std::string(name)] = std::move(shown);
        approval.values[std::string(name)] = whole_param(args, name);
    }
    approval.id = std::string(action.id);
    approval.sensitive = sensitive;
    return approval;
}

ToolResult success(Value result)
{
    std::vector<ToolImage> images;
    if (result.is_object() && result.contains("image")) {
        // Taken out before the text is made, so the image data neither counts against the text
        // limit nor appears in the text.
        auto image = take_image(result);
        // An image needs base64 encoding and non-empty string data. Anything else fails the whole
        // call instead of returning the rest without its picture.
        bool const usable = image.is_object() && image.value("encoding", Value()) == "base64" && image.contains("data")
            && image["data"].is_string() && !image["data"].get_ref<std::string const&>().empty();
        if (!usable)
            return ToolError { "failed", "the image came back in a form that cannot be passed on" };
        auto& data = image["data"].get_ref<std::string&>();
        // The limit counts base64 characters, while the message gives the decoded size: four
        // characters hold three bytes, so 8388608 characters are reported as 6144 KB.
        if (data.size() > IMAGE_LIMIT_CHARS)
            return ToolError { "too_large",
                fmt::format("the image is {} KB, too large to pass on; capture the viewport or one element instead",
                    data.size() * 3 / 4096) };
        auto mime = image.contains("mime") && image["mime"].is_string() ? image["mime"].get<std::string>() : std::string();
        images.push_back(ToolImage { std::move(mime), std::move(data) });
    }
    std::string text;
    // A command that returns null still gives the agent a word to read. A string is passed as it
    // is, without JSON quotes, and other values are written as compact JSON if they can be made to
    // fit.
    if (result.is_null())
        text = "ok";
    else if (result.is_string())
        text = result.get<std::string>();
    else if (auto fitted = compact_within(result, TEXT_LIMIT_BYTES))
        text = std::move(*fitted);
    else
        // Cut as text it would end inside a member and parse no more: an agent reading it as
        // JSON would take it for no answer at all.
        return ToolError { "too_large",
            fmt::format(
                "the answer is {} KB even with its texts cut, too large to pass on; read one part of it instead",
                velmora::json::write_compact(result).size() / 1024) };
    // Here a plain text may be cut, since it has no structure to break. The note is added after
    // the cut, so the final text can be somewhat longer than TEXT_LIMIT_BYTES.
    if (text.size() > TEXT_LIMIT_BYTES) {
        auto const kept = velmora::base::utf8_prefix(text, TEXT_LIMIT_BYTES);
        text = fmt::format("{}… [truncated: {} of {} bytes shown]", kept, kept.size(), text.size());
    }
    return ToolOk { std::move(text), std::move(images) };
}

// `status` tells the reader which other members to expect. `images`, `page` and `picture` are left
// out when there is nothing to put in them, so a reader must not count on those keys.
Value to_json(ToolResult const& result)
{
    Value out = Value::object();
    if (auto const* ok = std::get_if<ToolOk>(&result)) {
        out["status"] = "ok";
        out["text"] = ok->text;
        if (!ok->images.empty()) {
            Value images = Value::array();
            for (auto const& image : ok->images) {
                Value entry = Value::object();
                entry["mimeType"] = image.mime_type;
                entry["data"] = image.data;
                images.push_back(std::move(entry));
            }
            out["images"] = std::move(images);
        }
    } else if (auto const* asked = std::get_if<ToolNeedsApproval>(&result)) {
        out["status"] = "needs-approval";
        out["effect"] = asked->action.sensitive ? "sensitive" : "write";
        out["title"] = asked->action.title;
        out["detail"] = asked->action.detail;
        Value action = Value::object();
        action["id"] = asked->action.id;
        action["params"] = asked->action.params;
        action["values"] = asked->action.values;
        out["action"] = std::move(action);
        if (!asked->action.page.is_null())
            out["page"] = asked->action.page;
        if (!asked->action.picture.is_null())
            out["picture"] = asked->action.picture;
    } else {
        // The last outcome is fetched without a test, so a new kind of result needs its own branch
        // above; otherwise std::get would throw here.
        auto const& error = std::get<ToolError>(result);
        out["status"] = "error";
        out["code"] = error.code;
        out["text"] = error.message;
    }
    return out;
}

}
