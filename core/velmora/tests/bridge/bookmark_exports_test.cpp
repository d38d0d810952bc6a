#include <velmora/bridge/bookmark_exports.h>

#include "process_ui.h"

#include <velmora/browser_shell/bookmarks.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/shell/runtime.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

namespace velmora::bridge {
namespace {

namespace bookmarks = browser_shell::bookmarks;
using browser_shell::BrowserShellError;
namespace command = bookmark_command;

BrowserBookmarks read_store()
{
    auto snapshot = browser_bookmarks_snapshot();
    EXPECT_TRUE(snapshot) << "the store did not read";
    return snapshot.value_or(BrowserBookmarks {});
}

// An empty store under the process's platform, registered for the test alone unless another
// test holds one: a platform left registered would be taken for the live host's by later tests
// of start-up in the same process.
class FreshStore {
public:
    FreshStore()
    {
        static velmora::testing::TempDir dir("bookmark-exports");
        if (!nyapp::get_platform())
            m_registered = nyapp::register_platform(
                platform::Platform::create({ .data_dir = dir.path().string(), .cache_dir = (dir / "cache").string(), .market_name = "test" }));
        // The store's last changes reach the file before it goes.
        (void)bookmarks::flush();
        std::filesystem::remove(bookmarks::bookmarks_path(*bookmarks::runtime_data_dir()));
    }
    ~FreshStore()
    {
        if (m_registered)
            nyapp::clear_platform();
    }
    FreshStore(FreshStore const&) = delete;
    FreshStore& operator=(FreshStore const&) = delete;

private:
    bool m_registered = false;
};

TEST(BookmarkExports, TogglingTheSamePageTwiceAddsAndRemovesOneBookmark)
{
    FreshStore store;
    EXPECT_EQ(browser_bookmark_normalize_url(" HTTPS://A.Test/Path/#x "), "https://a.test/Path");
    EXPECT_FALSE(browser_bookmark_status("https://a.test/Path"));
    EXPECT_EQ(browser_bookmark_state("https://a.test/Path"), BrowserBookmarkState {});
    EXPECT_TRUE(browser_bookmark_toggle("https://A.test/Path/", "  "));
    EXPECT_TRUE(browser_bookmark_status("https://a.test/Path#top"));
    auto snapshot = read_store();
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(browser_bookmark_state("https://a.test/Path"), (BrowserBookmarkState { snapshot.entries[0].id, std::nullopt }))
        << "no shell pins it here";
    EXPECT_EQ(snapshot.entries[0].title, "A.test") << "a blank title is no title";
    EXPECT_FALSE(browser_bookmark_toggle("https://a.test/Path", "x"));
    EXPECT_FALSE(browser_bookmark_status("https://a.test/Path"));
    // The title reaches the store as given, and the store keeps it without its surrounding spaces.
    EXPECT_TRUE(browser_bookmark_toggle("https://a.test/Path", "  A  page "));
    EXPECT_EQ(read_store().entries.at(0).title, "A  page");
    EXPECT_FALSE(browser_bookmark_toggle("https://a.test/Path", ""));
    EXPECT_FALSE(browser_bookmark_toggle("ftp://files.test", "")) << "not a web page";
    EXPECT_FALSE(browser_bookmark_remove_by_url("https://never.test"));
}

TEST(BookmarkExports, TheUserInterfacesReadsDoNotWaitForAChangeThatHoldsTheStore)
{
    FreshStore store;
    ASSERT_TRUE(browser_bookmark_toggle("https://a.test", "A"));
    // The window reads the store when it is told of the change.
    ASSERT_EQ(read_store().entries.size(), 1u);
    // An import holds the store for as long as it merges; the window asks meanwhile.
    std::promise<void> held, release;
    std::thread importer([&, dir = *bookmarks::runtime_data_dir()] {
        (void)bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot&) -> std::expected<void, BrowserShellError> {
            held.set_value();
            release.get_future().wait();
            return {};
        });
    });
    held.get_future().wait();
    auto asked = std::async(std::launch::async, [] {
        return std::tuple { browser_bookmarks_snapshot(), browser_bookmark_status("https://a.test"),
            browser_bookmark_state("https://a.test") };
    });
    bool const answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    importer.join();
    ASSERT_TRUE(answered) << "the window waited for the store";
    auto [snapshot, bookmarked, state] = asked.get();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->entries.size(), 1u);
    EXPECT_TRUE(bookmarked);
    EXPECT_TRUE(state.bookmarked());
    EXPECT_FALSE(state.pinned());
}

