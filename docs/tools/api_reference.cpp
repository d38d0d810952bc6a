// Writes docs/api-reference.md from the tables the API is made from: the logic's member table
// (the one `ny` is installed from) and the extensions' (the cloud client's `ny.auth`, `ny.cloud`
// and `ny.device.getFingerprint`, the product's `ny.brevon`), the feature catalogue `ny.supports` answers from, the
// routes' audiences, and the members of `window.nyPage` as the page runtime defines them. The
// notes below add what a table cannot say; a note for a member that no table has is an error,
// so the reference cannot name what the code does not have.
//
//     ny-api-reference <bridge-runtime.js> <out.md>          writes the reference
//     ny-api-reference <bridge-runtime.js> --check <file.md>   fails when the file differs

#include <brevon/agent_bridge/agent_members.h>
#include <brevon/agent_tools/tool_members.h>
#include <brevon/native/brevon_members.h>
#include <brevon/tv_bridge/tv_members.h>
#include <velmora/cloud/script_members.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/capability.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/ny/ny_members.h>
#include <velmora/nyapp/bridge/host_routes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::logic::NyExtensionMember;
using velmora::logic::NyMemberFact;

// The extensions' tables, in the order their members are installed.
constexpr std::span<NyExtensionMember const> EXTENSION_TABLES[] = {
    velmora::cloud::SCRIPT_MEMBERS,
    brevon::native::BREVON_MEMBERS,
    brevon::agent_bridge::AGENT_MEMBERS,
    brevon::agent_tools::TOOL_MEMBERS,
    brevon::tv_bridge::TV_MEMBERS,
};

struct Note {
    std::string_view path;
    std::string_view text;
};

// What each member takes and answers, beyond its shape. Paths are the tables' own.
constexpr Note MEMBER_NOTES[] = {
    { "ny.host.getBaseInfo", "`{ os, productName, version, sdkVersion }`" },
    { "ny.host.displayLanguage.get", "the display language tag, such as `\"en\"`" },
    { "ny.host.displayLanguage.watch", "`(callback)`: calls back at once with the language and again on each change" },
    { "ny.host.appearance.get", "`\"light\"` or `\"dark\"`, the app's look" },
    { "ny.host.appearance.watch", "`(callback)`: calls back at once and on each change" },
    { "ny.host.exit", "quits the application" },
    { "ny.host.setBadge", "`(value, { surface })`: the count on the launcher icon and the status-bar item" },
    { "ny.host.autostart.isEnabled", "resolves with whether the application starts at login" },
    { "ny.host.autostart.setEnabled", "`(enabled)`: writes or removes the entry in `$XDG_CONFIG_HOME/autostart`" },
    { "ny.host.notification.show",
        "`({ title, body, id, silent, schedule: { at | delayMs }, target })` resolves with `{ id, status }`, status "
        "`\"posted\"`, `\"scheduled\"` or `\"suppressed\"`; `target` is what a click opens, such as "
        "`{ kind: \"app\", page }`. The Control app must name `target.appId`" },
    { "ny.host.notification.cancel", "`(id)`" },
    { "ny.getAppInfo", "`{ appId, name, version, channel }`" },
    { "ny.clipboard.writeText", "`(text)`" },
    { "ny.getLocation", "through the desktop's location service; rejects with bizCode 4001 without one" },
    { "ny.surface.openPage",
        "`({ page, options })`: one of the app's pages as a float or a window; resolves with a surface handle "
        "(`postMessage`, `onMessage`, `onClose`, `close`)" },
    { "ny.surface.openUrl", "`({ url, options })`" },
    { "ny.shell.openApp", "`(appId, { as, edge, page, query, channel, targetVersion })`" },
    { "ny.shell.openBuiltin", "`(\"downloads\")`: the browser's downloads page; needs `capabilities.browser`" },
    { "ny.alert", "`({ title, content, confirmText })` resolves when the dialog closes" },
    { "ny.confirm", "`({ title, content, cancelText, confirmText })` resolves with whether the user confirmed" },
    { "ny.showToast", "resolves with a handle that has `dismiss()`" },
    { "ny.showModal", "resolves with `{ status: \"ok\" }` or `{ status: \"canceled\" }`" },
    { "ny.showActionSheet", "`({ items: [{ id, label }], itemColor })` resolves with `{ status: \"ok\", id }` or `{ status: \"canceled\" }`" },
    { "ny.navigationBar.update", "`({ title, homeButton, style: { backgroundColor, foregroundColor, dividerColor } })`" },
    { "ny.tabBar.update",
        "`({ visibility, items: [{ index, text, iconPath, badge, redDot }] })`: changes the manifest's tab bar at run "
        "time; a value of `null` brings back the manifest's" },
    { "ny.navigateTo", "`({ page, query })`: a configured page name; resolves with no value" },
    { "ny.navigateBack", "`({ delta })`" },
    { "ny.switchTab", "`({ page })`: a page of the tab bar" },
    { "ny.setMoreActions", "`([{ label, icon, onClick }])`: up to seven entries of the window's \"more\" menu" },
    { "ny.shell.sidebarActions.replace", "`([{ id, placement, label, icon, value, disabled, onActivate }])`" },
    { "ny.share", "`({ title, text, page, query, files })`: the current page's link or the app's files in a small chooser" },
    { "ny.getImageInfo", "`({ path })`" },
    { "ny.compressVideo", "a task: `result`, `progress`, `cancel()`" },
    { "ny.openFile", "`(uri)` resolves with an `NyFile`" },
    { "ny.pickFile", "`({ filters })` resolves with an `NyFile`" },
    { "NyFile.prototype.path", "a getter: the path the file was named by" },
    { "ny.fs.file", "`(uri)`: an `NyFile` for a `ny://userdata`, `ny://usercache` or granted path" },
    { "ny.fs.mkdir", "`(uri, { recursive })`" },
    { "ny.fs.write",
        "`(uri, data, { encoding, overwrite })`: `data` is a string (`encoding` `\"utf8\"` or `\"base64\"`), an "
        "`ArrayBuffer` or a typed array. Without `overwrite: true` an existing file is not replaced: the call "
        "rejects with `E_INVALID_ARG`, detail \"fs.write destination already exists\"" },
    { "ny.fs.copy", "`(source, destination, { overwrite })`" },
    { "ny.fs.rename", "`(source, destination, { overwrite })`" },
    { "ny.fs.remove", "`(uri, { recursive })`" },
    { "ny.downloadFile",
        "`({ url, headers, timeoutMs, filePath, destination, suggestedName, signal })` answers a task: `task.result` "
        "resolves with `{ uri, storage, mimeType, sizeBytes }`; `for await (const event of task.progress)` hears "
        "`{ kind: \"progress\", downloadedBytes, totalBytes, progress }`, `{ kind: \"paused\" }`, "
        "`{ kind: \"resumed\" }`, `{ kind: \"canceled\" }` and `{ kind: \"completed\", result }`; "
        "`task.pause()`, `task.resume()` and `task.cancel()` control it. `filePath` is under `ny://userdata`; "
        "`destination: \"downloads\"` saves to the user's downloads with `suggestedName`" },
    { "ny.uploadFile", "`({ url, filePath, name, headers, formData, timeoutMs, signal })` answers a task like `ny.downloadFile`'s, without pause and resume" },
    { "ny.getStorage", "the app's own key-value store" },
};

