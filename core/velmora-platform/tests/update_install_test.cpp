/*
 * Stages updates for a throwaway installation, runs the helper script that staging writes, and
 * checks what was replaced. Staging checks a directory or archive package and leaves the installed
 * files alone; only the script swaps in the new version, after the given process has ended, and
 * then relaunches. The installed program is a copy of /bin/touch, so a relaunch shows as a marker
 * file. The pending and the staged update are shared by the process, and the card test follows
 * them from offer to restart.
 */
#include <velmora/platform/update_install.h>

#include <velmora/base/threads/thread.h>
#include <velmora/testing/bounded_child.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

using namespace velmora::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty string. A poll that looks in the middle of a swap
// therefore sees "not yet" and not an error.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), {} };
}

void write_text(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on file when the
    // function returns.
    std::ofstream(path) << text;
}

// Asks again every 5 ms until the condition holds. The deadline is looked at only after a failed
// check, so the condition is tested at least once, and the steady clock keeps changes of the
// system time out of it.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds deadline = 10s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The id of a process that has exited and been reaped: the helper finds nothing to wait for.
std::uint32_t exited_pid()
{
    pid_t child = fork();
    // _exit ends the child at once, without running the exit handlers it inherited from the test
    // program.
    if (child == 0)
        _exit(0);
    int status = 0;
    // Until it is waited for, an ended child remains as a zombie and its id still counts as
    // existing.
    waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

// Runs the script in the foreground and returns the status from system(), which is 0 when the
// script exits with 0. The path is quoted because it passes through a shell.
int run_helper(fs::path const& script)
{
    auto command = "/bin/sh " + shell_quote(script) + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

mode_t mode_of(fs::path const& path)
{
    // lstat looks at a link itself and not at its target. The mask keeps the permission, set-id
    // and sticky bits and drops the file type.
    struct stat st { };
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A temporary installation of the application ("app", an executable for this machine, with a
// data file) and a newer version of it beside.
struct Installation {
    // Must stay the first member: dir is initialised from it, and members are built in the order
    // of their declaration. The directory is removed when this object is destroyed.
    velmora::testing::TempDir temp { "velmora-update-test" };
    fs::path dir = temp.path();
    fs::path root, app, update, marker;
    InstallationInfo info;

    Installation()
    {
        root = dir / "data";
        app = dir / "inst" / "app";
        update = dir / "pkg" / "app";
        marker = dir / "relaunched";
        for (auto const& [where, version] : { std::pair { app, "old" }, std::pair { update, "new" } }) {
            fs::create_directories(where);
            // A real program for this machine passes the check of the executable. Started with the
            // marker path as its argument, it creates that file, which is how the tests see a
            // relaunch.
            fs::copy_file("/bin/touch", where / "app");
            write_text(where / "data.txt", version);
        }
        info = { .install_dir = app, .executable_name = "app", .relaunch_args = { marker.string() }, .pid = exited_pid() };
    }

    fs::path updates() const { return root / "Velmora" / "app_updates"; }
    // True as well when the staging directory was never created, which is the case if a package is
    // refused early.
    bool staging_empty() const { return !fs::exists(updates() / "staged") || fs::is_empty(updates() / "staged"); }
};

class RecordingUpdatePresenter final : public UpdatePresenter {
public:
    bool notify_app_update_ready(UpdateReadyInfo const& update) override
    {
        cards.push_back(update.version);
        return show_card;
    }
    bool exit_app() override
    {
        ++exits;
        return true;
    }
    bool show_card = true;
    std::vector<std::string> cards;
    // Atomic, because the request to quit can come from a thread other than the one that reads the
    // count.
    std::atomic<int> exits { 0 };
};

}

TEST(UpdateInstall, StampAndShellQuoting)
{
    auto stamp = unique_update_stamp();
    // Ending in the process id keeps the stamps of two running processes apart.
    EXPECT_TRUE(stamp.ends_with(std::string("-").append(std::to_string(getpid()))));
    // A single quote cannot stand inside single quotes in a shell. The quoted part is closed, an
    // escaped quote added and a new part opened, so it's becomes 'it', \' and 's' in a row.
    EXPECT_EQ(shell_quote_str("it's"), R"('it'\''s')");
    EXPECT_EQ(shell_quote(fs::path("/a b/$(x)")), "'/a b/$(x)'");
    EXPECT_TRUE(installed_from_store(fs::path("/usr/lib/brevon")));
    // The match is on whole path components: /usrlocal begins with the same letters as /usr but is
    // not inside it.
    EXPECT_FALSE(installed_from_store(fs::path("/usrlocal/brevon")));
    EXPECT_FALSE(installed_from_store(fs::path("/home/me/.local/brevon")));
}

TEST(UpdateInstall, DirectoryPackageIsSwappedInAndRelaunched)
{
    Installation inst;
    auto staged = stage_update(inst.root, inst.dir / "pkg", inst.info);
    ASSERT_TRUE(staged) << staged.error().to_string();
    // Staging alone must not touch the installed files; the change comes with the helper below.
    EXPECT_EQ(read_text(inst.app / "data.txt"), "old");
    EXPECT_EQ(mode_of(staged->script_path), 0700u);
    // The directory is closed to others too, since whoever can write there could replace the
    // script before it runs.
    EXPECT_EQ(mode_of(staged->script_path.parent_path()), 0700u);
    EXPECT_TRUE(staged->script_path.filename().string().starts_with("apply-update-"));

    EXPECT_EQ(run_helper(staged->script_path), 0);
    EXPECT_EQ(read_text(inst.app / "data.txt"), "new");
    EXPECT_FALSE(fs::exists(staged->script_path));
    // The relaunched program runs on its own, so the marker may appear only after the helper has
    // returned.
    EXPECT_TRUE(eventually([&] { return fs::exists(inst.marker); }));
    // The installation's parent must hold nothing but app, so a copy of the old version set aside
    // during the swap has to be gone.
    for (auto const& entry : fs::directory_iterator(inst.app.parent_path()))
        EXPECT_EQ(entry.path().filename(), "app") << "backup left behind";
}

TEST(UpdateInstall, RefusesAnExecutableForAnotherMachine)
{
    Installation inst;
    std::fstream exe(inst.update / "app", std::ios::in | std::ios::out | std::ios::binary);
    // In an ELF header the two-byte machine field starts at offset 18. The rest of the file stays
    // intact, so it is still an executable, only for another machine.
    exe.seekp(18);
    exe.put(static_cast<char>(0x02)).put(static_cast<char>(0x01)); // a machine this host is not
    exe.close();
    auto staged = stage_update(inst.root, inst.dir / "pkg", inst.info);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), PlatformError::Kind::NotSupported);

    // A script has no ELF header at all. That makes the package invalid, not merely unsupported
    // here.
    write_text(inst.update / "app", "#!/bin/sh\n");
    staged = stage_update(inst.root, inst.dir / "pkg", inst.info);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), PlatformError::Kind::InvalidParameter);
}