// A read that finds the store held by anything but a change (the writer copying what it writes)
// waits for it rather than answer the state before the last change: the window reads when it
// is told of a change, and nothing would tell it again.
TEST(BookmarkExports, AReadAfterAChangeSeesItWhileTheWriterHoldsTheStore)
{
    FreshStore store;
    ASSERT_TRUE(browser_bookmark_toggle("https://a.test", "A"));
    ASSERT_EQ(read_store().entries.size(), 1u);
    ASSERT_TRUE(browser_bookmark_toggle("https://b.test", "B"));
    std::promise<void> held;
    std::thread holder([&] {
        auto lock = bookmarks::store_lock();
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    held.get_future().wait();
    auto const snapshot = browser_bookmarks_snapshot();
    holder.join();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->entries.size(), 2u);
}

TEST(BookmarkExports, CommandsChangeTheStoreAndRefuseWhatTheyCannotDo)
{
    FreshStore store;
    ASSERT_TRUE(browser_bookmark_toggle("https://one.test", "One"));
    auto id = read_store().entries.at(0).id;
    EXPECT_FALSE(browser_bookmarks_command(command::Rename { "nobody", "x" }));
    EXPECT_FALSE(browser_bookmarks_command(command::SetPinned { "nobody", true }));
    EXPECT_FALSE(browser_bookmarks_command(command::Rename { "\xff", "x" })) << "text that is not UTF-8";
    EXPECT_FALSE(browser_bookmarks_command(command::Move { id, std::string("g\xc3") })) << "text that is not UTF-8";
    EXPECT_TRUE(browser_bookmarks_command(command::Rename { id, "Uno" }));
    EXPECT_TRUE(browser_bookmarks_command(command::CreateGroupAndMove { id, " Reading " }));
    EXPECT_TRUE(browser_bookmarks_command(command::CreateGroupAndMove { id, " Reading " }));
    auto snapshot = read_store();
    ASSERT_EQ(snapshot.groups.size(), 1u) << "the group of that name is reused";
    EXPECT_EQ(snapshot.groups[0].name, "Reading");
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].title, "Uno");
    EXPECT_EQ(snapshot.entries[0].group_id, snapshot.groups[0].id);
    EXPECT_EQ(snapshot.find(id), &snapshot.entries[0]);
    EXPECT_FALSE(browser_bookmarks_command(command::Move { id, "g-none" }));
    EXPECT_TRUE(browser_bookmarks_command(command::RenameGroup { snapshot.groups[0].id, "Later" }));
    EXPECT_EQ(read_store().groups.at(0).name, "Later");
    EXPECT_TRUE(browser_bookmarks_command(command::DeleteGroup { snapshot.groups[0].id }));
    EXPECT_EQ(read_store().entries.at(0).group_id, std::nullopt);
    EXPECT_TRUE(browser_bookmark_remove_by_url("https://ONE.test/"));
    EXPECT_TRUE(browser_bookmarks_enabled());
}

// The log names each failure by the error's display form.
TEST(BookmarkExports, FailuresAreLoggedInTheirDisplayForm)
{
    FreshStore store;
    ASSERT_TRUE(browser_bookmark_toggle("https://one.test", "One"));
    auto id = read_store().entries.at(0).id;
    auto* logger = velmora::testing::RecordingLogger::install(velmora::log::plain::LevelFilter::Warn);
    ASSERT_TRUE(logger) << "another logger holds the process";
    struct Case {
        BrowserBookmarkCommand command;
        std::string logged;
    };
    for (auto const& c : {
             Case { command::Rename { id, "  " }, "[BrowserBookmarks] command failed: Invalid parameter: bookmark title must not be empty" },
             Case { command::Move { id, "g-none" }, "[BrowserBookmarks] command failed: bookmark group not found: g-none not found" },
         }) {
        SCOPED_TRACE(c.logged);
        EXPECT_FALSE(browser_bookmarks_command(c.command));
        EXPECT_TRUE(logger->contains(c.logged)) << ::testing::PrintToString(logger->messages());
    }
    EXPECT_EQ(read_store().entries.at(0).title, "One");
}