constexpr Note PAGE_NOTES[] = {
    { "data", "the page's copy of its logic's data (read-only)" },
    { "rev", "the revision of that copy; it rises with every change" },
    { "ready", "a promise that resolves once the page is connected to its logic" },
    { "session", "after `ready`: `hostMethods`, the host routes the page may call" },
    { "onData", "`(listener)`: `listener(data, ops)` after every change; returns its remover" },
    { "call", "`(method, params, { onEvent, signal })`: calls the logic's handler (or a `host.` route) and resolves with its answer" },
    { "notify", "`(method, params)`: calls a handler without waiting for an answer" },
    { "channel", "`(topic, params)` resolves with a channel: `send`, `on(\"data\" | \"close\")`, `close`" },
    { "handle", "`(method, fn)`: answers calls the host makes into the page" },
};

constexpr std::string_view HEAD = R"(# API reference

This file is generated from the code's own tables (`ny-api-reference` in the build; run
`cmake --build build --target api-reference` after changing them) and a test checks that it
matches them. [writing-a-mini-app.md](writing-a-mini-app.md) and [page-api.md](page-api.md)
explain how the pieces fit.

## How members answer

| answers | what a call gives |
|---|---|
| value | the value, at once; a failure throws |
| promise | a promise of the value; a failure rejects it |
| subscription | takes a callback and returns the function that removes it |
| task | an object with `result` (a promise), `progress` (an async iterable of events) and its control methods |

