/*
 * Builds small trees of caches, installs and downloads in a temporary folder, runs the cleanup
 * over them, and checks what went, what stayed and how many bytes were counted. Three things can
 * hold a file back here: a record in the metadata index, a guard from protect_from_cleanup, or a
 * recent access time. The tests therefore age their entries first, so that a survivor shows which
 * of the three kept it. The last test goes through the process-wide platform and web view backend,
 * and puts both back afterwards.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/store/cleanup_protection.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/webview/platform.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;
namespace cache = velmora::nyapp::cache;
namespace metadata = velmora::nyapp::metadata;
using velmora::app_context::AppEnv;
using velmora::update::Channel;

namespace {

// Creates missing parent folders, so a test can name a deep path at once; the size is what later
// shows up in freed_bytes.
void write(fs::path const& path, std::size_t bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Last access two hours ago (or `seconds` from now), last change three hours ago: as an old
// file has them (a newer change time would let reading the entry move its access time).
void age(fs::path const& path, long seconds = -7200)
{
    // The first entry is the access time, the second the modification time. With the default,
    // access lies 7200 s back and modification 10800 s, so access stays the newer of the two.
    timespec times[2] = { { ::time(nullptr) + seconds, 0 }, { ::time(nullptr) - 10800, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives each test its own roots and an index for Prod. The folder is declared first, so it is
// destroyed last, after the index over the database inside it.
class CacheCleanup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database lies in "index", apart from the "data" and "cache" folders, so the cleanup
        // never meets the file it is reading its records from.
        auto prepared = metadata::prepare_database(m_dir.path() / "index");
        ASSERT_TRUE(prepared);
        m_index.emplace(*prepared, AppEnv::Prod);
        m_roots = cache::CacheRoots::of(m_dir.path() / "data", m_dir.path() / "cache");
    }

    velmora::testing::TempDir m_dir;
    std::optional<metadata::MetadataIndex> m_index;
    cache::CacheRoots m_roots;
};

TEST_F(CacheCleanup, ClearsWhatCanBeRecreatedAndKeepsWhatIsInUse)
{
    // Sizes differ between the entries whose fate differs, so the totals below tell which ones
    // were counted, not merely how many.
    write(m_roots.user_cache / "app1" / "a.bin", 100);
    write(m_roots.user_cache / "app2" / "b.bin", 10);
    write(m_roots.temp / "loose.txt", 1);
    write(m_roots.temp / "app1" / "loose.txt", 1);
    write(m_roots.temp / "app1" / "session1" / "s.bin", 20);
    write(m_roots.icons / "abc.png", 5);
    write(m_roots.installed / "kept" / "nyapp.json", 7);
    write(m_roots.installed / "orphan" / "nyapp.json", 30);
    write(m_roots.installed / "fresh" / "nyapp.json", 3);
    // The display icons the user chose live beside the installs; no record names the folder.
    write(m_roots.installed / cache::DISPLAY_ICONS_FOLDER / "icon.png", 9);
    write(m_roots.downloads / "pending.tar.zst", 11);
    write(m_roots.downloads / "stale.tar.zst", 40);
    write(m_roots.downloads / "running.tar.part", 13);
    // Ageing takes the recent access time away as a reason to stay: "kept" must now survive
    // through its record alone, and "display-icons" through its name.
    for (auto const* name : { "kept", "orphan", "display-icons" })
        age(m_roots.installed / name);
    for (auto const* name : { "pending.tar.zst", "stale.tar.zst", "running.tar.part" })
        age(m_roots.downloads / name);
    age(m_roots.installed / "fresh", 3600); // an access time in the future keeps it too

    metadata::NyAppRecord installed;
    installed.nyappid = "app.kept";
    installed.install_path = m_roots.installed / "kept";
    ASSERT_TRUE(m_index->upsert(installed));
    // This archive is as old as the stale one beside it; only the zip_path of this record tells
    // them apart.
    metadata::PendingUpdateRecord pending;
    pending.nyappid = "app.kept";
    pending.zip_path = m_roots.downloads / "pending.tar.zst";
    ASSERT_TRUE(m_index->downloaded_upsert(pending));

    // Protection lasts as long as the guard object does, so it has to be held in a variable across
    // both the count and the clearing.
    auto guard = cache::protect_from_cleanup(
        std::vector<fs::path> { m_roots.user_cache / "app2", m_roots.downloads / "running.tar.part" });
    // Taken before anything is deleted, so that the figure foretold can be compared with the bytes
    // really freed.
    auto const usage = cache::usage_bytes(m_roots, &*m_index);
    // Reading a directory whose change time is newer than its access time moves the access
    // time (relatime); a real orphan's change time is old, this one's cannot be made so.
    age(m_roots.installed / "orphan");
    age(m_roots.installed / "display-icons");
    auto const report = cache::clear_managed_files(m_roots, &*m_index);

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    // 195 in all: app1's cache, its temp session, the icon, the orphaned install and the stale
    // archive. The loose temp files, one byte each, are not in the sum because they stay.
    EXPECT_EQ(report.freed_bytes, 100u + 20 + 5 + 30 + 40);
    EXPECT_EQ(usage, report.freed_bytes);
    EXPECT_EQ(report.skipped_active_paths, 1u); // the user cache; the protected download was no orphan
    EXPECT_TRUE(report.webview.empty());
    for (auto const& gone : { m_roots.user_cache / "app1", m_roots.temp / "app1" / "session1", m_roots.icons / "abc.png",
             m_roots.installed / "orphan", m_roots.downloads / "stale.tar.zst" })
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (auto const& kept : { m_roots.user_cache / "app2", m_roots.temp / "loose.txt", m_roots.temp / "app1" / "loose.txt",
             m_roots.installed / "kept", m_roots.installed / "fresh", m_roots.installed / "display-icons" / "icon.png",
             m_roots.downloads / "pending.tar.zst",
             m_roots.downloads / "running.tar.part" })
        EXPECT_TRUE(fs::exists(kept)) << kept;

    // Once the guard goes, the protected user cache is cleared too.
    guard = {};
    // 23 bytes: app2's cache, and the partial download, which is old and has no record, so without
    // its guard it counts as an orphan. The pending archive is still held by its record.
    EXPECT_EQ(cache::clear_managed_files(m_roots, &*m_index).freed_bytes, 10u + 13);
}

// A null index stands for records that cannot be read. With nothing to tell an orphan from an
// install in use, both record-based steps report a failure and delete nothing, while the user
// cache is still cleared.
TEST_F(CacheCleanup, UnreadableRecordsSpareInstallsAndDownloadsButNotTheRest)
{
    write(m_roots.user_cache / "app1" / "a.bin", 4);
    write(m_roots.installed / "orphan" / "nyapp.json", 30);
    // Old enough to go if the records were known, so its survival is due to the missing index and
    // not to its age.
    age(m_roots.installed / "orphan");
    auto const report = cache::clear_managed_files(m_roots, nullptr);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_TRUE(report.failures[0].starts_with("installed package metadata: "));
    EXPECT_TRUE(report.failures[1].starts_with("staged update metadata: "));
    EXPECT_EQ(report.freed_bytes, 4u);
    EXPECT_TRUE(fs::exists(m_roots.installed / "orphan"));
}

// At start-up an unrecorded folder that an install works in goes however new it is; a recorded
// one stays, also when its record spells the path with a trailing separator, and so do a
// protected one and folders of any other name (an app's default place, the store's own).
TEST_F(CacheCleanup, UnrecordedInstallFoldersGoAtOnceAndEveryOtherStays)
{
    // Three parts joined by dashes, the middle one a version; the prerelease has a further dash
    // inside its version, so splitting at a fixed dash would misread it.
    auto const unpacked = "0a1b2c-1.0.0-1766966400000000000", prerelease = "0a1b2c-2.0.0-beta.1-1766966400000000001",
               kept = "0a1b2c-1.0.1-1766966400000000002", spelled = "3d4e5f-1.0.0-1766966400000000003",
               busy = "3d4e5f-1.1.0-1766966400000000004";
    // No folder is aged here, unlike in the clearing above, since this pass must not wait for the
    // access time to grow old.
    for (auto const* name : { unpacked, prerelease, kept, spelled, busy, "home.staging", "home.previous", "0a1b2c", "notes" })
        write(m_roots.installed / name / "nyapp.json", 5);
    write(m_roots.installed / cache::DISPLAY_ICONS_FOLDER / "icon.png", 9);
    metadata::NyAppRecord first;
    first.nyappid = "app.kept";
    first.install_path = m_roots.installed / kept;
    ASSERT_TRUE(m_index->upsert(first));
    metadata::NyAppRecord second;
    second.nyappid = "app.spelled";
    // Built as text to get a doubled separator and a trailing one. Comparing the stored string
    // with the folder's path would miss the match and remove a recorded install.
    second.install_path = m_roots.installed.string() + "//" + spelled + "/";
    ASSERT_TRUE(m_index->upsert(second));
    auto guard = cache::protect_from_cleanup(m_roots.installed / busy);

    auto const report = cache::remove_unrecorded_installs(m_roots.installed, *m_index);
    EXPECT_TRUE(report.failures.empty());
    // Four folders of 5 bytes each: the unrecorded release and prerelease, "home.staging" and
    // "home.previous".
    EXPECT_EQ(report.freed_bytes, 4 * 5u);
    std::set<std::string> left;
    for (auto const& entry : fs::directory_iterator(m_roots.installed))
        left.insert(entry.path().filename().string());
    // The first two have records and the third a guard; the others have none, and stay because of
    // their names.
    EXPECT_EQ(left, (std::set<std::string> { kept, spelled, busy, "0a1b2c", "notes", "display-icons" }));
}

TEST_F(CacheCleanup, TouchingSetsOneTimeStampOnly)
{
    auto const file = m_dir.path() / "f";
    write(file, 1);
    // Puts the access time two hours back, so that the touch makes a jump the check cannot mistake
    // for the file's creation.
    age(file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    cache::touch_access_time(file);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Five seconds of slack cover the time that passes between the touch and this check.
    EXPECT_GE(after.st_atim.tv_sec, ::time(nullptr) - 5);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    cache::touch_access_time(m_dir.path() / "missing"); // ignored

    // The calls without arguments depend on the registered platform, so this part runs only while
    // there is none: clearing is an error then, but counting simply gives 0.
    if (!velmora::nyapp::get_platform()) {
        auto cleared = cache::clear();
        ASSERT_FALSE(cleared);
        EXPECT_EQ(cleared.error().text(), "app runtime is not initialized");
        EXPECT_EQ(cache::usage_bytes(), 0u);
    }
}

// The web view layer's own answers, each once: a failure, a request dropped unanswered, and
// no support.
class AnsweringBackend final : public velmora::webview::WebViewBackend {
public:
    enum class Answer { Failure, Dropped, Unsupported };
    explicit AnsweringBackend(Answer answer)
        : m_answer(answer)
    {
    }
    // Only the clearing is under test, so asking for a view is refused.
    std::expected<std::unique_ptr<velmora::webview::PlatformWebView>, velmora::webview::WebViewError> create(
        velmora::webview::PlatformViewRequest const&) override
    {
        return std::unexpected(velmora::webview::WebViewError::unsupported("views"));
    }
    velmora::webview::Async<velmora::webview::VoidResult> clear_default_store(
        velmora::webview::DataKinds, std::optional<std::uint64_t>) override
    {
        using velmora::webview::WebViewError;
        switch (m_answer) {
        case Answer::Failure:
            return velmora::webview::ready_async<velmora::webview::VoidResult>(
                std::unexpected(WebViewError::generic("the data store refused")));
        case Answer::Unsupported:
            return velmora::webview::ready_async<velmora::webview::VoidResult>(
                std::unexpected(WebViewError::unsupported("website data store")));
        case Answer::Dropped: break;
        }
        // Nothing is ever sent: the sender is destroyed when the function returns, and the waiting
        // side sees a closed channel, which is reported as "clear cache was canceled".
        auto [sender, receiver] = velmora::base::make_oneshot<velmora::webview::VoidResult>();
        // The explicit move is needed because a structured binding is not moved implicitly on
        // return.
        return std::move(receiver);
    }

private:
    Answer m_answer;
};

// The clearing as the running host does it, through the web view layer: its failures read in
// their display form after "WebView cache: ".
TEST_F(CacheCleanup, WebViewFailuresAreReportedInTheirDisplayForm)
{
    namespace nyapp = velmora::nyapp;
    nyapp::clear_platform();
    auto const previous = velmora::webview::installed_backend();
    // A destructor does the restoring so that it also happens when a failed ASSERT leaves the test
    // early.
    struct Restore {
        std::shared_ptr<velmora::webview::WebViewBackend> backend;
        ~Restore()
        {
            nyapp::clear_platform();
            velmora::webview::install_backend(backend);
        }
    } const restore { previous };
    // Uses the fixture's folders, so the clearing without arguments works on temporary data.
    ASSERT_TRUE(nyapp::register_platform(velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
        .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" })));

    using Answer = AnsweringBackend::Answer;
    struct Case {
        Answer answer;
        char const* webview;
        std::optional<std::string> failure;
    };
    // The text has two layers: the step's label, then the error's own display form, which begins
    // with "WebView error: ". Lack of support is a state of its own and not a failure.
    for (auto const& c : { Case { Answer::Failure, "failed", "WebView cache: WebView error: the data store refused" },
             Case { Answer::Dropped, "failed", "WebView cache: WebView error: clear cache was canceled" },
             Case { Answer::Unsupported, "unsupported", std::nullopt } }) {
        SCOPED_TRACE(c.webview);
        velmora::webview::install_backend(std::make_shared<AnsweringBackend>(c.answer));
        auto const report = cache::clear();
        ASSERT_TRUE(report) << report.error().to_string();
        EXPECT_EQ(report->webview, c.webview);
        if (c.failure) {
            ASSERT_FALSE(report->failures.empty());
            // Other steps may have put failures of their own in the list, so only the last entry
            // is compared, and in the case below each one is searched.
            EXPECT_EQ(report->failures.back(), *c.failure);
        } else {
            for (auto const& failure : report->failures)
                EXPECT_EQ(failure.find("WebView"), std::string::npos) << failure;
        }
    }
}

}