// Each change tells the user interface what it changed, and the interface's copy mended with
// what it was told is the store; a change the exports do not make is told as one that may have
// changed anything.
TEST(BookmarkExports, EachChangeTellsWhatItChangedAndACopyMendedWithItIsTheStore)
{
    FreshStore store;
    install_bookmark_change_listener();
    auto& ui = bridge::testing::process_ui();
    BrowserBookmarks copy = read_store();
    auto told = [&](auto const& change) {
        auto const from = ui.calls().size();
        EXPECT_TRUE(change());
        std::vector<std::string> parts;
        for (auto const& call : bridge::testing::calls_since(from))
            if (call.name == "browser_bookmarks_changed") {
                parts.insert(parts.end(), call.args.begin(), call.args.end());
                parts.push_back("|");
            }
        return parts;
    };
    using Parts = std::vector<std::string>;
    auto const one = told([] { return browser_bookmark_toggle("https://one.test", "One"); });
    auto const id = read_store().entries.at(0).id;
    EXPECT_EQ(one, (Parts { "entry " + id, "|" }));
    ASSERT_TRUE(browser_bookmark_toggle("https://two.test", "Two"));
    EXPECT_EQ(told([&] { return browser_bookmarks_command(command::Rename { id, "Uno" }); }), (Parts { "entry " + id, "|" }));
    EXPECT_EQ(told([&] { return browser_bookmarks_command(command::CreateGroupAndMove { id, "Reading" }); }),
        (Parts { "entry " + id, "groups", "|" }));
    auto const group = read_store().groups.at(0).id;
    EXPECT_EQ(told([&] { return browser_bookmarks_command(command::DeleteGroup { group }); }), (Parts { "entry " + id, "groups", "|" }))
        << "the group's bookmark is told without it";
    EXPECT_EQ(told([] { return !browser_bookmark_toggle("https://one.test/", ""); }), (Parts { "removed " + id, "|" }));
    EXPECT_EQ(told([] { return browser_bookmark_remove_by_url("https://two.test"); }).at(0).substr(0, 8), "removed ");
    EXPECT_EQ(told([] {
        return bookmarks::change_store(*bookmarks::runtime_data_dir(), [](bookmarks::BookmarksSnapshot&) -> std::expected<void, BrowserShellError> { return {}; })
            .has_value();
    }), (Parts { "whole", "|" }));

    // The copy the interface keeps, mended with the changes alone.
    copy = read_store();
    auto const from = ui.calls().size();
    ASSERT_TRUE(browser_bookmark_toggle("https://a.test", "A"));
    ASSERT_TRUE(browser_bookmark_toggle("https://b.test", "B"));
    auto const a = read_store().entries.at(0).id;
    ASSERT_TRUE(browser_bookmarks_command(command::Rename { a, "Ay" }));
    ASSERT_FALSE(browser_bookmark_toggle("https://b.test", ""));
    ASSERT_TRUE(browser_bookmark_toggle("https://c.test", "C"));
    auto const changes = ui.bookmark_changes_since(from);
    ASSERT_EQ(changes.size(), 5u);
    for (auto const& change : changes)
        EXPECT_TRUE(copy.apply(change));
    EXPECT_EQ(copy, read_store());
    EXPECT_FALSE(copy.apply({ .whole = true })) << "a change of anything is read again";
}

// A shell host that takes every pin: the sidebar is not what these tests look at.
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

// Every pin call that succeeds tells the store's watchers, a pin that was already as asked too:
// a watcher that missed the first (it subscribed in between) learns the pins from the second.
TEST(BookmarkExports, EverySuccessfulPinCallAnnouncesTheStore)
{
    FreshStore store;
    velmora::testing::TempDir shell_dir("bookmark-pins");
    shell::runtime::install_active_shell({ shell::make_shell_manager(shell::ShellStore(shell_dir.path()), {}, {}), std::make_shared<PinHost>() });
    ASSERT_TRUE(browser_bookmark_toggle("https://one.test", "One"));
    auto id = read_store().entries.at(0).id;
    auto receiver = bookmarks::channel().subscribe();
    for (bool const pinned : { true, true, false, false }) {
        SCOPED_TRACE(pinned);
        ASSERT_TRUE(bookmarks::set_bookmark_pinned(id, pinned));
        ASSERT_TRUE(std::holds_alternative<bookmarks::StoreSaved>(receiver.try_recv()));
        EXPECT_EQ(browser_bookmark_state("https://ONE.test/"), (BrowserBookmarkState { id, pinned ? std::optional(id) : std::nullopt }))
            << "the page's state names its pinned bookmark";
        EXPECT_EQ(nlohmann::ordered_json::parse(*bookmarks::saved_view_text(*bookmarks::runtime_data_dir(), bookmarks::pinned_bookmark_ids()))["pinnedIds"],
            pinned ? nlohmann::ordered_json::array({ id }) : nlohmann::ordered_json::array());
    }
    auto& slot = shell::runtime::active_slot();
    std::lock_guard lock(slot.mutex);
    slot.active.reset();
}

}
}