A failure is an `Error` whose `code` is one of `E_INVALID_ARG`, `E_NOT_FOUND`, `E_ABORT`,
`E_PERMISSION_DENIED`, `E_INVALID_STATE`, `E_TIMEOUT`, `E_NETWORK`, `E_NOT_SUPPORTED` or
`E_INTERNAL`. The host's errors carry `err.data.bizCode` (a number: 1002 invalid parameter, 3000
permission denied, 4000 service unavailable, 6000 not supported, ...) and the reason in
`err.data.detail`, while `err.message` stays short ("Permission denied"); read
`err.data?.detail ?? err.message`. A member the host has no service for fails with
`E_NOT_SUPPORTED` and "Feature not supported".

"Control app" members answer only the Control app (the configuration's `homeAppId`, or the
folder of a `VELMORA_NYAPP_PATH` run); every other app gets them too, and is refused with
`E_PERMISSION_DENIED`. "app session" members answer the logic of any app. "Control app only"
members are installed in the Control app's logic alone, and "the agent app" members in the logic
of the app the agent grant names.
)";

std::string answer_text(NyMemberFact::Answer answer)
{
    switch (answer) {
    case NyMemberFact::Answer::Value: return "value";
    case NyMemberFact::Answer::Promise: return "promise";
    case NyMemberFact::Answer::Subscription: return "subscription";
    case NyMemberFact::Answer::Task: return "task";
    }
    return "value";
}

std::string audience(NyMemberFact const& member)
{
    if (!member.route)
        return "every app";
    using velmora::nyapp::HostRoutePolicy;
    switch (velmora::logic::authorization::policy(*member.route)) {
    case HostRoutePolicy::ControlAppOnly: return "Control app";
    case HostRoutePolicy::AppSessionOnly: return "app session";
    default: return std::string(velmora::nyapp::as_str(velmora::logic::authorization::policy(*member.route)));
    }
}

std::string feature_needs(velmora::logic::capability::FeatureEntry const& entry)
{
    using velmora::logic::capability::Predicate;
    std::string needs;
    switch (entry.predicate) {
    case Predicate::Always: needs = "always"; break;
    case Predicate::Terminal: needs = "the terminal runtime (not in this build)"; break;
    case Predicate::Autostart: needs = "`capabilities.autostart` and a desktop with autostart"; break;
    case Predicate::Notifications: needs = "`capabilities.notifications`"; break;
    case Predicate::Banner: needs = "always"; break;
    case Predicate::Browser: needs = "`capabilities.browser` and the built-in browser"; break;
    case Predicate::Proxy: needs = "`capabilities.proxy` with the browser, in a build with a proxy"; break;
    case Predicate::SelfUpdate: needs = "an application that may update itself"; break;
    case Predicate::AppUse: needs = "`capabilities.appUse` or `capabilities.computerUse`"; break;
    case Predicate::ComputerUse: needs = "`capabilities.computerUse`"; break;
    case Predicate::BrowserUse: needs = "the browser and `capabilities.browserUse`"; break;
    case Predicate::MediaCapture: needs = "`capabilities.mediaCapture`"; break;
    case Predicate::Window: needs = "a desktop host (not a phone or tablet)"; break;
    case Predicate::FullChrome: needs = "always"; break;
    }
    std::string required;
    for (auto const& name : entry.required)
        required += (required.empty() ? "`" : ", `") + name + "`";
    if (required.empty())
        return needs;
    return needs == "always" ? "whenever " + required + " is offered" : needs + ", when " + required + " is offered";
}

// The members of the object `window.nyPage` is frozen from, as the page runtime writes them: one
// a line at the literal's first indentation, `name:` or `get name()`.
std::vector<std::string> page_members(std::string const& runtime)
{
    std::vector<std::string> members;
    auto const start = runtime.find("window.nyPage = Object.freeze({");
    if (start == std::string::npos)
        return members;
    std::istringstream lines(runtime.substr(start));
    std::string line;
    std::getline(lines, line);
    std::size_t indent = std::string::npos;
    while (std::getline(lines, line)) {
        auto const first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        if (line.compare(first, 3, "});") == 0)
            break;
        if (indent == std::string::npos)
            indent = first;
        if (first != indent)
            continue;
        auto name = std::string_view(line).substr(first);
        if (name.starts_with("get "))
            name.remove_prefix(4);
        // A member's line starts with its name; the others at this depth close a function.
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name.front())) || name.front() == '_' || name.front() == '$'))
            continue;
        auto const end = name.find_first_of(":( ");
        members.emplace_back(name.substr(0, end));
    }
    return members;
}

