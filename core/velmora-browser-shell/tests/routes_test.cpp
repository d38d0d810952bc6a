/*
 * Calls the browser shell's routes by name as the browser would, and compares answers, error texts
 * and streamed items with the stores behind them. The helpers call, answer and failure find a
 * handler, hand it JSON text and unpack what it completes with; watches are read from their
 * stream, and WatchedView rebuilds the bookmarks view from one. The tests run in one process with
 * one registered platform and one data directory, so they clear or remove the history, bookmarks
 * and downloads they depend on before they assert. Tests that reach into shared state directly
 * hold that state's lock for the access and let go of it before calling a route. A test that needs
 * pins installs a shell for its own duration, since others expect that none is running.
 */
#include <velmora/browser_shell/routes.h>

#include "route_support.h"
#include "routes.h"
#include "shell_error.h"

#include <velmora/browser/hooks.h>
#include <velmora/browser/tabs.h>
#include <velmora/transfer/browser_downloads.h>
#include <velmora/browser_shell/bookmarks.h>
#include <velmora/browser_shell/history.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/page_definition.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/platform/platform.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/runtime.h>
#include <velmora/surface/display_language.h>
#include <velmora/testing/bounded_child.h>
#include <velmora/testing/set_asides_heard.h>
#include <velmora/testing/nyapp_app_bed.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/browser/downloads.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <velmora/settings/settings.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

