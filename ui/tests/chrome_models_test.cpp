/*
 * Checks the data behind menus and status items without opening a window: more-action tokens,
 * localised strings, status item text and the main menu's entries. The localisation tests come in
 * two sorts. Those on the fixture write small tables into a temporary folder to pin down the order
 * of fallbacks, and the others read the shipped tables to see that no key is lacking. Both rest on
 * lookup giving back the key itself when it finds no text.
 */
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

using namespace velmora::ui;
namespace fs = std::filesystem;

TEST(MoreActions, EntriesCarryTheirTokens)
{
    MoreActionSnapshot const snapshot { 7, { { "Share", "/i/s.png" }, { "Report", "" }, { "X", "" } } };
    // A token joins the snapshot's number and the entry's position, counted from zero, so the
    // third entry of snapshot 7 is "more:7:2".
    EXPECT_EQ(snapshot.token(2), "more:7:2");

    auto entries = more_action_entries("demo", snapshot);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].title, "Report");
    EXPECT_EQ(entries[1].app_id, "demo");
    EXPECT_EQ(entries[1].token, "more:7:1");
    // The position isn't checked against the list: a snapshot without entries still forms a token.
    EXPECT_EQ((MoreActionSnapshot { 12, {} }).token(0), "more:12:0");
    EXPECT_TRUE(more_action_entries("demo", MoreActionSnapshot {}).empty());
}

namespace {

class L10nTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("velmora-l10n-" + std::to_string(::getpid()));
        // Clears what a crashed run with the same process id may have left, because a stray table
        // would change which fallback is taken.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void write(fs::path const& relative, std::string const& text)
    {
        fs::create_directories((root / relative).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a lookup reads it.
        std::ofstream(root / relative) << text;
    }
    fs::path root;
};

}

TEST_F(L10nTest, ChineseVariantsPickTheSimplifiedFolderAndOthersEnglish)
{
    // The folder is lower case here and "zh-Hans.lproj" in the host name test; both spellings must
    // be found.
    write("zh-hans.lproj/Localizable.json", R"({"ny_app_edit":"编辑"})");
    write("en.lproj/Localizable.json", R"({"ny_app_edit":"Edit"})");
    // Traditional Chinese tags are included on purpose: they also get the simplified folder, not
    // English.
    for (char const* lang : { "zh_TW", "zh-Hant-HK", "zh", "ZH_cn" }) {
        EXPECT_EQ(l10n::localized_bundle(root, lang), root / "zh-hans.lproj") << lang;
        EXPECT_EQ(l10n::lookup(l10n::localized_bundle(root, lang), "ny_app_edit"), "编辑");
    }
    for (char const* lang : { "fr-FR", "en_GB", "", "C" })
        EXPECT_EQ(l10n::localized_bundle(root, lang), root / "en.lproj") << lang;
}

TEST_F(L10nTest, MissingFolderFallsBackToTheResourceTableAndMissingKeysShowTheKey)
{
    write("Localizable.json", R"({"ny_app_quit":"Quit %@"})");
    // With neither a German nor an English folder, the resource root itself serves as the bundle.
    auto bundle = l10n::localized_bundle(root, "de_DE");
    EXPECT_EQ(bundle, root);
    EXPECT_EQ(l10n::format(l10n::lookup(bundle, "ny_app_quit"), "Brevon"), "Quit Brevon");
    EXPECT_EQ(l10n::lookup(bundle, "ny_unknown"), "ny_unknown");
    // A missing table behaves like a missing key and doesn't throw.
    EXPECT_EQ(l10n::lookup(root / "absent", "ny_app_quit"), "ny_app_quit");
    EXPECT_EQ(l10n::format("%1$@ 退出", "Brevon"), "Brevon 退出");
}