std::string escape_cell(std::string_view text)
{
    std::string out;
    for (char c : text)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

struct Rendered {
    std::string text;
    std::vector<std::string> faults;
};

Rendered render(std::string const& runtime)
{
    Rendered out;
    std::ostringstream md;
    md << HEAD;

    std::map<std::string_view, std::string_view> notes;
    for (auto const& note : MEMBER_NOTES)
        notes.emplace(note.path, note.text);
    std::set<std::string_view> tabled;

    md << "\n## Features `ny.supports` takes\n\n";
    md << "`ny.supports(name)` answers whether this host offers the feature to the calling app. A "
          "member that needs no feature is installed for every app.\n\n";
    md << "| name | offered when |\n|---|---|\n";
    auto const& catalogue = velmora::logic::capability::registry();
    if (!catalogue)
        out.faults.push_back("the feature catalogue does not load: " + catalogue.error());
    else
        for (auto const& entry : *catalogue)
            md << "| `" << entry.key << "` | " << feature_needs(entry) << " |\n";

    md << "\n## `ny`\n\n`ny.supports(name)` is the first member; `ny.env.USER_DATA_PATH` and "
          "`ny.env.USER_CACHE_PATH` are `\"ny://userdata\"` and `\"ny://usercache\"`, `ny.host.env` is "
          "`\"dev\"` or `\"prod\"`.\n";
    // One section per object, in the order the objects are first installed.
    std::vector<std::pair<std::string, std::string>> sections;
    auto const add_row = [&](std::string_view member_path, unsigned length, NyMemberFact::Answer answer, std::string_view who,
                             std::string_view note) {
        auto const path = std::string(member_path);
        auto const owner = path.substr(0, path.rfind('.'));
        auto section = std::ranges::find(sections, owner, &std::pair<std::string, std::string>::first);
        if (section == sections.end())
            section = sections.insert(sections.end(), { owner, std::string() });
        section->second += "| `" + path.substr(path.rfind('.') + 1) + "` | " + std::to_string(length) + " | "
            + answer_text(answer) + " | " + std::string(who) + " | " + escape_cell(note) + " |\n";
    };
    for (auto const& member : velmora::logic::ny_member_table()) {
        tabled.insert(member.path);
        auto const note = notes.find(member.path);
        add_row(member.path, member.length, member.answer, audience(member), note == notes.end() ? std::string_view() : note->second);
    }
    for (auto const& table : EXTENSION_TABLES)
        for (auto const& member : table) {
            if (member.note.empty())
                out.faults.push_back("an extension's member has no note: " + std::string(member.path));
            add_row(member.path, member.length, member.answer, member.audience, member.note);
        }
    for (auto const& [owner, rows] : sections)
        md << "\n### `" << owner << "`\n\n| member | parameters | answers | who may call | notes |\n|---|---|---|---|---|\n" << rows;
    for (auto const& note : MEMBER_NOTES)
        if (!tabled.contains(note.path))
            out.faults.push_back("a note names a member the table does not have: " + std::string(note.path));

    md << "\n## `nyPage`\n\nThe page runtime (`ny://assets/bridge-runtime.js`) gives every page document one "
          "frozen global, `nyPage`.\n\n| member | what it is |\n|---|---|\n";
    auto const members = page_members(runtime);
    if (members.empty())
        out.faults.push_back("the page runtime defines no nyPage members");
    std::map<std::string_view, std::string_view> page_notes;
    for (auto const& note : PAGE_NOTES)
        page_notes.emplace(note.path, note.text);
    for (auto const& name : members) {
        auto const note = page_notes.find(name);
        md << "| `nyPage." << name << "` | " << (note == page_notes.end() ? std::string() : escape_cell(note->second)) << " |\n";
    }
    for (auto const& note : PAGE_NOTES)
        if (std::ranges::find(members, note.path) == members.end())
            out.faults.push_back("a note names a nyPage member the page runtime does not have: " + std::string(note.path));
    out.text = md.str();
    return out;
}

std::string read_file(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

}

int main(int argc, char** argv)
{
    bool const check = argc == 4 && std::string_view(argv[2]) == "--check";
    if (argc != 3 && !check) {
        std::fprintf(stderr, "usage: ny-api-reference <bridge-runtime.js> <out.md> | --check <file.md>\n");
        return 2;
    }
    auto const rendered = render(read_file(argv[1]));
    for (auto const& fault : rendered.faults)
        std::fprintf(stderr, "ny-api-reference: %s\n", fault.c_str());
    if (!rendered.faults.empty())
        return 1;
    if (check) {
        if (read_file(argv[3]) == rendered.text)
            return 0;
        std::fprintf(stderr, "ny-api-reference: %s does not match the tables; run `cmake --build build --target api-reference`\n",
            argv[3]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << rendered.text;
    return out ? 0 : 1;
}
