/*
 * Drives the package store end to end: archives are built in memory, written to the download
 * folder, recorded as pending, applied, and then checked through both the metadata index and the
 * files on disk. The Install fixture holds one temporary directory with an index and an update
 * manager over it, and tests may close and reopen that pair to let another process work on the
 * same data. The Uninstall fixture adds a registry and a display layer that read the same index,
 * so that one uninstall can be checked across all of them. A recurring pattern is stage, apply,
 * then compare the install record, the pending record and the directories. The closing test needs
 * no store and checks only how an installed manifest is resolved through links.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include "store/archive_fixture.h"
#include "store/mode_override.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
using velmora::app_context::AppEnv;
using velmora::nyapp::test::TarEntry;
using velmora::update::Channel;

namespace {

// The extra text is pasted right after the pages array, so it has to bring its own leading comma,
// as in `,"logic":"../../secret.js"`. Nothing is escaped, so the arguments must already be valid
// inside JSON strings.
std::string manifest_json(std::string const& appid, std::string const& version, std::string const& extra = "")
{
    return R"({"appId":")" + appid + R"(","version":")" + version
        + R"(","pages":[{"name":"home","path":"pages/home.html"}])" + extra + "}";
}

// The home page carries the version, which lets a test tell from the files alone which version is
// on disk. Filler files make an apply take longer: 400 of them add 400 x 16 KiB, or 6.25 MiB,
// before compression, numbered f0 to f399.
std::string package(std::string const& appid, std::string const& version, std::size_t filler_files = 0)
{
    std::vector<TarEntry> entries { TarEntry::file("nyapp.json", manifest_json(appid, version)),
        TarEntry::file("pages/home.html", "<p>" + version + "</p>") };
    for (std::size_t i = 0; i < filler_files; ++i)
        entries.push_back(TarEntry::file("assets/f" + std::to_string(i) + ".bin", std::string(16 * 1024, char('a' + i % 26))));
    return nyapp::test::make_tar_zst(entries);
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected content fails instead of throwing.
std::string read(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Holds the store under test. The index and manager exist only between open() and close(), so
// helpers that use them, such as write_archive(), stage() and installed(), must be called while
// the store is open.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A constant replaces the device's own fingerprint, so results do not vary with the
        // machine. The lambda captures nothing and therefore does not depend on this fixture's
        // lifetime.
        nyapp::set_fingerprint_source([]() -> std::expected<std::string, std::string> { return std::string("device"); });
        open();
    }

    // Can be called again after close(): it prepares the same data directory and so sees what an
    // earlier session or a child process wrote. The index must be set before the manager, which is
    // constructed from it. A failed ASSERT leaves only this helper, with both members still empty.
    void open()
    {
        auto prepared = metadata::prepare_database(m_dir.path() / "data");
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        m_index.emplace(*prepared, AppEnv::Prod);
        m_manager.emplace(nyapp::StoreDirs { m_dir.path() / "data", m_dir.path() / "cache" }, *m_index);
    }
    // Releases in the reverse order of open(), so the manager is gone before the index it was
    // built from.
    void close()
    {
        m_manager.reset();
        m_index.reset();
    }

    // The file goes into the manager's own download folder, which matters because files elsewhere
    // are not deleted with their record. Writing to a name already in use replaces its content.
    fs::path write_archive(std::string const& name, std::string const& bytes)
    {
        auto const path = m_manager->dirs().downloads() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the archive is complete before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Only records the pending update and looks at neither the archive nor its content. Tests rely
    // on this to stage files that do not exist, lie elsewhere or contradict the given version.
    void stage(std::string const& appid, velmora::update::SemanticVersion version, fs::path const& archive,
        std::optional<std::string> checksum = std::nullopt, Channel channel = Channel::Release)
    {
        ASSERT_TRUE(m_index->downloaded_upsert({ .nyappid = appid, .release_type = channel,
            .version = version, .zip_path = archive, .checksum_sha256 = std::move(checksum) }));
    }

    // Looks at the release channel only and gives nullopt when no such install is recorded. A
    // lookup that itself fails makes value() throw, which ends the test as a failure.
    std::optional<metadata::NyAppRecord> installed(std::string const& appid)
    {
        return m_index->get(appid, Channel::Release).value();
    }

    // Installs 1.0.0 of the app and answers its directory.
    fs::path install_first(std::string const& appid)
    {
        stage(appid, { 1, 0, 0 }, write_archive("v1.tar.zst", package(appid, "1.0.0")));
        auto applied = m_manager->apply_downloaded_update(appid, Channel::Release);
        // EXPECT is used because ASSERT needs a function returning void. If the apply failed, the
        // value() call below throws on the missing record.
        EXPECT_TRUE(applied) << applied.error().to_string();
        return installed(appid).value().install_path;
    }

    // Declared first and so destroyed last, after the manager and index that work inside this
    // directory.
    velmora::testing::TempDir m_dir { "velmora-install" };
    std::optional<metadata::MetadataIndex> m_index;
    std::optional<nyapp::UpdateManager> m_manager;
};

// The hash covers the whole URL and the environment, while the readable part of the name comes
// from the path alone. Two URLs differing only in `sig=x` and `sig=y` thus share the ending
// `_app-1.2.0.tar.zst` but still get different file names.
TEST_F(Install, ArchiveNamesFollowTheUrl)
{
    auto const prod = nyapp::hash_url("https://h/pkg/app-1.2.0.tar.zst?sig=x", AppEnv::Prod);
    EXPECT_EQ(prod.size(), 16u);
    EXPECT_NE(prod, nyapp::hash_url("https://h/pkg/app-1.2.0.tar.zst?sig=x", AppEnv::Dev));
    auto const a = nyapp::archive_file_name("https://h/pkg/app-1.2.0.tar.zst?sig=x", AppEnv::Prod);
    auto const b = nyapp::archive_file_name("https://h/pkg/app-1.2.0.tar.zst?sig=y", AppEnv::Prod);
    EXPECT_EQ(a, prod + "_app-1.2.0.tar.zst");
    EXPECT_TRUE(b.ends_with("_app-1.2.0.tar.zst"));
    EXPECT_NE(a, b);
    // The dot in `latest#x.y` belongs to the fragment, not to the last path segment. That segment
    // has no archive extension, so the name is just the hash with `.tar.zst` added.
    EXPECT_EQ(nyapp::archive_file_name("https://h/download/latest#x.y", AppEnv::Prod),
        nyapp::hash_url("https://h/download/latest#x.y", AppEnv::Prod) + ".tar.zst");
    // Only the final extension is exchanged: `.tar.zst` becomes `.tar.part`, not `.part`.
    EXPECT_EQ(nyapp::partial_path_for("/d/x_app-1.2.0.tar.zst"), fs::path("/d/x_app-1.2.0.tar.part"));
}

// Applying does not overwrite in place. The new version gets a directory of its own, the record
// moves to it, and then neither the old directory, the archive nor the pending record may remain.
TEST_F(Install, ApplySwitchesToANewDirectoryAndRemovesTheOld)
{
    EXPECT_TRUE(m_manager->apply_downloaded_update("com.a", Channel::Release)) << "nothing pending is success";
    auto const first = install_first("com.a");
    EXPECT_EQ(read(first / "pages/home.html"), "<p>1.0.0</p>");
    EXPECT_TRUE(first.parent_path() == m_manager->dirs().installs());

    auto const v2 = write_archive("v2.tar.zst", package("com.a", "1.2.4"));
    // The digest has to be taken before the apply, because a successful apply deletes the archive.
    auto const digest = nyapp::sha256_hex(v2).value();
    stage("com.a", { 1, 2, 4 }, v2);
    ASSERT_TRUE(m_manager->apply_downloaded_update("com.a", Channel::Release));
    auto const record = installed("com.a").value();
    EXPECT_EQ(record.version, (velmora::update::SemanticVersion { 1, 2, 4 }));
    EXPECT_NE(record.install_path, first);
    EXPECT_EQ(read(record.install_path / "pages/home.html"), "<p>1.2.4</p>");
    EXPECT_EQ(record.checksum_sha256, digest) << "a pending record without a checksum records the archive's";
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(v2));
    EXPECT_FALSE(m_index->downloaded_get("com.a", Channel::Release).value());
}

// Each refused package must cost exactly its own archive and pending record. The install record,
// the files it points to and the number of install directories stay as they were after 1.0.0.
TEST_F(Install, UnusablePackagesLeaveTheInstalledVersionUntouched)
{
    auto const first = install_first("com.a");
    auto const good = package("com.a", "1.2.4");
    std::string flipped = good;
    // XOR with 0x40 flips one bit, so the byte is certain to change whatever its value, while the
    // length of the archive stays the same.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    struct Case {
        std::string name;
        std::string bytes;
        std::string message_start;
    };
    // The cases fail at different depths: some while decompressing, some on an entry that is not
    // allowed, some only once the manifest is compared with the pending record. The sparse entry
    // declares 4 << 30 bytes, which is 4 GiB, while carrying only four bytes of data, so the size
    // limit is reached without a large archive.
    std::vector<Case> const cases {
        { "truncated", good.substr(0, good.size() / 2), "I/O error: Failed to extract archive " },
        { "corrupt", flipped, "I/O error: Failed to extract archive " },
        { "not zstd", std::string(300, 'x'), "I/O error: Failed to extract archive " },
        { "hostile", nyapp::test::make_tar_zst({ TarEntry::file("nyapp.json", manifest_json("com.a", "1.2.4")),
                         TarEntry::symlink("up", "../../../..") }),
            "I/O error: Failed to extract archive " },
        // Placed up to its last entry, which declares more than the expanded size limit.
        { "over a limit at its end",
            nyapp::test::make_tar_zst({ TarEntry::file("nyapp.json", manifest_json("com.a", "1.2.4")),
                TarEntry::file("pages/home.html", "<p>1.2.4</p>"),
                TarEntry::sparse("pages/hole.bin", "data", std::int64_t { 4 } << 30) }),
            "I/O error: Failed to extract archive " },
        { "other app id", package("COM.A", "1.2.4"), "" },
        { "other version", package("com.a", "1.2.3"), "" },
        { "no manifest", nyapp::test::make_tar_zst({ TarEntry::file("x", "y") }), "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const archive = write_archive("bad.tar.zst", c.bytes);
        // Every case is staged as com.a 1.2.4, so the package built for 1.2.3 and the one built
        // for COM.A each contradict their record in one respect. App ids are compared with case.
        stage("com.a", { 1, 2, 4 }, archive);
        auto const before = fs::directory_iterator(m_manager->dirs().installs());
        auto result = m_manager->apply_downloaded_update("com.a", Channel::Release);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().to_string().starts_with(c.message_start)) << result.error().to_string();
        auto const record = installed("com.a").value();
        EXPECT_EQ(record.install_path, first);
        EXPECT_EQ(read(first / "pages/home.html"), "<p>1.0.0</p>");
        EXPECT_FALSE(m_index->downloaded_get("com.a", Channel::Release).value()) << "an unusable package is dropped";
        EXPECT_FALSE(fs::exists(archive));
        std::size_t dirs = 0;
        for ([[maybe_unused]] auto const& entry : fs::directory_iterator(m_manager->dirs().installs()))
            ++dirs;
        // The one directory left is that of 1.0.0, since each install sits directly under
        // installs(). A leftover from a failed extraction would raise the count.
        EXPECT_EQ(dirs, 1u) << "no half-installed directory stays";
    }

    // The last refusal already dropped the pending record, so this apply finds nothing to do and
    // succeeds. A bad package is therefore not tried again and again.
    auto other_app = m_manager->apply_downloaded_update("com.a", Channel::Release);
    EXPECT_TRUE(other_app);

    stage("com.a", { 1, 2, 4 }, write_archive("v.tar.zst", package("COM.A", "1.2.4")));
    EXPECT_EQ(m_manager->apply_downloaded_update("com.a", Channel::Release).error().text(),
        "package nyapp.json appId 'COM.A' does not match 'com.a'");

    // Each manifest failure says one thing.
    struct Refusal {
        std::string name;
        std::string manifest;
        std::string message_tail;
    };
    for (auto const& r : std::vector<Refusal> {
             { "logic leaving the package", manifest_json("com.a", "1.2.4", R"(,"logic":"../../secret.js")"),
                 R"(nyapp.json: "logic" entry must stay within the nyapp package: "../../secret.js")" },
             { "no JSON", "{nyapp", "nyapp.json (" },
         }) {
        SCOPED_TRACE(r.name);
        stage("com.a", { 1, 2, 4 },
            write_archive("v.tar.zst", nyapp::test::make_tar_zst({ TarEntry::file("nyapp.json", r.manifest) })));
        auto const refused = m_manager->apply_downloaded_update("com.a", Channel::Release);
        ASSERT_FALSE(refused);
        auto const shown = refused.error().to_string();
        EXPECT_NE(shown.find(r.message_tail), std::string::npos) << shown;
        // The two phrases belong to different causes, a path that leaves the package and a file
        // that is not JSON. One message containing both would mislabel the failure.
        EXPECT_EQ(shown.find("must stay within the nyapp package") != std::string::npos
                && shown.find("is not valid JSON file") != std::string::npos,
            false)
            << shown;
    }
    stage("com.a", { 1, 2, 4 }, write_archive("v.tar.zst", package("com.a", "1.2.3")));
    EXPECT_EQ(m_manager->apply_downloaded_update("com.a", Channel::Release).error().text(),
        "package nyapp.json version '1.2.3' does not match '1.2.4' for com.a");
}

TEST_F(Install, VanishedArchivesAndForeignPathsOnlyLoseTheirRecord)
{
    auto const first = install_first("com.a");
    // Nothing is written under this name. An archive that has disappeared counts as success: the
    // stale record goes and the installed version stays.
    stage("com.a", { 2, 0, 0 }, m_manager->dirs().downloads() / "gone.tar.zst");
    EXPECT_TRUE(m_manager->apply_downloaded_update("com.a", Channel::Release));
    EXPECT_FALSE(m_index->downloaded_get("com.a", Channel::Release).value());
    EXPECT_EQ(installed("com.a")->install_path, first);

    // A record naming a file outside the download folder never deletes that file.
    auto const foreign = m_dir.path() / "precious.txt";
    std::ofstream(foreign) << "keep";
    stage("com.a", { 2, 0, 0 }, foreign);
    // The file exists but is no package, so the apply fails, unlike the vanished archive above.
    // The record is dropped all the same, while the file stays because it lies outside the
    // download folder.
    ASSERT_FALSE(m_manager->apply_downloaded_update("com.a", Channel::Release));
    EXPECT_EQ(read(foreign), "keep");
    EXPECT_FALSE(m_index->downloaded_get("com.a", Channel::Release).value());

    // The path starts with the download folder, so a plain prefix comparison would take it for a
    // file of the store. The `..` parts have to be resolved before deciding whether the file may
    // be deleted.
    stage("com.a", { 2, 0, 0 }, m_manager->dirs().downloads() / ".." / ".." / ".." / ".." / "precious.txt");
    EXPECT_TRUE(m_manager->remove_pending_update("com.a", Channel::Release));
    EXPECT_EQ(read(foreign), "keep");
}

// The checksum is trimmed and lowercased: "ABCDEF\n" is stored as "abcdef", and blanks alone store
// no checksum. The second call also shows that a new record for the same app and channel replaces
// the old checksum instead of keeping it. A version needs all three parts, so "1.2" is refused.
TEST_F(Install, RecordInstallMetadataNormalisesTheChecksum)
{
    ASSERT_TRUE(m_manager->record_install_metadata("com.a", Channel::Draft, "1.2.3", m_dir.path() / "x",
        std::string_view("ABCDEF\n")));
    auto const record = m_index->get("com.a", Channel::Draft).value().value();
    EXPECT_EQ(record.checksum_sha256, "abcdef");
    EXPECT_EQ(record.fingermark, nyapp::nyapp_fingermark("com.a", Channel::Draft));
    EXPECT_TRUE(m_manager->record_install_metadata("com.a", Channel::Draft, "1.2.3", m_dir.path() / "x", "  "));
    EXPECT_FALSE(m_index->get("com.a", Channel::Draft).value()->checksum_sha256);
    EXPECT_EQ(m_manager->record_install_metadata("com.a", Channel::Draft, "1.2", m_dir.path() / "x", std::nullopt)
                  .error()
                  .text(),
        "Invalid semantic version: 1.2");
}

// A process killed at any moment of an apply leaves the old or the new version installed,
// complete, never neither.
TEST_F(Install, AKillDuringApplyLeavesOldOrNew)
{
    auto const first = install_first("com.a");
    auto const big = write_archive("v2.tar.zst", package("com.a", "2.0.0", 400));
    stage("com.a", { 2, 0, 0 }, big);
    // The store is closed before forking so that the child opens the data itself and does not
    // inherit an open index from the parent.
    close();

    bool saw_old = false;
    bool saw_new = false;
    // The delays from 0 to 80000 microseconds spread the kill over different stages of the apply,
    // and -1 means the child is left to finish. Rounds build on each other: a killed round that
    // left 1.0.0 installed is followed by a new apply over whatever it left behind.
    for (int delay_us : { 0, 500, 2000, 5000, 10000, 20000, 40000, 80000, -1 }) {
        SCOPED_TRACE(delay_us);
        // Each round starts from the installed 1.0.0 with 2.0.0 pending.
        open();
        auto const current = installed("com.a").value();
        // A kill can land after the switch to 2.0.0. There is then nothing left to interrupt, so
        // the loop ends early and the round without a kill may not run.
        if (current.version != velmora::update::SemanticVersion { 1, 0, 0 }) {
            close();
            break;
        }
        close();

        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // From here on the child must leave through _exit. Returning would run the rest of the
            // test and the fixture's destructors a second time, on the directory the parent still
            // uses. Exit code 2 means the database could not be prepared, 1 a failed apply and 0
            // success.
            auto prepared = metadata::prepare_database(m_dir.path() / "data");
            if (!prepared)
                ::_exit(2);
            nyapp::UpdateManager manager({ m_dir.path() / "data", m_dir.path() / "cache" },
                metadata::MetadataIndex(*prepared, AppEnv::Prod));
            ::_exit(manager.apply_downloaded_update("com.a", Channel::Release) ? 0 : 1);
        }
        int status = 0;
        if (delay_us >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            ::kill(child, SIGKILL);
            // Waiting for the killed child ensures that it no longer runs, and so no longer
            // writes, when the parent reopens the store.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        } else {
            // The last round runs to the end, within a bound.
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            pid_t done = 0;
            // With WNOHANG, waitpid answers 0 while the child is still running, so this polls
            // every 5 ms until the child ends or 60 seconds have passed.
            while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The child has to be killed and reaped before FAIL, which returns from the test at
            // once and would otherwise leave it working in a directory that is being torn down.
            if (done == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                FAIL() << "the apply did not finish";
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        open();
        auto const record = installed("com.a");
        ASSERT_TRUE(record) << "no version installed after the kill";
        // A record alone does not prove a usable install. The manifest must validate, its version
        // must equal the recorded one, and the page must carry that same version, which rules out
        // a mix of old and new files.
        auto const config = nyapp::validate_installed_nyapp_manifest(record->install_path);
        ASSERT_TRUE(config) << config.error().to_string();
        EXPECT_EQ(config->version, record->version.to_version_string());
        EXPECT_EQ(read(record->install_path / "pages/home.html"), "<p>" + config->version + "</p>");
        if (record->version == velmora::update::SemanticVersion { 2, 0, 0 }) {
            saw_new = true;
            // f399 is the last of the 400 filler files added to the archive, so its presence shows
            // that the recorded directory was not cut off partway.
            EXPECT_TRUE(fs::exists(record->install_path / "assets/f399.bin"));
        } else {
            saw_old = true;
            EXPECT_EQ(record->install_path, first);
        }
        close();
    }
    // Holds whichever way the loop ended: either an earlier round had already reached 2.0.0, or
    // the final round ran to completion.
    EXPECT_TRUE(saw_new);
    EXPECT_TRUE(saw_old || saw_new);
}


// Directory modes from the package are kept on disk, and they must not stop the store from
// removing that install later, whether by update or by uninstall.
TEST_F(Install, PackagesWithDirectoriesTheirOwnerCannotEnterAreUpdatedAwayAndUninstalled)
{
    // Mode 0500 lets the owner list and enter `locked` but not delete `a.txt` from it, and mode 0
    // hides even the content of `sealed`. Both directory entries follow the files beneath them, so
    // the modes must not get in the way of placing those files.
    auto const locked = [](std::string const& version) {
        return nyapp::test::make_tar_zst({
            TarEntry::file("nyapp.json", manifest_json("com.a", version)),
            TarEntry::file("pages/home.html", "<p>" + version + "</p>"),
            TarEntry::file("locked/a.txt", "a"),
            TarEntry::dir("locked", 0500),
            TarEntry::file("sealed/inner/b.txt", "b"),
            TarEntry::dir("sealed", 0),
        });
    };
    stage("com.a", { 1, 0, 0 }, write_archive("v1.tar.zst", locked("1.0.0")));
    ASSERT_TRUE(m_manager->apply_downloaded_update("com.a", Channel::Release));
    auto const first = installed("com.a").value().install_path;
    struct stat info {};
    ASSERT_EQ(::stat((first / "locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0500u);
    ASSERT_EQ(::stat((first / "sealed").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0u);

    stage("com.a", { 2, 0, 0 }, write_archive("v2.tar.zst", locked("2.0.0")));
    close();
    // Mode bits do not hold back a process run by root, so the removal is run through
    // run_without_mode_override, where the restrictive modes matter. The job opens its own manager
    // on the same data while the fixture's is closed. It yields 0 for success, 1 for a failed job
    // and 2 for an unprepared database.
    auto const in_child = [this](auto job) {
        return nyapp::test::run_without_mode_override([&] {
            auto prepared = metadata::prepare_database(m_dir.path() / "data");
            if (!prepared)
                return 2;
            nyapp::UpdateManager manager({ m_dir.path() / "data", m_dir.path() / "cache" },
                metadata::MetadataIndex(*prepared, AppEnv::Prod));
            return job(manager) ? 0 : 1;
        });
    };
    EXPECT_EQ(in_child([](nyapp::UpdateManager& manager) {
        return manager.apply_downloaded_update("com.a", Channel::Release).has_value();
    }), 0);
    open();
    auto const second = installed("com.a").value().install_path;
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first)) << "the previous install goes whatever its modes";
    close();

    EXPECT_EQ(in_child([](nyapp::UpdateManager& manager) {
        return manager.uninstall_installed("com.a", Channel::Release, [](std::string const&) { return false; }).has_value();
    }), 0);
    EXPECT_FALSE(fs::exists(second));
    open();
}

// Only a release install ends the use of the builtin copy; a draft install leaves it registered. A
// development root is stronger still and stays the source even after a release install.
TEST_F(Install, AReleaseInstallTakesOverFromTheBuiltinCopy)
{
    nyapp::register_builtin_asset_bundle("com.builtin");
    nyapp::register_nyapp_bundle_source("com.dev", nyapp::NyAppBundleSource::dev_root(m_dir.path() / "dev"));

    stage("com.builtin", { 1, 0, 0 }, write_archive("d.tar.zst", package("com.builtin", "1.0.0")), std::nullopt,
        Channel::Draft);
    ASSERT_TRUE(m_manager->apply_downloaded_update("com.builtin", Channel::Draft));
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("com.builtin"), nyapp::NyAppBundleSource::builtin_assets())
        << "a draft install leaves the shipped copy in use";
    install_first("com.builtin");
    EXPECT_FALSE(nyapp::nyapp_bundle_source_for("com.builtin"));

    install_first("com.dev");
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("com.dev"), nyapp::NyAppBundleSource::dev_root(m_dir.path() / "dev"));
}

// Adds the services that hold per-app data outside the install directories, so that a full
// uninstall can be followed through registry, icons and display settings.
class Uninstall : public Install {
protected:
    void SetUp() override
    {
        // The base has to run first, because the callbacks below dereference m_index.
        Install::SetUp();
        nyapp::registry::RegistryDeps registry;
        registry.provider = [] { return std::shared_ptr<velmora::provider::NyAppRegistryProvider>(); };
        // The callback returns a copy of the index as it is at the time of the call. It therefore
        // needs an open store whenever the registry uses it.
        registry.index = [this] { return *m_index; };
        registry.icons_dir = [this] { return m_dir.path() / "cache" / "icons"; };
        registry.changed = [](std::vector<std::string> const&) { };
        // The registry is created before the display, which takes the shared pointer by value
        // further down and would otherwise be given a null one.
        m_registry = nyapp::registry::NyAppRegistry::create(std::move(registry));
        m_platform = velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
            .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" });
        nyapp::app_display::AppDisplayDeps display;
        display.registry = m_registry;
        display.index = [this] { return *m_index; };
        display.platform = [this] { return m_platform; };
        display.home_app_id = [] { return std::optional<std::string>(); };
        display.running_app_name = [](std::string const&) { return std::optional<std::string>(); };
        m_display = nyapp::app_display::AppDisplay::create(std::move(display));
    }

    nyapp::UninstallServices services()
    {
        // The predicate reads m_open when it is called, so a test marks an app as open simply by
        // assigning its id.
        return { [this](std::string const& id) { return id == m_open; }, m_registry, m_display };
    }

    // Everything the store keeps for an installed app, on both channels.
    void populate(std::string const& appid)
    {
        install_first(appid);
        // The draft exists only as a record and an empty directory made by hand, without going
        // through an apply. That is enough for uninstall to have a second channel to remove.
        ASSERT_TRUE(m_manager->record_install_metadata(appid, Channel::Draft, "0.9.0",
            m_manager->dirs().installs() / (appid + "-draft"), std::nullopt));
        fs::create_directories(m_manager->dirs().installs() / (appid + "-draft"));
        for (auto channel : { Channel::Release, Channel::Draft }) {
            // User data, cache and storage are keyed by the fingermark, which is derived from app
            // id and channel, so each channel gets its own set.
            auto const mark = nyapp::nyapp_fingermark(appid, channel);
            fs::create_directories(m_manager->dirs().user_data(mark));
            std::ofstream(m_manager->dirs().user_data(mark) / "save") << "x";
            fs::create_directories(m_manager->dirs().user_cache(mark));
            // Opening an ofstream does not create missing directories, so the parent has to exist
            // before the storage file is written.
            fs::create_directories(m_manager->dirs().storage_file(mark).parent_path());
            std::ofstream(m_manager->dirs().storage_file(mark)) << "kv";
        }
        metadata::RegistryRecord record;
        record.appid = appid;
        record.status = "published";
        record.icon_file = appid + ".png";
        ASSERT_TRUE(m_index->registry_upsert(record));
        fs::create_directories(m_dir.path() / "cache" / "icons");
        std::ofstream(m_dir.path() / "cache" / "icons" / *record.icon_file) << "icon";
        auto const chosen = m_dir.path() / (appid + ".svg");
        // The app id inside the SVG gives each app different icon bytes, so the icons of two apps
        // cannot be mistaken for one and the same content.
        std::ofstream(chosen) << "<svg id=\"" + appid + "\"/>";
        ASSERT_TRUE(m_display->apply_patch(appid, { nyapp::app_display::FieldChange<std::string>::set("Mine"),
                                                        nyapp::app_display::FieldChange<fs::path>::set(chosen) }));
    }

    // Needs an app that has already been given an icon, because directory_iterator throws when the
    // folder does not exist.
    std::size_t display_icons() const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] auto const& entry : fs::directory_iterator(*m_display->icon_dir()))
            ++count;
        return count;
    }

    std::shared_ptr<nyapp::registry::NyAppRegistry> m_registry;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    std::shared_ptr<nyapp::app_display::AppDisplay> m_display;
    std::string m_open;
};

TEST_F(Uninstall, RemovesEverythingButAPendingUpdate)
{
    populate("com.a");
    // The second app has the same kinds of data as the first and is checked afterwards, which
    // catches a removal that reaches beyond the given app id.
    populate("com.b");
    auto const release = installed("com.a").value();
    auto const pending = write_archive("next.tar.zst", package("com.a", "2.0.0"));
    stage("com.a", { 2, 0, 0 }, pending);
    ASSERT_EQ(display_icons(), 2u);

    ASSERT_TRUE(m_manager->uninstall_all("com.a", services()));
    EXPECT_FALSE(fs::exists(release.install_path));
    EXPECT_FALSE(fs::exists(m_manager->dirs().installs() / "com.a-draft"));
    for (auto channel : { Channel::Release, Channel::Draft }) {
        auto const mark = nyapp::nyapp_fingermark("com.a", channel);
        EXPECT_FALSE(fs::exists(m_manager->dirs().user_data(mark)));
        EXPECT_FALSE(fs::exists(m_manager->dirs().user_cache(mark)));
        EXPECT_FALSE(fs::exists(m_manager->dirs().storage_file(mark)));
        EXPECT_FALSE(m_index->get("com.a", channel).value());
    }
    EXPECT_FALSE(m_index->registry_get("com.a").value());
    EXPECT_FALSE(fs::exists(m_dir.path() / "cache" / "icons" / "com.a.png"));
    EXPECT_FALSE(m_index->app_display_get("com.a").value());
    // Two icons were counted before the uninstall, so the one remaining is that of com.b.
    EXPECT_EQ(display_icons(), 1u);
    EXPECT_NE(m_display->display_name("com.a"), "Mine");
    // What survives: the pending update.
    EXPECT_TRUE(m_index->downloaded_get("com.a", Channel::Release).value());
    EXPECT_TRUE(fs::exists(pending));

    // The other app is untouched.
    auto const other = installed("com.b").value();
    EXPECT_TRUE(fs::exists(other.install_path / "nyapp.json"));
    EXPECT_TRUE(fs::exists(m_manager->dirs().user_data(other.fingermark) / "save"));
    EXPECT_TRUE(fs::exists(m_dir.path() / "cache" / "icons" / "com.b.png"));
    EXPECT_EQ(m_display->display_name("com.b"), "Mine");

    // An app that was never installed uninstalls without complaint.
    EXPECT_TRUE(m_manager->uninstall_all("com.never", services()));
}

// The refusal has to come before the first deletion. Checking files, registry entry and display
// name afterwards shows that no part of the uninstall was carried out.
TEST_F(Uninstall, AnOpenAppIsRefusedAndKeepsEverything)
{
    populate("com.a");
    auto const record = installed("com.a").value();
    m_open = "com.a";
    auto refused = m_manager->uninstall_all("com.a", services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), nyapp::NyAppError::Kind::UnsupportedOperation);
    EXPECT_EQ(refused.error().text(), "cannot uninstall an opened app");
    EXPECT_TRUE(fs::exists(record.install_path / "nyapp.json"));
    EXPECT_TRUE(fs::exists(m_manager->dirs().user_data(record.fingermark) / "save"));
    EXPECT_TRUE(m_index->registry_get("com.a").value());
    EXPECT_EQ(m_display->display_name("com.a"), "Mine");
}

// The paths in a record decide what uninstall would delete, so both the install path and the
// fingermark are pointed outside the store here. Uninstall still succeeds and drops the record,
// but leaves the files.
TEST_F(Uninstall, RecordsNamingForeignPlacesNeverDeleteThem)
{
    auto const precious = m_dir.path() / "precious";
    fs::create_directories(precious);
    std::ofstream(precious / "file") << "keep";
    ASSERT_TRUE(m_manager->record_install_metadata("com.a", Channel::Release, "1.0.0", precious, std::nullopt));
    auto record = installed("com.a").value();
    // record_install_metadata derives the fingermark itself, so this value can only be planted by
    // writing the record straight to the index. Used as a path component, it would climb out of
    // the data folders.
    record.fingermark = "../../../precious";
    ASSERT_TRUE(m_index->upsert(record));
    ASSERT_TRUE(m_manager->uninstall_all("com.a", services()));
    EXPECT_EQ(read(precious / "file"), "keep");
    EXPECT_FALSE(installed("com.a"));
}

}

// A package placed by hand (not through extraction) may carry any links: the installed-manifest
// check reads a manifest only when it resolves inside the folder.
TEST(InstalledManifest, IsReadOnlyWhenItResolvesInsideThePackage)
{
    velmora::testing::TempDir dir;
    auto const package = dir.path() / "package";
    fs::create_directories(package / "meta");
    // This manifest is well formed, so a refusal can only come from where the file lies and not
    // from what it contains.
    std::ofstream(dir.path() / "outside.json") << manifest_json("com.outside", "6.6.6");
    std::ofstream(package / "meta" / "real.json") << manifest_json("com.inside", "1.0.0");
    fs::create_directory_symlink(".", package / "y");
    // Read as text, `y/..` cancels out to the package folder. Followed on disk, `y` leads to the
    // package itself and `..` then to its parent, so `x/outside.json` ends at the file outside.
    // Only real resolution of the links reveals this.
    fs::create_symlink("y/..", package / "x");
    struct Case {
        std::string_view name;
        fs::path target;
        bool read;
    };
    for (auto const& c : {
             Case { "absolute link out", dir.path() / "outside.json", false },
             Case { "relative link up", "../outside.json", false },
             Case { "chain of links that each look inside", "x/outside.json", false },
             Case { "link that stays inside", "meta/real.json", true },
         }) {
        SCOPED_TRACE(c.name);
        // Removes the link itself and not the file it points to, and does nothing in the first
        // round, when no link exists yet. Without it, create_symlink would fail on the existing
        // name.
        fs::remove(package / "nyapp.json");
        fs::create_symlink(c.target, package / "nyapp.json");
        auto const config = nyapp::validate_installed_nyapp_manifest(package);
        if (c.read) {
            ASSERT_TRUE(config) << config.error().to_string();
            EXPECT_EQ(config->version, "1.0.0");
            continue;
        }
        ASSERT_FALSE(config);
        EXPECT_NE(config.error().to_string().find("path leads outside its folder"), std::string::npos) << config.error().to_string();
    }
}