namespace velmora::browser_shell {
namespace {

using nyapp::NyAppError;

// One platform for the whole executable, as the process has one.
std::filesystem::path const& platform_dir()
{
    // Both statics are set up once, on the first call, and in this order: the folder has to exist
    // before the platform is created with its path.
    static testing::TempDir dir("browser-shell-routes");
    static bool registered = [] {
        auto platform = platform::Platform::create({ .data_dir = dir.path().string(), .cache_dir = (dir / "cache").string(), .market_name = "test" });
        return nyapp::register_platform(platform);
    }();
    // Checked on every call and not just the first, so a failed registration is reported in each
    // test that asks for the folder.
    EXPECT_TRUE(registered);
    return dir.path();
}

// The context of a call from the browser itself, with neither a page instance nor an app. The
// reveal test builds its own context because it needs an app as the owner of the request.
nyapp::HostInvocationContext browser_context()
{
    return { .caller = nyapp::BrowserCaller {}, .page_instance_id = std::nullopt, .app = nullptr };
}

// Looks a route up by its full name, put together from namespace, dot and method: "history" and
// "list" make "history.list". The shared pointer is copied out, so the handler stays alive after
// the loop over the entries ends.
std::shared_ptr<nyapp::HostHandler> handler(std::string_view name)
{
    for (auto& entry : route_entries())
        if (entry.ns + "." + entry.method == name)
            return entry.handler;
    ADD_FAILURE() << "no route " << name;
    return nullptr;
}

nyapp::HostCallResult call(std::string_view name, std::optional<std::string> input)
{
    // Called for its effect: the platform must be registered before a handler looks for its data
    // directory.
    platform_dir();
    auto [trigger, signal] = nyapp::make_cancel_signal();
    std::optional<nyapp::HostCallResult> result;
    // The call returns a function that takes the completion callback. That callback writes into a
    // local variable and nothing here waits for it, so the route has to complete before the inner
    // call returns; otherwise the expectation below reports it by name.
    handler(name)->call(browser_context(), std::move(input), std::move(signal))([&](nyapp::HostCallResult r) { result = std::move(r); });
    EXPECT_TRUE(result) << name << " did not complete";
    return result ? std::move(*result) : std::unexpected(NyAppError::runtime("no answer"));
}

// Expects success and a JSON output. A failed call yields null, which is also what routes such as
// "history.remove" answer when they succeed; the expectation inside is what tells the two apart
// for a test that compares with null.
json::Value answer(std::string_view name, std::optional<std::string> input)
{
    auto result = call(name, std::move(input));
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error().to_string());
    if (!result)
        return nullptr;
    return json::Value::parse(std::get<nyapp::HostOutput::Json>(result->value).text);
}

// Expects a refusal and gives its text. An unexpected success gives "<succeeded>", so the
// comparison in the calling test fails with a readable value instead of reading an error that is
// not there.
std::string failure(std::string_view name, std::optional<std::string> input)
{
    auto result = call(name, std::move(input));
    EXPECT_FALSE(result) << name;
    return result ? "<succeeded>" : result.error().text();
}

TEST(BrowserShellRoutes, TheTableHoldsFortyFourRoutesWithTheirAudiencesAndKinds)
{
    auto const& table = route_table();
    ASSERT_EQ(table.size(), 44u);
    std::set<std::string_view> names;
    for (auto const& row : table) {
        // A set's insert reports false for an element it already holds, so this line finds a name
        // listed twice.
        EXPECT_TRUE(names.insert(row.full_name).second) << row.full_name;
        // The audience follows from the name: routes under "shell." are open to control apps as
        // well, the others to the browser alone. A new route under either prefix has to keep to
        // that, and only a name ending in ".watch" may be a stream.
        EXPECT_EQ(row.policy, row.full_name.starts_with("shell.") ? nyapp::HostRoutePolicy::ControlAppOrBrowserOnly
                                                                    : nyapp::HostRoutePolicy::BrowserControlOnly)
            << row.full_name;
        EXPECT_EQ(row.stream, row.full_name.ends_with(".watch")) << row.full_name;
    }
    // Every route is built, in the table's order, with its audience and kind.
    EXPECT_EQ(route_entries().size(), table.size());
    nyapp::HostRouteRegistry registry;
    std::size_t at = 0;
    for (auto& entry : route_entries()) {
        auto name = entry.ns + "." + entry.method;
        // The position only moves forward. An entry that is out of order, or absent from the
        // table, runs the position to the end and fails the assertion below, while an entry in
        // order stops at its own row.
        while (at < table.size() && table[at].full_name != name)
            ++at;
        ASSERT_LT(at, table.size()) << name << " is out of order or not in the table";
        EXPECT_EQ(entry.policy, table[at].policy) << name;
        EXPECT_EQ(entry.stream, table[at].stream) << name;
        // Moves the entry away, so the comparisons with the table have to come before it.
        ASSERT_TRUE(registry.try_register(std::move(entry)));
    }
    nyapp::AuthenticatedCaller control = nyapp::AppCaller { .app_id = "app.control", .session_id = 1,
        .session_class = nyapp::NyAppSessionClass::ControlApp };
    nyapp::AuthenticatedCaller browser = nyapp::BrowserCaller {};
    // The same two callers are asked about both audiences: the control app gets the shell route
    // and is refused the history one, which the browser gets.
    EXPECT_TRUE(registry.get_host_for_caller("shell.pins", control));
    EXPECT_FALSE(registry.get_host_for_caller("history.list", control));
    EXPECT_TRUE(registry.get_host_for_caller("history.list", browser));
    EXPECT_TRUE(registry.get_host_for_caller("bookmarks.watch", browser));
}

// The export looked for a free name, then opened it with truncation: a file the person made
// between the two was replaced, and a link of that name (one that led nowhere passed the look)
// was written through. It is placed as a download's end is: never over an entry of the
// person's.
TEST(BrowserShellRoutes, TheBookmarksExportIsSavedBesideWhatHasItsName)
{
    // The export goes to the Downloads folder under HOME, so HOME is pointed at a temporary folder
    // for the length of the test.
    testing::TempDir home("bookmarks-export-home");
    char const* const kept_home = std::getenv("HOME");
    // The value is copied before setenv runs, since the pointer from getenv need not stay valid
    // after the environment changes. The pointer itself is used later only to tell an unset
    // variable from an empty one.
    std::string const before = kept_home ? kept_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    auto const downloads = home.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    // The link leads to a file that does not exist. A check that follows links would call the name
    // free although the folder has an entry there, so this is the case where a plain existence
    // test is not enough.
    std::filesystem::create_symlink(home.path() / "through-the-link.html", downloads / "bookmarks.html");
    auto first = answer("bookmarks.exportHtml", std::nullopt);
    EXPECT_EQ(first["fileName"], "bookmarks (1).html");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "through-the-link.html")) << "the export went through the link";
    EXPECT_TRUE(std::filesystem::is_symlink(downloads / "bookmarks.html"));
    // A file the person has under the next free name stays theirs too.
    std::ofstream(downloads / "bookmarks (2).html") << "the person's own";
    auto second = answer("bookmarks.exportHtml", std::nullopt);
    // The numbers add up from what is in the folder: the link holds the bare name, the first
    // export took (1) and the person's file holds (2), so (3) is the next free name.
    EXPECT_EQ(second["fileName"], "bookmarks (3).html");
    std::ifstream mine(downloads / "bookmarks (2).html");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "the person's own");
    std::ifstream saved(downloads / "bookmarks (3).html");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(saved), {}).find("<!DOCTYPE NETSCAPE-Bookmark-file-1>"), std::string::npos);
    // The export must not leave its temporary ".part" file behind, whichever name it ended up
    // with.
    for (auto const& entry : std::filesystem::directory_iterator(downloads))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    if (kept_home)
        ::setenv("HOME", before.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(BrowserShellRoutes, RegistrationRunsOnce)
{
    // Called twice on purpose: the second call must be harmless, and the policies looked up
    // afterwards are still the table's.
    register_route_inventory();
    register_route_inventory();
    EXPECT_EQ(nyapp::route_policy("history.list"), nyapp::HostRoutePolicy::BrowserControlOnly);
    EXPECT_EQ(nyapp::route_policy("shell.reorderPins"), nyapp::HostRoutePolicy::ControlAppOrBrowserOnly);
}

TEST(BrowserShellRoutes, InputsAreDecodedIntoTheirRecordsOrRefusedWithTheFixedTexts)
{
    // No value for the input means the caller sent none, which is a different case from an empty
    // object. The text is compared whole, so a changed word in an error message fails here.
    struct Case {
        std::string_view route;
        std::optional<std::string> input;
        std::string_view text;
    };
    // Decoding comes before the lookup: setPinned without "pinned" reports the missing field, and
    // with it the unknown id. Unknown fields are ignored, as "other" shows. Whether a list may
    // stand for the record depends on the route: history.remove reads ["h-none"] as its id and
    // gets as far as the store, while bookmarks.remove and bookmarks.add refuse a sequence.
    // Numbers are held to their type too, so -1 and 1.5 are each refused with a text of their own.
    for (auto const& [route, input, text] : std::initializer_list<Case> {
             { "history.remove", std::nullopt, "Missing input" },
             { "history.remove", "{", "Invalid input JSON: EOF while parsing an object at line 1 column 1" },
             { "history.remove", R"({"id": 5})", "Invalid input JSON: invalid type: integer `5`, expected a string" },
             { "history.remove", "{}", "Invalid input JSON: missing field `id`" },
             { "history.remove", "7", "Invalid input JSON: invalid type: integer `7`, expected struct IdInput" },
             { "history.remove", R"(["h-none"])", "history entry not found: h-none" },
             { "history.remove", R"({"id": "h-none", "other": 1})", "history entry not found: h-none" },
             { "history.clear", std::nullopt, "Missing input" },
             { "history.clear", R"({"sinceMs": -1})", "Invalid input JSON: invalid value: integer `-1`, expected u64" },
             { "history.clear", R"({"sinceMs": 1.5})", "Invalid input JSON: invalid type: floating point `1.5`, expected u64" },
             { "bookmarks.add", std::nullopt, "Missing input" },
             { "bookmarks.add", R"({"url": "ftp://x.test"})", "bookmark url must be an http or https URL with a host" },
             { "bookmarks.setPinned", R"({"id": "b-none"})", "Invalid input JSON: missing field `pinned`" },
             { "bookmarks.setPinned", R"({"id": "b-none", "pinned": true})", "bookmark not found: b-none" },
             { "bookmarks.renameGroup", "true", "Invalid input JSON: invalid type: boolean `true`, expected struct GroupRenameInput" },
             { "bookmarks.createGroup", R"({"name": "  "})", "group name must not be empty" },
             { "bookmarks.remove", R"(["b-none"])", "Invalid input JSON: invalid type: sequence, expected struct IdInput" },
             { "bookmarks.add", R"(["https://a.test", "A", null])",
                 "Invalid input JSON: invalid type: sequence, expected struct UrlInput" },
             { "shell.reorderPins", "{}", "Invalid input JSON: missing field `items`" },
             { "tabs.reopen", std::nullopt, "Missing input" },
             { "tabs.reopen", R"({"id": 3})", "Invalid input JSON: invalid type: integer `3`, expected a string" },
         }) {
        EXPECT_EQ(failure(route, input), text) << route << " " << input.value_or("<none>");
    }
    // Routes without an input record take anything.
    EXPECT_TRUE(answer("history.list", "not json").contains("entries"));
    EXPECT_TRUE(answer("bookmarks.list", std::nullopt).contains("pinnedIds"));
}

TEST(BrowserShellRoutes, HistoryRoutesListRemoveAndClearTheFrameworkHistory)
{
    auto const& dir = platform_dir();
    // No lower bound clears the whole history, which earlier tests in the same process may have
    // filled.
    ASSERT_TRUE(history::clear_since_in(dir, std::nullopt));
    ASSERT_TRUE(history::record_visit_in(dir, "https://one.test", "One", 1000));
    ASSERT_TRUE(history::record_visit_in(dir, "https://two.test", "Two", 20000));
    auto listed = answer("history.list", std::nullopt);
    ASSERT_EQ(listed["entries"].size(), 2u);
    // The list is newest first: the visit at 20000 comes before the one at 1000, so index 1 below
    // is the older visit, "One".
    EXPECT_EQ(listed["entries"][0]["title"], "Two");
    auto id = listed["entries"][1]["id"].get<std::string>();
    EXPECT_EQ(answer("history.remove", json::Value { { "id", id } }.dump()), nullptr);
    // The same id a second time is an error and not a silent success, so a caller can tell that
    // the entry was already gone.
    EXPECT_EQ(failure("history.remove", json::Value { { "id", id } }.dump()), "history entry not found: " + id);
    // The bound keeps what is older than it. It lies far beyond the visit at 20000, so nothing is
    // removed; null means no bound and removes the one visit left after "One" was taken out.
    EXPECT_EQ(answer("history.clear", R"({"sinceMs": 99999999999999999})"), (json::Value { { "removed", 0 } }));
    EXPECT_EQ(answer("history.clear", R"({"sinceMs": null})"), (json::Value { { "removed", 1 } }));
}

TEST(BrowserShellRoutes, TheHistoryWatchStartsWithASnapshotAndFollowsChangesUntilCancelled)
{
    auto const& dir = platform_dir();
    ASSERT_TRUE(history::clear_since_in(dir, std::nullopt));
    auto [trigger, signal] = nyapp::make_cancel_signal();
    std::optional<nyapp::HostCallResult> result;
    // The input is not even JSON, which the watch must accept because it takes no input record.
    handler("history.watch")->call(browser_context(), "ignored", std::move(signal))([&](nyapp::HostCallResult r) { result = std::move(r); });
    ASSERT_TRUE(result && *result);
    // A reference into the result above, which therefore has to stay untouched for as long as the
    // stream is read.
    auto& stream = std::get<nyapp::HostStream>((*result)->value);
    auto next = [&]() -> json::Value {
        // The minute is a bound for a stalled stream, not an expected delay; an item that is ready
        // is returned at once.
        auto item = stream.recv_for(std::chrono::seconds(60));
        EXPECT_EQ(item.status, base::RecvStatus::Received);
        if (item.status != base::RecvStatus::Received || !*item.value)
            return nullptr;
        return json::Value::parse((*item.value)->json);
    };
    // The snapshot is taken before the visit below is recorded. The two must not be swapped, or
    // the visit would arrive as part of the snapshot and the upsert would not follow.
    EXPECT_EQ(next(), (json::Value { { "kind", "snapshot" }, { "entries", json::Value::array() } }));
    ASSERT_TRUE(history::record_visit_in(dir, "https://watched.test", "Watched", 5));
    auto upsert = next();
    EXPECT_EQ(upsert["kind"], "upsert");
    EXPECT_EQ(upsert["entry"]["url"], "https://watched.test");
    trigger.send({});
    auto ended = stream.recv_for(std::chrono::seconds(60));
    EXPECT_EQ(ended.status, base::RecvStatus::Closed) << "a cancelled watch ends without a final item";
}

// A shell host that takes every pin: the sidebar is not what this looks at.
class PinHost final : public shell::ShellHost {
public:
    std::expected<std::vector<shell::ResolvedShellSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t, std::vector<shell::ShellSidebarAction> const&) override
    {
        return std::vector<shell::ResolvedShellSidebarAction> {};
    }
    std::expected<void, shell::ShellError> apply_sidebar_actions(std::vector<shell::ResolvedShellSidebarAction> const&) override
    {
        return {};
    }
    std::expected<void, shell::ShellError> apply_pins(std::vector<shell::ShellPin> const&) override { return {}; }
    std::expected<void, shell::ShellError> activate(std::string const&, std::uint64_t) override { return {}; }
};

// A shell installed as the active one for the test's pins, and taken away again after it.
struct ActiveShell {
    explicit ActiveShell(std::filesystem::path const& dir)
    {
        // Pins are stored under the given folder, so a test that brings its own temporary folder
        // begins without pins.
        shell::runtime::install_active_shell({ shell::make_shell_manager(shell::ShellStore(dir), {}, {}), std::make_shared<PinHost>() });
    }
    // Empties the process-wide slot under its mutex. Other tests rely on this: they expect "shell
    // runtime is not initialized" from shell.pins and from a toggle that has to unpin.
    ~ActiveShell()
    {
        auto& slot = shell::runtime::active_slot();
        std::lock_guard lock(slot.mutex);
        slot.active.reset();
    }
    // A copy would empty the slot when it is destroyed, while the first object still counts on its
    // shell being active.
    ActiveShell(ActiveShell const&) = delete;
    ActiveShell& operator=(ActiveShell const&) = delete;
};


// A bookmarks watch as the page keeps it: the view whole from the first item, and each change
// applied to it as the page's watcher applies it.
class WatchedView {
public:
    WatchedView()
    {
        auto [trigger, signal] = nyapp::make_cancel_signal();
        // The trigger is kept as a member because the watch has to be cancellable long after the
        // constructor returns.
        m_trigger.emplace(std::move(trigger));
        handler("bookmarks.watch")->call(browser_context(), std::nullopt, std::move(signal))([&](nyapp::HostCallResult r) {
            m_result = std::move(r);
        });
    }
    // Ends the watch unless cancel() did so already, which leaves the trigger empty. A test that
    // stops at a failed assertion therefore still cancels its watch.
    ~WatchedView()
    {
        if (m_trigger)
            m_trigger->send({});
    }
    // True when the route completed and completed with a value. Check it before take, next_item or
    // stream, which read the result without looking.
    bool started() const { return m_result && *m_result; }
    // The next item, raw; null when none came within the bound of a stall.
    json::Value next_item()
    {
        auto item = stream().recv_for(std::chrono::seconds(30));
        EXPECT_EQ(item.status, base::RecvStatus::Received);
        if (item.status != base::RecvStatus::Received || !*item.value)
            return nullptr;
        // The size of the item as it was sent, before parsing, so a test can put a bound on what
        // one change costs.
        m_bytes.push_back((*item.value)->json.size());
        return json::Value::parse((*item.value)->json);
    }
    // Applies the next item; false when none came.
    bool take()
    {
        auto item = next_item();
        if (!item.is_object())
            return false;
        // Copied before the item may be moved into the view below, so items() also keeps the whole
        // views that were sent.
        m_items.push_back(item);
        // An item without a kind is a whole view. It replaces what was kept, which covers the
        // first item as well as a reorder.
        if (item.value("kind", "") != "change") {
            m_view = std::move(item);
            return true;
        }
        std::set<std::string> removed;
        for (auto const& id : item["removed"])
            removed.insert(id.get<std::string>());
        std::map<std::string, json::Value> updated;
        for (auto const& entry : item["updated"])
            updated[entry["id"].get<std::string>()] = entry;
        json::Value entries = json::Value::array();
        // Walks the old entries in their order: removed ones are dropped, updated ones are
        // replaced where they stand, and added ones follow at the end. With A, B, C kept, an item
        // that removes B, updates C and adds D gives A, the new C, D. The order matters, because
        // until_stored compares the arrays element by element.
        for (auto const& entry : m_view["entries"]) {
            auto const id = entry["id"].get<std::string>();
            if (removed.contains(id))
                continue;
            entries.push_back(updated.contains(id) ? updated[id] : entry);
        }
        for (auto const& entry : item["added"])
            entries.push_back(entry);
        m_view["version"] = item["version"];
        m_view["entries"] = std::move(entries);
        // Groups and pins are sent only when they changed. An absent key means that the kept value
        // still holds, not that it is empty.
        if (item.contains("groups"))
            m_view["groups"] = item["groups"];
        if (item.contains("pinnedIds"))
            m_view["pinnedIds"] = item["pinnedIds"];
        return true;
    }
    // Takes items until the view is what the store holds; false when the stream stalled first.
    bool until_stored()
    {
        // The store is read once, before the loop, so it must not change while this runs. If the
        // view already matches, no item is taken and items().back() is still the one from before.
        auto const stored = answer("bookmarks.list", std::nullopt);
        while (m_view != stored)
            if (!take())
                return false;
        return true;
    }
    json::Value const& view() const { return m_view; }
    std::vector<json::Value> const& items() const { return m_items; }
    std::vector<std::size_t> const& bytes() const { return m_bytes; }
    void cancel()
    {
        // To be called once at most: the trigger is gone afterwards, which is also how the
        // destructor knows that there is nothing left to cancel.
        m_trigger->send({});
        m_trigger.reset();
    }
    nyapp::HostStream& stream() { return std::get<nyapp::HostStream>((*m_result)->value); }

private:
    std::optional<nyapp::CancelTrigger> m_trigger;
    std::optional<nyapp::HostCallResult> m_result;
    json::Value m_view;
    std::vector<json::Value> m_items;
    std::vector<std::size_t> m_bytes;
};

// The keys in the order in which the object holds them. The tests compare that order too, so
// moving a field in an answer or a watch item shows up here.
std::vector<std::string> keys_of(json::Value const& object)
{
    std::vector<std::string> names;
    for (auto const& [key, value] : object.items())
        names.push_back(key);
    return names;
}

// The watch sends the whole view first and then only what each change changed: an add of a
// bookmark is that bookmark, never the store again. A burst of changes sends at most one item a
// quarter second (the first at once), the last where the burst ended.
TEST(BrowserShellRoutes, TheBookmarksWatchSendsTheViewOnceAndThenWhatChanged)
{
    auto const& dir = platform_dir();
    ASSERT_TRUE(bookmarks::flush());
    // The bookmarks file is shared by the tests of this process, so it is removed to begin with an
    // empty store.
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
    // A reader that has the first item has the whole view, what "list" answers, of an empty
    // store as of a full one: it never applies a change to a view it was not sent.
    {
        // In a scope of its own, so this watch is cancelled before the first bookmark is added.
        WatchedView empty;
        ASSERT_TRUE(empty.started());
        ASSERT_TRUE(empty.take());
        EXPECT_FALSE(empty.items().front().contains("kind")) << empty.items().front().dump();
        EXPECT_EQ(empty.view(), answer("bookmarks.list", std::nullopt));
    }
    // Long enough that sending this bookmark again cannot be overlooked: the next change must stay
    // under 1000 bytes while this address alone is past 30000. It is still within the 32768 bytes
    // an address may have.
    std::string const long_path(30000, 'p');
    ASSERT_EQ(answer("bookmarks.add", fmt::format(R"({{"url": "https://first.test/{}", "title": "First"}})", long_path))["created"], true);
    WatchedView watch;
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.take());
    EXPECT_EQ(keys_of(watch.view()), (std::vector<std::string> { "version", "groups", "entries", "pinnedIds" }));
    EXPECT_EQ(watch.view(), answer("bookmarks.list", std::nullopt));
    ASSERT_EQ(watch.view()["entries"].size(), 1u);

    ASSERT_EQ(answer("bookmarks.add", R"({"url": "https://second.test/", "title": "Second"})")["created"], true);
    ASSERT_TRUE(watch.until_stored());
    auto const& change = watch.items().back();
    // Neither "groups" nor "pinnedIds" is among the keys, since adding a bookmark changes neither.
    EXPECT_EQ(keys_of(change), (std::vector<std::string> { "kind", "version", "removed", "updated", "added" })) << change.dump();
    ASSERT_EQ(change["added"].size(), 1u) << change.dump();
    EXPECT_EQ(change["added"][0]["title"], "Second");
    EXPECT_LT(watch.bytes().back(), 1000u) << "the long address that did not change went again";

    std::size_t const burst = 40;
    auto const items_before = watch.items().size();
    // Only the adds are timed. The items are counted after the view has caught up, so the last,
    // delayed item is in the count as well.
    auto const began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < burst; ++i)
        ASSERT_EQ(answer("bookmarks.add", fmt::format(R"({{"url": "https://burst{}.test/"}})", i))["created"], true);
    auto const lasted = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(watch.until_stored());
    EXPECT_EQ(watch.view()["entries"].size(), burst + 2);
    auto const items = watch.items().size() - items_before;
    // One item for each full quarter second, plus the one sent at once and the one at the end of
    // the burst. Adds that lasted 600 ms give 600 / 250 = 2 full intervals, so at most 4 items.
    EXPECT_LE(items, static_cast<std::size_t>(lasted / std::chrono::milliseconds(250)) + 2)
        << burst << " adds in " << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() << " ms";
    for (auto i = items_before; i < watch.items().size(); ++i)
        EXPECT_FALSE(watch.items()[i].contains("entries")) << "a burst of adds sent the whole view";

    // A change that changes nothing the view shows sends nothing: the next item is the rename's.
    ASSERT_EQ(answer("bookmarks.add", R"({"url": "https://second.test/"})")["created"], false);
    // Entries stand in the order in which they were added, so index 1 is second.test, behind the
    // first bookmark and before the burst.
    auto const second = watch.view()["entries"][1]["id"];
    ASSERT_TRUE(answer("bookmarks.rename", json::Value { { "id", second }, { "title", "Renamed" } }.dump()).is_object());
    // Takes exactly one item and not until_stored: had the repeated add above sent something, that
    // item would come first and the "updated" list below would not match.
    ASSERT_TRUE(watch.take());
    EXPECT_EQ(watch.items().back()["updated"], (json::Value::array({ answer("bookmarks.getStatus", R"({"url": "https://second.test/"})")["entry"] })));
    EXPECT_EQ(watch.items().back()["removed"], json::Value::array());
    watch.cancel();
    EXPECT_EQ(watch.stream().recv_for(std::chrono::seconds(60)).status, base::RecvStatus::Closed)
        << "a cancelled watch ends without a further item";
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
}

// Whatever changes the store, by whatever way, the view the page keeps from the watch's items is
// what the store holds: renames, moves, groups made, renamed and deleted, removes, an import, a
// reorder (sent whole), the file replaced by someone else, and pins changed many more times
// than the store's change channel keeps while the watch waits on the store.
TEST(BrowserShellRoutes, TheViewKeptFromTheBookmarksWatchIsTheStoreAfterAnyRunOfChanges)
{
    auto const& dir = platform_dir();
    ASSERT_TRUE(bookmarks::flush());
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
    testing::TempDir shell_dir("browser-shell-watch-pins");
    // Pin changes need an active shell. It is declared before the watch, so the watch is cancelled
    // before the shell is taken away.
    ActiveShell const active(shell_dir.path());
    std::vector<std::string> ids;
    // Six bookmarks, with ids[n] belonging to the address bn.test. The steps below take them apart
    // one by one: 1 goes into a group, 2 is renamed, 3 is removed, 4 is pinned, 0 is erased
    // directly and 5 turns up again in the import.
    for (int i = 0; i < 6; ++i)
        ids.push_back(answer("bookmarks.add", fmt::format(R"({{"url": "https://b{}.test/", "title": "B{}"}})", i, i))["entry"]["id"]);
    WatchedView watch;
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.until_stored());

    auto const group = answer("bookmarks.createGroup", R"({"name": "Reading"})")["id"].get<std::string>();
    ASSERT_TRUE(answer("bookmarks.move", json::Value { { "id", ids[1] }, { "groupId", group } }.dump()).is_object());
    ASSERT_TRUE(answer("bookmarks.rename", json::Value { { "id", ids[2] }, { "title", "Two" } }.dump()).is_object());
    ASSERT_TRUE(answer("bookmarks.remove", json::Value { { "id", ids[3] } }.dump()).is_null());
    ASSERT_TRUE(answer("bookmarks.setPinned", json::Value { { "id", ids[4] }, { "pinned", true } }.dump()).is_object());
    ASSERT_TRUE(watch.until_stored());
    EXPECT_EQ(watch.view()["pinnedIds"], json::Value::array({ ids[4] }));

    // A change made beside the routes, as the sidebar's makes it.
    ASSERT_TRUE(bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot& s) -> std::expected<bool, BrowserShellError> {
        // Erases ids[0] in the store itself, with no route involved, so the watch has to follow
        // the store and not the routes' calls.
        std::erase_if(s.entries, [&](auto const& e) { return e.id == ids[0]; });
        return true;
    }));
    testing::TempDir files("browser-shell-watch-import");
    auto const html = files.path() / "import.html";
    // One link is new and one is already stored as ids[5]. Only the new one may be added, which is
    // why it is the last entry afterwards; the heading makes a second group beside "Reading".
    std::ofstream(html) << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>Imported</H3>\n<DL><p>\n"
                           "<DT><A HREF=\"https://imported.test/\" ADD_DATE=\"1\">Imported one</A>\n"
                           "<DT><A HREF=\"https://b5.test/\">Already there</A>\n</DL><p>\n</DL><p>\n";
    ASSERT_TRUE(routes::import_bookmark_file(dir, html.string()));
    ASSERT_TRUE(answer("bookmarks.renameGroup", json::Value { { "id", group }, { "name", "Read later" } }.dump()).is_object());
    ASSERT_TRUE(watch.until_stored());
    EXPECT_EQ(watch.view()["entries"].back()["title"], "Imported one");
    EXPECT_EQ(watch.view()["groups"].size(), 2u);
    ASSERT_TRUE(answer("bookmarks.deleteGroup", json::Value { { "id", group } }.dump()).is_null());
    ASSERT_TRUE(watch.until_stored());
    // Deleting a group also affects the bookmark that was moved into it, and that must still
    // arrive as a change and not as a new view.
    EXPECT_FALSE(watch.items().back().contains("entries")) << "a group deleted sent the whole view";

    // A reorder cannot be told in parts: the view comes whole.
    std::vector<std::string> reversed;
    // Collects the ungrouped bookmarks only and puts each at the front, so the list comes out
    // reversed. The size is asserted next, because a list of one element reversed would not be a
    // reorder at all.
    for (auto const& entry : watch.view()["entries"])
        if (!entry.contains("groupId"))
            reversed.insert(reversed.begin(), entry["id"].get<std::string>());
    ASSERT_GE(reversed.size(), 3u);
    ASSERT_TRUE(answer("bookmarks.reorder", json::Value { { "orderedIds", reversed } }.dump()).is_null());
    ASSERT_TRUE(watch.until_stored());
    EXPECT_TRUE(watch.items().back().contains("entries"));

    // Someone else writes the file: the store reads it again at the next change, and the view
    // follows, also for a bookmark whose id stayed and whose address did not.
    auto file = nlohmann::ordered_json::parse(std::ifstream(bookmarks::bookmarks_path(dir)));
    file["entries"][0]["url"] = "https://elsewhere.test/";
    auto const temp = bookmarks::bookmarks_path(dir).string() + ".other";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is renamed over the bookmarks file. The store can then find the old file or the
    // new one, but no half-written one.
    std::ofstream(temp) << file.dump(2);
    std::filesystem::rename(temp, bookmarks::bookmarks_path(dir));
    ASSERT_EQ(answer("bookmarks.add", R"({"url": "https://after.test/"})")["created"], true);
    ASSERT_TRUE(watch.until_stored());
    EXPECT_EQ(watch.view()["entries"][0]["url"], "https://elsewhere.test/");

    // Pins changed while the watch waits on the store: more saves are told than the channel
    // keeps, and the view still ends with the pins as they are.
    {
        // Holding the store's lock keeps the watch from reading the store while the pins change.
        // The scope has to end before until_stored, which lists the store and waits for the watch.
        auto held = bookmarks::store_lock();
        // The steps repeat every four: pin ids[2], pin ids[5], unpin ids[2], unpin ids[5]. 80 is a
        // multiple of four, so both end unpinned and ids[4], pinned earlier, is the only pin
        // expected below.
        for (int i = 0; i < 80; ++i)
            ASSERT_TRUE(bookmarks::set_bookmark_pinned(ids[i % 2 ? 5 : 2], i % 4 < 2));
    }
    ASSERT_TRUE(watch.until_stored());
    EXPECT_EQ(watch.view()["pinnedIds"], json::Value::array({ ids[4] }));
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
}

TEST(BrowserShellRoutes, AWatchWithNoThreadToRunOnAnswersAnError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's reserved memory leaves no address-space bound to run out of threads under";
#else
    // A thread's stack does not fit what the process may still map; small allocations do.
    auto const outcome = testing::run_anew_with_address_space(4 << 20, [] {
        // Proves the premise first. If a thread can still be started, the test has shown nothing
        // about the failure, so it gives a text that the expectation below does not accept.
        if (base::Thread::spawn({ .name = "probe" }, [] { }))
            return std::string("a thread still starts under the bound");
        bool fed = false;
        // The route is given a factory that makes a feed for each call. The flag is set in the
        // feed's body alone, so "(fed)" in the outcome would mean that the feed ran although its
        // thread could not be started.
        routes::StreamRoute route("probe-watch", [&fed](nyapp::HostInvocationContext const&) {
            return routes::StreamRoute::Feed([&fed](nyapp::StreamContext&, routes::CancelFlag const&) -> std::expected<void, NyAppError> {
                fed = true;
                return {};
            });
        });
        auto [trigger, signal] = nyapp::make_cancel_signal();
        std::optional<nyapp::HostCallResult> result;
        route.call(browser_context(), std::nullopt, std::move(signal))([&](nyapp::HostCallResult r) { result = std::move(r); });
        // The three ways to end are kept apart by their texts: no completion at all, a stream that
        // nothing would feed, and the expected error.
        if (!result)
            return std::string("no answer");
        if (*result)
            return std::string("answered a stream");
        return result->error().to_string() + (fed ? " (fed)" : "");
    });
    EXPECT_NE(outcome.find("probe-watch thread could not be started"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find("(fed)"), std::string::npos) << outcome;
#endif
}

TEST(BrowserShellRoutes, BookmarkRoutesAddToggleAndGroup)
{
    ASSERT_TRUE(bookmarks::flush());
    std::filesystem::remove(bookmarks::bookmarks_path(platform_dir()));
    auto first = answer("bookmarks.add", R"({"url": "https://Page.test/", "title": "Page"})");
    EXPECT_EQ(first["created"], true);
    // The address differs from the stored one in the case of the host, the missing slash and the
    // fragment, and still counts as the same page. The answer is the existing entry, unchanged,
    // with "created" false.
    auto again = answer("bookmarks.add", R"({"url": "https://page.test#x"})");
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["entry"], first["entry"]);
    EXPECT_EQ(answer("bookmarks.getStatus", R"({"url": "HTTPS://PAGE.test"})")["bookmarked"], true);
    EXPECT_EQ(answer("bookmarks.getStatus", R"({"url": "https://other.test"})"), (json::Value { { "bookmarked", false } }));
    // Spaces around the name are cut off before it is stored and compared, so the plain "Reading"
    // below is a duplicate. The comparison minds case, so "reading" makes a second group.
    auto group = answer("bookmarks.createGroup", R"({"name": "  Reading "})");
    EXPECT_EQ(group["name"], "Reading");
    EXPECT_EQ(failure("bookmarks.createGroup", R"({"name": "Reading"})"), "group already exists: Reading");
    EXPECT_TRUE(answer("bookmarks.createGroup", R"({"name": "reading"})").contains("id"));
    auto moved = answer("bookmarks.move", json::Value { { "id", first["entry"]["id"] }, { "groupId", group["id"] } }.dump());
    EXPECT_EQ(moved["groupId"], group["id"]);
    // The list takes no input record, so the "x", which is no JSON, is ignored.
    auto view = answer("bookmarks.list", "x");
    EXPECT_EQ(view["version"], 1);
    EXPECT_EQ(view["entries"].size(), 1u);
    EXPECT_EQ(view["pinnedIds"], json::Value::array()) << "no shell runs here";
    // Without a shell to unpin from, the removal is saved and its unpin reported.
    auto toggled = call("bookmarks.toggle", R"({"url": "https://page.test"})");
    ASSERT_FALSE(toggled);
    EXPECT_EQ(toggled.error().text(), "shell runtime is not initialized");
    EXPECT_EQ(answer("bookmarks.getStatus", R"({"url": "https://page.test"})")["bookmarked"], false);
    EXPECT_EQ(answer("bookmarks.toggle", R"({"url": "https://page.test"})")["bookmarked"], true);
}

// Pinning one bookmark past the sidebar's limit is refused with the shell's host error, its
// code and the limit as detail, which the page shows as the full sidebar.
TEST(BrowserShellRoutes, PinningPastTheSidebarsLimitAnswersTheShellsHostError)
{
    ASSERT_TRUE(bookmarks::flush());
    std::filesystem::remove(bookmarks::bookmarks_path(platform_dir()));
    testing::TempDir shell_dir("browser-shell-pins");
    ActiveShell const active(shell_dir.path());
    // Adds a new bookmark and pins it. The result is handed back unopened, so the same lambda
    // serves the pins that must succeed and the one that must be refused.
    auto pin = [](std::size_t n) {
        auto added = answer("bookmarks.add", fmt::format(R"({{"url": "https://pin{}.test/"}})", n));
        return call("bookmarks.setPinned", json::Value { { "id", added["entry"]["id"] }, { "pinned", true } }.dump());
    };
    // Pins 0 to PIN_LIMIT - 1 fill the sidebar exactly; the pin after the loop is the first one
    // too many.
    for (std::size_t n = 0; n < shell::PIN_LIMIT; ++n)
        ASSERT_TRUE(pin(n)) << n;
    auto refused = pin(shell::PIN_LIMIT);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NyAppError::Kind::ScriptRuntimeHost);
    EXPECT_EQ(refused.error().code(), "SHELL_PIN_LIMIT");
    EXPECT_EQ(refused.error().text(), fmt::format("the sidebar holds {} Pins", shell::PIN_LIMIT));
    ASSERT_TRUE(refused.error().data());
    EXPECT_EQ(*refused.error().data(), (json::Value { { "max", shell::PIN_LIMIT } }));
}

// A bookmarks file another program wrote in Latin-1 no longer locks the person out: the page
// gets every bookmark (U+FFFD for the bytes that are not UTF-8), and the copy kept of the file
// as it was is told of once, by the one road every store tells of its copies (the desktop's
// banner), never by the page's answers as well; adding works; texts past their bound are refused.
TEST(BrowserShellRoutes, ABookmarksFileThatIsNotUtf8IsReadAndItsCopyIsToldOnce)
{
    auto const& dir = platform_dir();
    ASSERT_TRUE(bookmarks::flush());
    // Set up before the damaged file is put in place, so it is already listening when the first
    // read sets a copy aside.
    velmora::testing::SetAsidesHeard heard;
    auto const file = bookmarks::bookmarks_path(dir);
    std::filesystem::create_directories(file.parent_path());
    // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a sequence whose following
    // bytes are missing here. The quote after it is escaped, and that backslash also ends the hex
    // escape in the literal.
    std::string const latin1 = "{\"version\": 1, \"entries\": [{\"id\": \"b1\", \"url\": \"https://cafe.test\", \"title\": \"Caf\xe9\"}]}";
    // Written under another name and then renamed, so the store meets the whole file at once. The
    // temporary stream is closed at the end of this statement, before the rename.
    std::ofstream(file.string() + ".next", std::ios::binary) << latin1;
    std::filesystem::rename(file.string() + ".next", file);
    auto listed = answer("bookmarks.list", std::nullopt);
    ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["entries"][0]["title"], "Caf\uFFFD");
    EXPECT_FALSE(listed.contains("notice")) << listed.dump();
    auto const told = heard.take(velmora::base::DamagedStore::Bookmarks);
    ASSERT_EQ(told.size(), 1u);
    // What was told is the copy's file name alone; the copy lies in the same folder as the
    // bookmarks file.
    auto const copy = file.parent_path() / told[0];
    std::ifstream in(copy, std::ios::binary);
    // Compared byte for byte: the copy must still have the E9 that the answer replaced.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), latin1);
    EXPECT_FALSE(answer("bookmarks.list", std::nullopt).contains("notice"));
    // take hands over what was heard since the last time, so an empty list means that the second
    // listing made no further copy.
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::Bookmarks), std::vector<std::string> {}) << "told once";
    EXPECT_EQ(answer("bookmarks.add", R"({"url": "https://after.test", "title": "After"})")["created"], true);
    EXPECT_EQ(answer("bookmarks.list", std::nullopt)["entries"].size(), 2u);
    EXPECT_EQ(failure("bookmarks.add", json::Value { { "url", "https://long.test" }, { "title", std::string(5000, 't') } }.dump()),
        "bookmark title is too long: 5000 bytes, at most 4096");
    EXPECT_EQ(failure("bookmarks.add", json::Value { { "url", "https://long.test/" + std::string(40000, 'u') } }.dump()),
        "bookmark url is too long: 40018 bytes, at most 32768");
    std::filesystem::remove(copy);
}

// A history database replaced by bytes that are no database: the next visit is recorded in a
// fresh one, the damaged file is kept, and it is told of once (by the desktop's banner, not the
// History page's answers as well).
TEST(BrowserShellRoutes, ADamagedHistoryDatabaseIsSetAsideAndRecordingGoesOn)
{
    auto const& dir = platform_dir();
    // Makes sure that a database exists before it is replaced. This visit is lost with the damaged
    // file, which is why one entry is expected later and not two.
    ASSERT_TRUE(history::record_visit_in(dir, "https://before.test", "Before", 1000));
    velmora::testing::SetAsidesHeard heard;
    auto const file = history::database_path(dir);
    std::string noise(8192, '\0');
    // Computed and not drawn at random, so the bytes are the same in every run and the copy can be
    // compared with them below.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
        std::ofstream(file.string() + ".next", std::ios::binary) << noise;
    }
    // The side files belong to the old database. They are removed before the replacement takes its
    // place, so nothing of the old contents is left beside it.
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    std::filesystem::rename(file.string() + ".next", file);
    // The damage is found while a visit is being recorded, and that same call has to succeed: the
    // caller does not have to try again.
    auto recorded = history::record_visit_in(dir, "https://after.test", "After", 2000);
    ASSERT_TRUE(recorded) << recorded.error().to_string();
    auto listed = answer("history.list", std::nullopt);
    ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["entries"][0]["url"], "https://after.test");
    EXPECT_FALSE(listed.contains("notice")) << listed.dump();
    auto const told = heard.take(velmora::base::DamagedStore::History);
    ASSERT_EQ(told.size(), 1u);
    auto const copy = file.parent_path() / told[0];
    std::ifstream in(copy, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), noise);
    EXPECT_FALSE(answer("history.list", std::nullopt).contains("notice"));
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::History), std::vector<std::string> {}) << "told once";
    // The data directory serves the later tests too, so the copy and its side file are cleaned up.
    std::filesystem::remove(copy);
    std::filesystem::remove(copy.string() + "-wal");
}

TEST(BrowserShellRoutes, AnImportedFileIsCheckedBeforeItIsRead)
{
    testing::TempDir files;
    auto const& dir = platform_dir();
    ASSERT_TRUE(bookmarks::flush());
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
    // Valid HTML with a link, but without the doctype that marks a bookmark file; the link alone
    // must not be enough.
    files.write("plain.html", "<html><body><a href=\"https://x.test\">x</a></body></html>");
    EXPECT_EQ(routes::import_bookmark_file(dir, (files / "plain.html").string()).error().text(),
        "select a Netscape-format bookmark HTML file");
    {
        std::ofstream big(files / "big.html", std::ios::binary);
        big << "<!DOCTYPE NETSCAPE-Bookmark-file-1>";
        // Seeking to 16 * 1024 * 1024 and writing one byte gives a file of 16777217 bytes, one
        // past the limit, without writing the part between. The right doctype stands at the start,
        // so the size is the only reason left to refuse it. The scope closes the stream, which
        // puts the full size on disk before the import looks.
        big.seekp(16 * 1024 * 1024);
        big << 'x';
    }
    EXPECT_EQ(routes::import_bookmark_file(dir, (files / "big.html").string()).error().text(),
        "bookmark file exceeds the 16 MB limit");
    files.write("ok.html", "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><H3>Imported</H3><DL>"
                           "<DT><A HREF=\"https://imported.test\" ADD_DATE=\"7\">I</A><DT><A HREF=\"javascript:x\">J</A></DL></DL>");
    auto counts = routes::import_bookmark_file(dir, (files / "ok.html").string());
    ASSERT_TRUE(counts);
    // The http link is imported, the javascript link is skipped and the heading makes the one
    // group.
    EXPECT_EQ(*counts, (json::Value { { "imported", 1 }, { "skipped", 1 }, { "groupsCreated", 1 } }));
}

// Two imports of the largest file an import takes would make a bookmarks file past the bound its
// reading applies: the second is refused whole and says how many of its bookmarks still fit,
// where it was answered as saved and the next start set every bookmark aside.
TEST(BrowserShellRoutes, AnImportTheBookmarksFileCannotHoldIsRefusedAndSaysHowManyFit)
{
    testing::TempDir files;
    auto const& dir = platform_dir();
    ASSERT_TRUE(bookmarks::flush());
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
    // Writes an import of 50000 links. The letter goes into the host as well as the path, so the
    // two files have no address in common and the second import cannot shrink by duplicates. A
    // line has at most 281 bytes, which makes about 14 million bytes: under the 16 MB an import
    // may have, so the refusal must come from the bookmarks file and not from the input.
    auto const write_import = [&](char batch) {
        std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>";
        std::string const long_path(240, batch);
        for (int i = 0; i < 50000; ++i)
            html += fmt::format("<DT><A HREF=\"https://{}{}.test/{}\">B</A>\n", batch, i, long_path);
        html += "</DL>";
        auto const name = fmt::format("{}.html", batch);
        files.write(name, html);
        return (files / name).string();
    };
    auto first = routes::import_bookmark_file(dir, write_import('a'));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ((*first)["imported"], 50000);
    // Reading the store back shows that the first import alone stays within the bound that applies
    // to reading.
    auto const saved = bookmarks::load(dir);
    ASSERT_TRUE(saved);
    auto second = routes::import_bookmark_file(dir, write_import('b'));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), NyAppError::Kind::InvalidParameter);
    auto const said = second.error().text();
    auto const fits = said.find(" of its 50000 new bookmarks fit");
    ASSERT_NE(fits, std::string::npos) << said;
    // Cuts out the word before " of its". In a text such as "only 120 of its", the match begins at
    // 8 and the space before the number is at 4, so 8 - 4 - 1 = 3 characters are taken from
    // position 5: "120".
    auto const number = said.substr(said.rfind(' ', fits - 1) + 1, fits - said.rfind(' ', fits - 1) - 1);
    auto const fit = std::stoul(number);
    // Strictly between the two ends: 0 would mean that the first import had already filled the
    // file, and 50000 that there was no reason to refuse.
    EXPECT_GT(fit, 0u);
    EXPECT_LT(fit, 50000u);
    auto const after = bookmarks::load(dir);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->entries.size(), 50000u) << "nothing of the refused import is kept";
    EXPECT_LE(std::filesystem::file_size(bookmarks::bookmarks_path(dir)), bookmarks::MAX_FILE_BYTES);
    std::filesystem::remove(bookmarks::bookmarks_path(dir));
}

TEST(BrowserShellRoutes, TheImportDialogSpeaksChineseForEveryChineseDisplayLanguage)
{
    auto service = surface::display_language_service();
    for (auto const& [locale, chinese] : std::initializer_list<std::pair<std::string_view, bool>> {
             { "zh", true }, { "zh-Hans", true }, { "zh-CN", true }, { "zh-TW", true }, { "zh-Hant", true },
             { "en-US", false }, { "ja", false } }) {
        service->set_system_locale(locale);
        // Confirms that the service took the locale over before the dialog's choice is judged by
        // it. Only the first two letters are compared, as the service may settle on another form
        // of the same language.
        EXPECT_EQ(surface::display_language().substr(0, 2), locale.substr(0, 2)) << locale;
        EXPECT_EQ(routes::prefers_chinese(), chinese) << locale;
    }
    // The service is shared by the process. Without this line later tests would run in the last
    // locale tried, "ja".
    service->set_system_locale("en-US");
}

TEST(BrowserShellRoutes, ShellRefusalsBecomeRouteErrors)
{
    // Three kinds of shell error have three ways out: the pin limit keeps its code and data, an
    // invalid state becomes an invalid parameter with a prefixed text, and the rest is a plain
    // runtime error.
    auto limit = from_shell_error(shell::ShellError::pin_limit(8));
    EXPECT_EQ(limit.kind(), NyAppError::Kind::ScriptRuntimeHost);
    EXPECT_EQ(limit.code(), "SHELL_PIN_LIMIT");
    EXPECT_EQ(limit.text(), "the sidebar holds 8 Pins");
    ASSERT_TRUE(limit.data());
    EXPECT_EQ(*limit.data(), (json::Value { { "max", 8 } }));
    auto invalid = from_shell_error(shell::ShellError::invalid_state("reorder requires every current Pin exactly once"));
    EXPECT_EQ(invalid.kind(), NyAppError::Kind::InvalidParameter);
    EXPECT_EQ(invalid.text(), "invalid shell state: reorder requires every current Pin exactly once");
    auto other = from_shell_error(shell::ShellError::pins_changed());
    EXPECT_EQ(other.kind(), NyAppError::Kind::Runtime);
    // Holds as long as no shell is active, so this test depends on the others taking theirs away
    // again.
    EXPECT_EQ(failure("shell.pins", std::nullopt), "shell runtime is not initialized");
}

TEST(BrowserShellRoutes, TheBrowserManifestMustNameTheBrowserAndItsProtocol)
{
    // The error is compared as a beginning after the file's name, so a position may follow it. An
    // empty one stands for a manifest that must be accepted.
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    constexpr std::string_view P = "app.velmora.browser/nyapp.json: ";
    // Unknown fields such as "tabBar" pass, and absent pages give an empty list, while "pages":
    // null is refused. The appId is judged before the protocol version: the row that has both
    // wrong reports the appId. It is compared with its case, and a version of 3.5 is refused as a
    // type before it is compared with 3.
    for (auto const& [text, error] : std::initializer_list<Case> {
             { R"({"appId": "app.velmora.browser", "controlProtocolVersion": 3, "name": "Browser", "tabBar": {}})", "" },
             { R"({"appId": "app.velmora.browser", "controlProtocolVersion": 3, "pages": null})", "invalid type: null, expected a sequence" },
             { R"({"appId": "app.velmora.browser", "controlProtocolVersion": 3, "pages": [{"name": "history"}]})", "missing field `path`" },
             { R"({"appId": "App.Velmora.Browser", "controlProtocolVersion": 4})", "appId must be app.velmora.browser, got App.Velmora.Browser" },
             { R"({"appId": "app.velmora.browser", "controlProtocolVersion": 2})", "controlProtocolVersion must be 3, got 2" },
             { R"({"appId": "app.velmora.browser", "controlProtocolVersion": 3.5})", "invalid type: floating point `3.5`, expected u32" },
             { R"({"appId": "app.velmora.browser", "appId": "app.velmora.browser", "controlProtocolVersion": 3})", "duplicate field `appId`" },
         }) {
        auto parsed = parse_browser_webui_manifest(std::string(text));
        if (error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error().to_string();
            EXPECT_TRUE(parsed->pages.empty());
            continue;
        }
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind(), BrowserShellError::Kind::InvalidJsonFile);
        EXPECT_TRUE(parsed.error().text().starts_with(std::string(P) + std::string(error))) << parsed.error().text();
    }
    auto pages = parse_browser_webui_manifest(
        R"({"appId": "app.velmora.browser", "controlProtocolVersion": 3, "pages": [{"name": "newtab", "path": "pages/newtab/index.html"}, {"name": "history", "path": "h.html"}, {"name": "history", "path": "h2.html"}]})");
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->control_protocol_version, 3u);
    EXPECT_EQ(pages->pages, (std::vector<BrowserWebuiPage> { { "newtab", "pages/newtab/index.html" }, { "history", "h.html" },
                                { "history", "h2.html" } }))
        << "the pages as the file lists them, a repeated name twice";
}

}
}

namespace velmora::browser_shell {
namespace {

TEST(BrowserShellDownloadRoutes, TaskInputsAreCheckedAndTheStoreIsListedAndCleared)
{
    struct Case {
        std::string_view route;
        std::optional<std::string> input;
        std::string_view text;
    };
    // A blank taskId counts as missing, but one with other characters is used as it came: " t1" is
    // looked up with its space, which is why two spaces stand in the expected text. A list of one
    // string is accepted as the record here too.
    for (auto const& [route, input, text] : std::initializer_list<Case> {
             { "downloads.pause", std::nullopt, "Missing input" },
             { "downloads.pause", R"({"taskId": "   "})", "downloads.pause requires taskId" },
             { "downloads.open", R"({"taskId": ""})", "downloads.open requires taskId" },
             { "downloads.reveal", R"({"id": "t1"})", "Invalid input JSON: missing field `taskId`" },
             { "downloads.remove", R"({"taskId": " t1"})", "download not found:  t1" },
             { "downloads.remove", R"(["t1"])", "download not found: t1" },
             { "downloads.retry", R"({"taskId": "t9"})", "download not found: t9" },
             { "downloads.open", R"({"taskId": "t9"})", "download not found: t9" },
         }) {
        EXPECT_EQ(failure(route, input), text) << route << " " << input.value_or("<none>");
    }

    auto const& dir = platform_dir();
    auto store = transfer::download::downloads_store(dir);
    ASSERT_TRUE(store);
    // The store is the process's: start from none of the downloads other tests left in it.
    for (auto const& left : (*store)->records())
        ASSERT_TRUE((*store)->remove_download(left.task_id));
    auto target = dir / "files" / "done.txt";
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "done";
    transfer::download::DownloadRecord done;
    done.task_id = "t-done";
    done.status = transfer::download::DownloadStatus::Completed;
    done.url = "https://files.test/done.txt";
    done.file_name = "done.txt";
    done.target_path = target.string();
    // Matches the four bytes of "done" written to the target above.
    done.downloaded_bytes = 4;
    done.created_at_ms = 1;
    done.updated_at_ms = 2;
    ASSERT_TRUE((*store)->upsert_record(done, transfer::download::store::DownloadEventKind::Completed));
    auto listed = answer("downloads.list", std::nullopt);
    EXPECT_EQ(listed["hasActiveDownloads"], false);
    EXPECT_TRUE(listed["downloadDir"].is_string());
    ASSERT_EQ(listed["downloads"].size(), 1u);
    EXPECT_EQ(listed["downloads"][0]["taskId"], "t-done");
    // A completed download is neither failed nor paused, so both requests are refused by its state
    // although the id exists.
    EXPECT_EQ(failure("downloads.retry", R"({"taskId": "t-done"})"), "download is not retryable");
    EXPECT_EQ(failure("downloads.resume", R"({"taskId": "t-done"})"), "download is not paused");

    auto [trigger, signal] = nyapp::make_cancel_signal();
    std::optional<nyapp::HostCallResult> watch;
    handler("downloads.watch")->call(browser_context(), std::nullopt, std::move(signal))([&](nyapp::HostCallResult r) { watch = std::move(r); });
    ASSERT_TRUE(watch && *watch);
    auto& stream = std::get<nyapp::HostStream>((*watch)->value);
    // The watch subscribed before it answered: the next change reaches it.
    EXPECT_EQ(answer("downloads.clearCompleted", std::nullopt), (json::Value { { "removed", 1 } }));
    // The second clearing finds nothing left, which shows that the first one removed the record
    // itself and not just reported it.
    EXPECT_EQ(answer("downloads.clearCompleted", std::nullopt), (json::Value { { "removed", 0 } }));
    auto item = stream.recv_for(std::chrono::seconds(60));
    ASSERT_EQ(item.status, base::RecvStatus::Received);
    ASSERT_TRUE(*item.value);
    EXPECT_EQ(json::Value::parse((*item.value)->json), (json::Value { { "kind", "cleared" }, { "removedCount", 1 } }));
    EXPECT_TRUE(std::filesystem::exists(target)) << "files stay on disk";
    trigger.send({});
    EXPECT_EQ(stream.recv_for(std::chrono::seconds(60)).status, base::RecvStatus::Closed);
}

// A download that failed part-way, with its partial file on disk and its request context kept.
void store_failed_download(std::string const& task_id, transfer::download::DownloadOwner owner, std::string const& url)
{
    auto const& dir = platform_dir();
    auto store = transfer::download::downloads_store(dir);
    ASSERT_TRUE(store);
    auto target = dir / "files" / (task_id + ".bin");
    std::filesystem::create_directories(target.parent_path());
    auto const part = transfer::download::new_part_path(target);
    // The four bytes written are the amount the record gives as downloaded, so file and record
    // agree when the transfer is taken up again.
    std::ofstream(part, std::ios::binary) << "part";
    transfer::download::DownloadRecord record;
    record.task_id = task_id;
    record.owner = std::move(owner);
    record.tab_id = "tab-1";
    record.status = transfer::download::DownloadStatus::Failed;
    record.url = url;
    record.file_name = target.filename().string();
    record.target_path = target.string();
    record.downloaded_bytes = 4;
    record.retry = true;
    record.created_at_ms = 1;
    record.updated_at_ms = 2;
    ASSERT_TRUE((*store)->upsert_record(record, transfer::download::store::DownloadEventKind::Failed));
    transfer::download::DownloadRequestContext context;
    // Taken from the record, because the parameter was moved into it above and no longer holds the
    // owner.
    context.owner = record.owner;
    // No further attempts, so a retry that cannot connect fails once and ends at once instead of
    // keeping the test waiting.
    context.behavior.max_retries = 0;
    context.resume.part = part.string();
    ASSERT_TRUE((*store)->upsert_request_context(task_id, context));
}

TEST(BrowserShellDownloadRoutes, ABrowserDownloadIsRetriedByTheBrowserWhosePagesSeeItsEvents)
{
    register_runtime();
    transfer::download::DownloadOwner const owner { .kind = transfer::download::DownloadOwnerKind::Browser,
        .appid = "app.velmora.browser", .page_path = "/tabs/tab-1", .tab_id = "tab-1" };
    // Nothing listens on port 1: a retried transfer fails at once.
    store_failed_download("t-browser-gone", owner, "http://127.0.0.1:1/gone.bin");
    store_failed_download("t-browser-retry", owner, "http://127.0.0.1:1/file.bin");

    // Without a provider the browser has no context to offer. The error is the browser's own,
    // which shows which handler the route chose for a download owned by the browser.
    browser::install_browser_download_context_provider(nullptr);
    auto refused = call("downloads.retry", R"({"taskId": "t-browser-gone"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the browser is not available") << "the route goes through the browser's handler";

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    browser::install_browser_download_context_provider([&]() -> std::expected<browser::BrowserDownloadContext, browser::BrowserError> {
        browser::BrowserDownloadContext context;
        context.data_dir = platform_dir();
        // Called from the transfer's side, not from this thread, so the list is guarded by the
        // mutex and the waiting test is woken. It holds references to locals of this test, which
        // must therefore outlive the transfer.
        context.publish = [&](std::string const& name, std::string const&) {
            std::lock_guard lock(mutex);
            events.push_back(name);
            changed.notify_all();
        };
        return context;
    });
    // Answers null as soon as the retry is under way. The failure arrives later as an event, which
    // is what the wait below is for.
    EXPECT_EQ(answer("downloads.retry", R"({"taskId": "t-browser-retry"})"), json::Value(nullptr));
    {
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait, so an event that was published before the
        // lock was taken is not missed.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::ranges::find(events, "BrowserDownloadFailed") != events.end();
        })) << ::testing::PrintToString(events);
    }
    // Waits up to 500 times 10 ms, five seconds, for the transfer to leave the active list. The
    // failure event alone is not the end of it, and the locals captured above must not go away
    // before it is.
    for (int i = 0; i < 500 && transfer::download::is_active_download("t-browser-retry"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(transfer::download::is_active_download("t-browser-retry"));
    browser::install_browser_download_context_provider(nullptr);
}

TEST(BrowserShellDownloadRoutes, RevealingWithoutAFileManagerOpensTheFolderForTheCallingApp)
{
    // The record belongs to "app.other", while the call comes with another app. The owner in the
    // final text therefore shows which of the two the request was made for.
    store_failed_download("t-reveal", { .kind = transfer::download::DownloadOwnerKind::NyApp, .appid = "app.other" },
        "https://files.test/reveal.bin");
    nyapp::testing::AppBed bed;
    auto const id = nyapp::testing::AppBed::unique_id("app.caller");
    bed.write_package(bed.installed_dir(id), id);
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto [trigger, signal] = nyapp::make_cancel_signal();
    std::optional<nyapp::HostCallResult> result;
    // The caller is still the browser, as the route's audience demands, but the context names an
    // app, and its id and session are what must appear in the request.
    handler("downloads.reveal")->call({ .caller = nyapp::BrowserCaller {}, .page_instance_id = std::nullopt, .app = *app },
        R"({"taskId": "t-reveal"})", std::move(signal))([&](nyapp::HostCallResult r) { result = std::move(r); });
    ASSERT_TRUE(result);
    // The test platform's user interface refuses every URL and names the request it refused.
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code(), "E_PLATFORM");
    EXPECT_NE(result->error().text().find(fmt::format("owner_appid={}, owner_session_id={},", (*app)->appid(),
                  (*app)->session().id())),
        std::string::npos)
        << result->error().text();
}

TEST(BrowserShellDownloadRoutes, DesktopFailuresBecomeCodedErrors)
{
    struct Case {
        platform::PlatformError error;
        std::string_view code;
        std::string_view message;
    };
    // Most errors keep their message under a code of their own. A business error has only a
    // number: it becomes the code as text, "42", and the message is made from the route's name.
    // The number itself is kept as "bizCode" in the data, checked after the loop.
    for (auto const& [error, code, message] : std::initializer_list<Case> {
             { platform::PlatformError::platform("boom"), "E_PLATFORM", "boom" },
             { platform::PlatformError::not_supported("reveal"), "E_NOT_SUPPORTED", "reveal" },
             { platform::PlatformError::asset_not_found("x"), "E_NOT_FOUND", "x" },
             { platform::PlatformError::invalid_parameter("y"), "E_INVALID_PARAMETER", "y" },
             { platform::PlatformError::business(42), "42", "downloads.open failed" },
             { platform::PlatformError::callback_dropped(), "E_CALLBACK_DROPPED", "Callback dropped" },
         }) {
        auto mapped = routes::map_platform_error("downloads.open", error);
        EXPECT_EQ(mapped.code(), code);
        EXPECT_EQ(mapped.text(), message);
    }
    EXPECT_EQ(*routes::map_platform_error("downloads.open", platform::PlatformError::business(42)).data(),
        (json::Value { { "bizCode", 42 } }));
    auto json_error = routes::map_downloads_error({ transfer::download::DownloadsError::Kind::Json, "bad" });
    EXPECT_EQ(json_error.kind(), nyapp::NyAppError::Kind::Bridge);
    EXPECT_EQ(json_error.text(), "JSON Processing Error: bad");
}

}
}

namespace velmora::browser_shell {
namespace {

TEST(BrowserShellSettingsRoutes, TheDownloadFolderFallsBackToTheDefaultAndResets)
{
    auto const& dir = platform_dir();
    {
        // Loading, changing and saving happen under one lock, so no other writer's change is lost
        // in between. The scope releases it before the route is called, which works with the same
        // settings.
        std::lock_guard lock(settings::store_lock());
        auto current = settings::load(dir);
        ASSERT_TRUE(current);
        current->download_dir = "   ";
        // A second setting beside the folder, put there so that the end of the test can see
        // whether the reset wrote back more than the folder.
        current->display_language = "zh-Hans";
        ASSERT_TRUE(settings::save(dir, *current));
    }
    auto blank = answer("downloads.getSettings", "anything");
    EXPECT_EQ(blank["usesDefaultDir"], true) << "a blank folder is no choice";
    EXPECT_EQ(blank["canChooseDirectory"], true);
    EXPECT_EQ(blank["downloadDir"], transfer::download::download_root(dir).string());
    {
        std::lock_guard lock(settings::store_lock());
        auto current = settings::load(dir);
        current->download_dir = (dir / "chosen").string();
        ASSERT_TRUE(settings::save(dir, *current));
    }
    auto chosen = answer("downloads.getSettings", std::nullopt);
    EXPECT_EQ(chosen, (json::Value { { "downloadDir", (dir / "chosen").string() }, { "usesDefaultDir", false }, { "canChooseDirectory", true } }));
    auto reset = answer("downloads.resetDirectory", std::nullopt);
    // The reset answers with the settings as they are afterwards, the same answer as for the blank
    // folder: the default directory, marked as the default.
    EXPECT_EQ(reset, blank);
    std::lock_guard lock(settings::store_lock());
    EXPECT_EQ(settings::load(dir)->display_language, "zh-Hans") << "other settings stay";
}

TEST(BrowserShellSettingsRoutes, AppInfoAnswersWithoutConfigurationOrManifest)
{
    auto info = answer("app.getInfo", std::nullopt);
    EXPECT_EQ(info["productName"], "");
    EXPECT_EQ(info["version"], "");
    EXPECT_EQ(info["sdkVersion"], "0.30.0");
    EXPECT_EQ(info["webuiVersion"], "");
    // Seven characters are expected even here, where product name and version are empty for lack
    // of a configuration.
    EXPECT_EQ(info["gitSha"].get<std::string>().size(), 7u);
}

}
}

namespace velmora::browser_shell {
namespace {

TEST(BrowserShellPrivacyRoutes, InputsAndTabSitesAreCheckedBeforeAnyDataIsTouched)
{
    struct Case {
        std::string_view route;
        std::optional<std::string> input;
        std::string_view text;
    };
    // These are refused before anything is cleared: a time range without a category, an unknown
    // range, a site request that names neither data nor cache, and a tab that does not exist. A
    // flag that is left out counts as not chosen.
    for (auto const& [route, input, text] : std::initializer_list<Case> {
             { "privacy.clearBrowsingData", std::nullopt, "Missing input" },
             { "privacy.clearBrowsingData", R"({"timeRange": "allTime"})", "select at least one browsing data category" },
             { "privacy.clearBrowsingData", R"({"timeRange": "yesterday", "history": true})",
                 "Invalid input JSON: unknown variant `yesterday`, expected one of `lastHour`, `last24Hours`, `last7Days`, `last4Weeks`, `allTime`" },
             { "privacy.clearSiteData", R"({"tabId": "t1"})", "select site data or cache to clear" },
             { "privacy.getSiteDataContext", R"({"tabId": "no-such-tab"})", "privacy.getSiteDataContext: browser tab not found: no-such-tab" },
         }) {
        EXPECT_EQ(failure(route, input), text) << route << " " << input.value_or("<none>");
    }
    // The second field is the host if the address is accepted and the error's text if not; the
    // result of the call decides which it is compared with.
    struct Site {
        std::optional<std::string> url;
        std::string_view host_or_error;
    };
    for (auto const& [url, expected] : std::initializer_list<Site> {
             { std::nullopt, "current tab has no website URL" },
             { "about:blank", "current tab URL is not a website" },
             { "ftp://files.test/x", "current tab URL is not a website" },
             { "http:///path", "current tab URL has no host" },
             { "https://user:pw@Shop.Test:8443/cart?x#y", "Shop.Test" },
             { "HTTP://[::1]:8080/", "[::1]" },
         }) {
        {
            // The scope ends before the context is asked for, because that call reads the same
            // browser state. The index operator makes the tab on the first round and finds it
            // again on the later ones.
            auto held = browser::lock_state();
            browser::browser_state(held).tabs["privacy-tab"].current_url = url;
        }
        auto context = routes::site_data_context("privacy-tab");
        if (context)
            EXPECT_EQ((*context)["host"], expected) << url.value_or("-");
        else
            EXPECT_EQ(context.error().text(), expected) << url.value_or("-");
    }
    auto held = browser::lock_state();
    browser::browser_state(held).tabs.erase("privacy-tab");
}

TEST(BrowserShellPrivacyRoutes, ClearingOnlyHistoryForARangeKeepsOlderVisits)
{
    auto const& dir = platform_dir();
    ASSERT_TRUE(history::clear_since_in(dir, std::nullopt));
    // One visit lies a second after the epoch and the other is now, so a range of an hour takes
    // exactly one of them.
    ASSERT_TRUE(history::record_visit_in(dir, "https://old.test", "Old", 1000));
    ASSERT_TRUE(history::record_visit_in(dir, "https://new.test", "New", history::unix_now_ms()));
    // The answer has a count for history and nothing else, because no other category was chosen.
    EXPECT_EQ(answer("privacy.clearBrowsingData", R"({"timeRange": "lastHour", "history": true})"),
        (json::Value { { "historyRemoved", 1 } }));
    EXPECT_EQ(answer("history.list", std::nullopt)["entries"][0]["url"], "https://old.test");
}

}
}

namespace velmora::browser_shell {
namespace {

TEST(BrowserShellRuntime, FinishedNavigationsAndTitlesReachTheHistoryOnceTheHooksAreInstalled)
{
    testing::TempDir dir;
    // Sends the history worker to a folder of this test's own, so the count of rows is not
    // disturbed by other tests. The path is captured by value, as the worker may ask for it later
    // from its own thread.
    history::set_worker_data_dir_resolver([path = dir.path()] { return std::optional(path); });
    register_runtime();
    register_runtime();
    // The page is reported finished with no title and gets one by the second notice, so the row
    // checked below must have been updated and not added again.
    browser::notify_navigation_finished("https://after.test/page", "");
    browser::notify_title_changed("https://after.test/page", "After");
    // A marker last: once it is written, the jobs before it are too.
    browser::notify_navigation_finished("https://marker.test", "Marker");
    std::vector<history::HistoryEntry> rows;
    for (int i = 0; i < 500 && rows.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The lock is taken anew in each round and given back before the next sleep, so the worker
        // can write in between. A read that fails counts as no rows and is tried again, for about
        // five seconds in all.
        auto lock = history::store_lock();
        rows = history::load(dir.path()).value_or(std::vector<history::HistoryEntry> {});
    }
    // Taken back before the assertions, since a failing one leaves the test at once and would
    // leave the worker with a folder that is being deleted.
    history::set_worker_data_dir_resolver({});
    ASSERT_EQ(rows.size(), 2u) << "one visit each, though installed twice";
    // Newest first, so the marker is row 0 and the page is row 1.
    EXPECT_EQ(rows[1].url, "https://after.test/page");
    EXPECT_EQ(rows[1].title, "After");
    EXPECT_EQ(transfer::download::tab_download_owner("t7").page_path, browser::browser_tab_path_for_id("t7"));
}

TEST(BrowserShellRuntime, TheBrowsersTabPagesAreCreatedFromThePageTheirTabShows)
{
    register_runtime();
    nyapp::testing::AppBed bed;
    // The bed opens an app under the browser's own id, because the hook is expected to answer for
    // that app alone.
    std::string const id(browser::BROWSER_APP_ID);
    bed.write_package(bed.installed_dir(id), id);
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto const other_id = nyapp::testing::AppBed::unique_id("app.other");
    bed.write_package(bed.installed_dir(other_id), other_id);
    auto other = bed.open(other_id);
    ASSERT_TRUE(other) << other.error().to_string();
    {
        // The lock is held only while the tab is written; resolving the path below has to read the
        // same state.
        auto held = browser::lock_state();
        browser::browser_state(held).tabs["t-hook"].current_url = "velmora://newtab";
    }
    // The page comes from the address the tab shows, the new tab page, and not from the path. The
    // two refusals after it mark the limits: another app gets nothing for the same path, and the
    // browser's app gets nothing for a path that names no tab.
    EXPECT_EQ(nyapp::page::definition::resolve_page_path(**app, "/tabs/t-hook"), "pages/home/index.html");
    EXPECT_FALSE(nyapp::page::definition::resolve_page_path(**other, "/tabs/t-hook"));
    EXPECT_FALSE(nyapp::page::definition::resolve_page_path(**app, "pages/home/index.html"));
    auto held = browser::lock_state();
    browser::browser_state(held).tabs.erase("t-hook");
}

}
}