TEST_F(L10nTest, HostAppName)
{
    // Nothing is written yet, so the given fallback is returned. Each later step adds a table that
    // takes precedence.
    EXPECT_EQ(l10n::host_app_name(root, "en", "brevon"), "brevon");
    write("Info.json", R"({"CFBundleName":"Brevon"})");
    EXPECT_EQ(l10n::host_app_name(root, "en", "brevon"), "Brevon");
    // An empty localised display name does not fall back to the table's own bundle name.
    write("en.lproj/InfoPlist.json", R"({"CFBundleDisplayName":"","CFBundleName":"Localised"})");
    EXPECT_EQ(l10n::host_app_name(root, "en", "brevon"), "Brevon");
    // The display name is absent here rather than empty, so the localised bundle name is used.
    write("zh-Hans.lproj/InfoPlist.json", R"({"CFBundleName":"布雷文"})");
    EXPECT_EQ(l10n::host_app_name(root, "zh_CN", "brevon"), "布雷文");
}

TEST(L10nResources, ShippedTablesHoldEveryMenuKeyInBothLanguages)
{
    fs::path resources = fs::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "resources" / "ui";
    for (char const* lang : { "en", "zh_CN" }) {
        auto bundle = l10n::localized_bundle(resources, lang);
        // Getting the root back would mean that the language folder wasn't found.
        EXPECT_NE(bundle, resources) << lang;
        for (char const* key : { "ny_app_about", "ny_app_quit", "ny_app_edit", "ny_menu_cut", "ny_menu_copy",
                 "ny_menu_paste", "ny_menu_select_all", "ny_app_window", "ny_app_minimize", "ny_app_zoom",
                 "ny_app_bring_all_to_front", "ny_browser_address_placeholder" })
            EXPECT_NE(l10n::lookup(bundle, key), key) << lang << " " << key;
    }
}

// A key one language has and another lacks shows as the key itself to the other's users.
TEST(L10nResources, ShippedTablesHoldTheSameKeys)
{
    fs::path resources = fs::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "resources" / "ui";
    // A set ignores the order of keys in the file, and parse throws if the table is missing or
    // malformed, which fails the test.
    auto keys = [&](char const* folder) {
        std::ifstream in(resources / folder / "Localizable.json");
        auto const table = nlohmann::json::parse(in);
        std::set<std::string> found;
        for (auto const& [key, value] : table.items())
            found.insert(key);
        return found;
    };
    EXPECT_EQ(keys("en.lproj"), keys("zh-Hans.lproj"));
}

#include <velmora/ui/desktop/main_menu.h>
#include <velmora/ui/desktop/status_item.h>

TEST(StatusItem, AChosenEntryIsNamedByItsOwnerAndPosition)
{
    EXPECT_EQ(status_menu_click_payload("app.a", 2), "app.a:2");
}

TEST(StatusItem, TextJoinsTitleBadgeAndTheUpdateDot)
{
    struct Case {
        char const* title;
        char const* badge;
        bool update;
        char const* text;
    };
    // The dot stands in only when title and badge are both empty; with either present, a pending
    // update adds nothing to the text.
    for (auto c : { Case { "Sync", "3", false, "Sync 3" }, Case { "", "3", true, "3" }, Case { "", "", true, "\xE2\x97\x8F" },
             Case { "", "", false, "" }, Case { "Sync", "", true, "Sync" } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_item_text(c.title, c.badge, c.update), c.text);
    }
}

TEST(MainMenu, QuitAndMinimizeHaveCtrlShortcutsAndZoomNone)
{
    auto sections = main_menu_sections();
    ASSERT_EQ(sections.size(), 3u);
    // Returns a copy of the first match, or a default entry if no section has the action.
    auto find = [&](std::string const& action) {
        for (auto const& section : sections)
            for (auto const& entry : section.entries)
                if (entry.action == action)
                    return entry;
        return MainMenuEntry {};
    };
    EXPECT_EQ(find("app.quit").accelerator, "<Control>q");
    EXPECT_EQ(find("app.minimize").accelerator, "<Control>m");
    EXPECT_EQ(find("app.zoom").accelerator, "");
    EXPECT_EQ(find("app.bring-all-to-front").accelerator, "");
    EXPECT_EQ(find("app.copy").accelerator, "<Control>c");
    EXPECT_EQ(sections[0].entries.size(), 3u) << "About, a separator, Quit";
    // A separator is an entry with an empty title.
    EXPECT_TRUE(sections[0].entries[1].title.empty());
}