TEST(UpdateInstall, MissingPackageIsInvalid)
{
    Installation inst;
    auto staged = stage_update(inst.root, inst.dir / "nothing.tar.gz", inst.info);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), PlatformError::invalid_parameter("Update package does not exist: " + (inst.dir / "nothing.tar.gz").string()));
}

TEST(UpdateInstall, StoreListingOpensTheTrimmedUrlOrNothing)
{
    std::vector<std::string> opened;
    auto opener = [&](std::string const& url) { opened.push_back(url); return true; };
    EXPECT_TRUE(open_store_listing({ .open_store = true, .store_url = "  appstream://brevon  " }, opener));
    // An address of spaces alone is treated like a missing one: the result is false and the opener
    // is not called, which is why the list at the end has a single item.
    EXPECT_FALSE(open_store_listing({ .open_store = true, .store_url = "   " }, opener));
    EXPECT_FALSE(open_store_listing({ .open_store = true }, opener));
    EXPECT_EQ(opened, (std::vector<std::string> { "appstream://brevon" }));
}


namespace {

// One archive member. When several kinds are set, write_archive takes hardlink first, then link,
// then directory, and otherwise writes a regular file.
struct Entry {
    std::string name;
    std::string content;       // regular file content
    std::string link;          // symlink target when not empty
    bool directory = false;
    std::string hardlink;
};

enum class Format { TarGz, Zip };

// Writes the members in the order given. One of the refusal cases depends on this, because its
// link has to come before the file that goes through it.
void write_archive(fs::path const& path, std::vector<Entry> const& entries, Format format)
{
    archive* a = archive_write_new();
    if (format == Format::TarGz) {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_pax_restricted(a);
    } else {
        archive_write_set_format_zip(a);
    }
    archive_write_open_filename(a, path.c_str());
    for (auto const& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        if (!e.hardlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.hardlink.c_str());
        } else if (!e.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link.c_str());
            archive_entry_set_perm(entry, 0777);
        } else if (e.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            // Regular files get the set-user-id bit on purpose, so that a test can check it is
            // gone after the swap.
            archive_entry_set_perm(entry, 04755);
            // The size has to be known before the header is written, since the header records it
            // and limits the data that follows.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        archive_write_header(a, entry);
        if (!e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// The members of an acceptable update. The prefix can place them all under one top directory. The
// link is relative and stays inside: from lib, ../data.txt leads back to the update's own data
// file.
std::vector<Entry> good_entries(Installation const& inst, std::string const& prefix)
{
    return {
        { .name = prefix + "app", .content = read_text(inst.update / "app") },
        { .name = prefix + "data.txt", .content = "new" },
        { .name = prefix + "lib", .directory = true },
        { .name = prefix + "lib/current", .link = "../data.txt" },
    };
}

}

TEST(UpdateInstall, ArchivesAreUnpackedCheckedAndSwappedIn)
{
    struct Case {
        Format format;
        std::string prefix;
        std::string file;
    };
    // The cases cover files at the top level and files under app/, both of which must end up
    // directly in the installation. The last is a zip named update.bin, so the format has to be
    // found from the content and not from the name.
    for (auto const& c : { Case { Format::TarGz, "", "update.tar.gz" }, Case { Format::Zip, "app/", "update.zip" }, Case { Format::Zip, "", "update.bin" } }) {
        SCOPED_TRACE(c.file);
        Installation inst;
        write_archive(inst.dir / c.file, good_entries(inst, c.prefix), c.format);
        auto staged = stage_update(inst.root, inst.dir / c.file, inst.info);
        ASSERT_TRUE(staged) << staged.error().to_string();
        EXPECT_EQ(read_text(inst.app / "data.txt"), "old");

        ASSERT_EQ(run_helper(staged->script_path), 0);
        EXPECT_EQ(read_text(inst.app / "data.txt"), "new");
        // Reading through the link shows that it was unpacked as a link and still leads to the new
        // data file.
        EXPECT_EQ(read_text(inst.app / "lib" / "current"), "new");
        EXPECT_EQ(mode_of(inst.app / "app") & 07000, 0u) << "set-id bits must not survive";
        EXPECT_TRUE(inst.staging_empty());
        EXPECT_TRUE(eventually([&] { return fs::exists(inst.marker); }));
    }
}

TEST(UpdateInstall, UnsafeOrDamagedArchivesAreRefusedWithNothingReplaced)
{
    struct Case {
        std::string label;
        std::vector<Entry> extra;
        std::string why;
        bool truncate = false;
    };
    // Paths are judged by where they end: lib/../../evil goes down one level and up two, so it
    // leaves the update. Links count from their own directory: for lib/up the first .. reaches the
    // top and the next two pass it. In "write through link" neither name leaves the update, yet
    // the file is refused because its parent is a link.
    std::vector<Case> cases {
        { "absolute path", { { .name = "/tmp/velmora-evil", .content = "x" } }, "its path leaves the update" },
        { "climbs out", { { .name = "../../evil", .content = "x" } }, "its path leaves the update" },
        { "climbs out inside", { { .name = "lib/../../evil", .content = "x" } }, "its path leaves the update" },
        { "absolute link", { { .name = "etc", .link = "/etc" } }, "its link points outside the update" },
        { "link out", { { .name = "lib/up", .link = "../../.." } }, "its link points outside the update" },
        { "hard link", { { .name = "hard", .hardlink = "/etc/passwd" } }, "hard links are not accepted" },
        { "write through link", { { .name = "out", .link = "lib" }, { .name = "out/x", .content = "x" } }, "Failed to extract update archive" },
        { "truncated", {}, "Failed to extract update archive", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Installation inst;
        auto entries = good_entries(inst, "");
        // The extra members follow a complete, acceptable update, so only they can cause the
        // refusal, and it comes after good members were already read.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        auto archive = inst.dir / "update.tar.gz";
        write_archive(archive, entries, Format::TarGz);
        // Half of the compressed file is left, so the stream breaks off before its end.
        if (c.truncate)
            fs::resize_file(archive, fs::file_size(archive) / 2);

        auto staged = stage_update(inst.root, archive, inst.info);
        ASSERT_FALSE(staged);
        EXPECT_NE(staged.error().text().find(c.why), std::string::npos) << staged.error().to_string();
        EXPECT_EQ(read_text(inst.app / "data.txt"), "old");
        EXPECT_TRUE(inst.staging_empty());
        // These are places an escaping member could have reached, by its absolute path or by
        // climbing out of the staging directory.
        EXPECT_FALSE(fs::exists("/tmp/velmora-evil"));
        EXPECT_FALSE(fs::exists(inst.dir / "evil"));
        EXPECT_FALSE(fs::exists(inst.root / "Velmora" / "evil"));
    }
}

TEST(UpdateInstall, ArchiveWithoutTheApplicationOrNotAnArchiveIsInvalid)
{
    Installation inst;
    // A sound archive that lacks the application's executable, while the next file has an
    // archive's name but not its format. Both must give the same kind of error and leave nothing
    // staged.
    write_archive(inst.dir / "other.zip", { { .name = "readme.txt", .content = "hi" } }, Format::Zip);
    write_text(inst.dir / "noise.tar.gz", "this is not an archive");
    for (auto name : { "other.zip", "noise.tar.gz" }) {
        SCOPED_TRACE(name);
        auto staged = stage_update(inst.root, inst.dir / name, inst.info);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().kind(), PlatformError::Kind::InvalidParameter);
        EXPECT_TRUE(inst.staging_empty());
    }
}

// The whole path: the card is shown, the user accepts, the helper waits for the application to
// quit (here a child process, ended by the quit thread's SIGTERM), swaps and relaunches.
TEST(UpdateInstall, AcceptedCardRunsTheHelperOnceAfterTheApplicationQuits)
{
    Installation inst;
    // Stands in for the running application; whatever happens, it ends with the test.
    struct App {
        // The fork happens while the members are initialised, so the constructor body runs in both
        // processes. In the child pid is 0; it pauses there and exits, so it never goes on into
        // the test.
        pid_t pid = fork();
        std::thread reaper;
        App()
        {
            if (pid == 0) {
                pause();
                _exit(0);
            }
            // The child must be reaped as soon as it ends. As a zombie its id would still exist,
            // and a helper that waits for the id to vanish would go on waiting.
            reaper = std::thread([pid = pid] { int status; waitpid(pid, &status, 0); });
        }
        ~App()
        {
            // If the test fails before the application was told to quit, this ends the child, so
            // the reaper's wait returns and the join cannot hang.
            kill(pid, SIGKILL);
            reaper.join();
        }
    } running;
    // Replaces the already ended process of the fixture with a live one, so the helper really has
    // something to wait for.
    inst.info.pid = static_cast<std::uint32_t>(running.pid);
    write_archive(inst.dir / "update.tar.gz", good_entries(inst, ""), Format::TarGz);

    auto ui = std::make_shared<RecordingUpdatePresenter>();
    // Set beforehand so that its absence below means something: a newly staged update takes the
    // place of a pending store listing.
    set_pending_store_update(UpdateReadyInfo { .open_store = true, .store_url = "x" });
    ASSERT_TRUE(install_update(inst.root, inst.dir / "update.tar.gz", { .version = "2.0" }, ui, inst.info));
    EXPECT_EQ(ui->cards, (std::vector<std::string> { "2.0" }));
    EXPECT_FALSE(pending_store_update());
    ASSERT_TRUE(staged_update());

    // Accepting takes the staged update out of the shared state before the helper is done, so a
    // second click finds nothing, returns false and does not ask for another exit.
    EXPECT_TRUE(on_update_restart_click(ui));
    EXPECT_FALSE(staged_update());
    EXPECT_FALSE(on_update_restart_click(ui)) << "a staged update runs at most once";
    // The helper works in the background and first waits for the child to end, so the result is
    // polled for.
    EXPECT_TRUE(eventually([&] { return read_text(inst.app / "data.txt") == "new"; }));
    EXPECT_TRUE(eventually([&] { return fs::exists(inst.marker); }));
    EXPECT_EQ(ui->exits.load(), 1);
}



TEST(UpdateInstall, WithNoThreadForTheExitTheApplicationIsStillAskedToQuit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's reserved memory leaves no address-space bound to run out of threads under";
#else
    Installation inst;
    auto staged = stage_update(inst.root, inst.dir / "pkg", inst.info);
    ASSERT_TRUE(staged) << staged.error().to_string();
    // A thread's stack does not fit what the process may still map; small allocations do.
    auto const outcome = velmora::testing::run_anew_with_address_space(4 << 20, [&] {
        // Makes sure the bound really prevents threads. If one still started, the test would prove
        // nothing, so a different text is returned and the comparison fails.
        if (velmora::base::Thread::spawn({ .name = "probe" }, [] { }))
            return std::string("a thread still starts under the bound");
        int quits = 0;
        // Staging was done before, outside the bound. Here the helper must still start and the
        // quit callback must run exactly once, although no thread can be created to call it.
        auto spawned = spawn_and_exit_update(*staged, [&quits] { ++quits; });
        if (!spawned)
            return "failed: " + spawned.error().to_string();
        // The helper goes on with the update; this process ends without its destructors, so
        // the installation is removed here once the helper is done with it.
        bool const relaunched = eventually([&] { return fs::exists(inst.marker); });
        std::error_code ignored;
        fs::remove_all(inst.dir, ignored);
        // The body runs in a process of its own, where a failed expectation would not reach this
        // test, so everything found is packed into one text and compared outside.
        return "quit " + std::to_string(quits) + (relaunched ? ", relaunched" : ", not relaunched");
    });
    EXPECT_EQ(outcome, "quit 1, relaunched");
#endif
}
