/*
 * Follows a host app update from the offer through version check, download, checksum and install,
 * or to a store listing when the app came from a store. An apply reports its course as events,
 * which drain() turns into short strings so that tests can compare whole sequences. ApplyFixture
 * serves the package from a loopback server and replaces spawning, installing and store opening
 * with local functions. Its spawn runs the task inside apply(), so the events are already waiting
 * when apply() returns and drain() never has to wait.
 */
#include <velmora/service/host_app_update_service.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include "loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace velmora::service::host_update {
namespace {

namespace fs = std::filesystem;
using velmora::update::AppUpdateEvent;
using velmora::update::UpdatePackageInfo;

// The running version of every test here.
void install_config()
{
    app_context::AppConfig config;
    config.product_name = "Brevon";
    // The surrounding spaces must be trimmed on the way to the version check: that check rejects a
    // current version with a leading space, yet the downgrade message in FailuresNameTheirStage
    // shows current=1.0.0.
    config.product_version = " 1.0.0 ";
    (void)app_context::install_app_config(config); // the first test of the process installs it
}

std::string describe(AppUpdateEvent const& event)
{
    // std::visit needs the same return type for every alternative, hence the explicit std::string;
    // the "other" literal would otherwise give a different one. An event kind not handled here
    // shows up as "other" and breaks the expected sequence instead of vanishing.
    return std::visit(
        [](auto const& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, AppUpdateEvent::DownloadStarted>)
                return "started " + value.version;
            else if constexpr (std::is_same_v<T, AppUpdateEvent::DownloadProgress>)
                return "progress " + std::to_string(value.received) + "/"
                    + (value.total ? std::to_string(*value.total) : std::string("?"));
            else if constexpr (std::is_same_v<T, AppUpdateEvent::Downloaded>)
                return "downloaded " + value.version;
            else if constexpr (std::is_same_v<T, AppUpdateEvent::InstallRequested>)
                return "install " + value.version;
            else if constexpr (std::is_same_v<T, AppUpdateEvent::StoreOpened>)
                return "store " + value.text;
            else if constexpr (std::is_same_v<T, AppUpdateEvent::Failed>)
                return "failed " + value.stage + ": " + value.message;
            else
                return "other";
        },
        event.value);
}

// The events in order; progress reports (one per received chunk) are left out, the last one
// kept in `last_progress`.
std::vector<std::string> drain(velmora::update::AppUpdateApply& apply, std::string* last_progress = nullptr)
{
    std::vector<std::string> events;
    // An empty outer result ends the loop, and so does an empty inner one. Nothing here blocks, so
    // events sent after this call are missed.
    while (auto next = apply.try_next()) {
        if (!*next)
            break;
        auto text = describe(**next);
        if (text.starts_with("progress ")) {
            if (last_progress)
                *last_progress = text;
            continue;
        }
        events.push_back(std::move(text));
    }
    return events;
}

TEST(HostUpdatePackages, FileNamesAndStoreLinks)
{
    // Slashes of both kinds in the version become underscores, so the version cannot add
    // directories to the name. From the address only the last path segment is used, without query
    // and fragment.
    EXPECT_EQ(package_file_name("1.2/3\\4", "https://cdn.test/a/pkg-1.2.tar.zst?sig=x.y#f"), "app_1.2_3_4_pkg-1.2.tar.zst");
    // The last segment has no extension, so the name is built from the version and the address
    // with .apk at the end. It must be the same on each call, or a package already on disk would
    // not be found again, and must differ for download2.
    auto const hashed = package_file_name("2.0.0", "https://cdn.test/download");
    EXPECT_TRUE(hashed.starts_with("app_2.0.0_") && hashed.ends_with(".apk")) << hashed;
    EXPECT_EQ(hashed, package_file_name("2.0.0", "https://cdn.test/download"));
    EXPECT_NE(hashed, package_file_name("2.0.0", "https://cdn.test/download2"));
    EXPECT_EQ(package_file_name("2.0.0", "https://cdn.test/dir/"), package_file_name("2.0.0", "https://cdn.test/dir/"));
    EXPECT_NE(url_hash(""), url_hash("a"));

    // Spaces and an "id" prefix are optional, but what remains has to be a usable number: both
    // "idabc" and a bare "id" give no address.
    EXPECT_EQ(store_url_for_listing(" id123 "), store_url_for_listing("123"));
    EXPECT_TRUE(store_url_for_listing("123")->ends_with("/app/id123"));
    EXPECT_EQ(store_url_for_listing("idabc"), std::nullopt);
    EXPECT_EQ(store_url_for_listing("id"), std::nullopt);
    EXPECT_EQ(store_url_for_listing(""), std::nullopt);

    UpdatePackageInfo info;
    info.version = "1.1.0";
    // Without a listing id the info still asks for the store to be opened, only with no address to
    // open.
    EXPECT_EQ(store_update_info(info, std::nullopt), (platform::UpdateReadyInfo { .version = "1.1.0", .open_store = true }));
    info.package_size = 42;
    info.release_notes = std::vector<std::string> { "a", "b" };
    // The install payload carries version and notes but leaves open_store unset; the store variant
    // below sets it and adds the address.
    EXPECT_EQ(install_payload(info), (platform::UpdateReadyInfo { .version = "1.1.0", .release_notes = { "a", "b" } }));
    EXPECT_EQ(store_update_info(info, "id42"),
        (platform::UpdateReadyInfo { "1.1.0", { "a", "b" }, true, *store_url_for_listing("42") }));
}

TEST(HostUpdatePackages, DirectOffersNeedAnAddressAndADigest)
{
    DefaultHostAppUpdateService service({ .installed_from_store = [] { return false; } });
    UpdatePackageInfo info;
    info.version = "1.1.0";
    // A blank address counts as a missing one. The digest is missing as well at this point, so the
    // first error also shows that the address is checked before it.
    info.download_url = " ";
    auto const text = [&](bool direct) {
        auto valid = service.validate_host_update_package(info, direct);
        return valid ? std::string("ok") : valid.error().to_string();
    };
    EXPECT_EQ(text(true), "invalid parameter: direct app update response requires downloadUrl");
    info.download_url = "https://cdn.test/p.zip";
    EXPECT_EQ(text(true), "invalid parameter: direct app update response requires sha256");
    // The same offer passes once direct is false, so the digest is demanded only of direct offers.
    EXPECT_EQ(text(false), "ok");
    EXPECT_FALSE(service.store_update_only());
    EXPECT_TRUE(DefaultHostAppUpdateService({ .installed_from_store = [] { return true; } }).store_update_only());
}

TEST(HostUpdateChecks, AskTheProviderLinkedAfterStartAndKeepTheFirstOne)
{
    // Answers inside check_update() itself, which lets ask() return the answer without waiting. It
    // also checks that the service asks about the app and not about some other target.
    struct Offering final : velmora::update::UpdateProvider {
        std::string version;
        explicit Offering(std::string v)
            : version(std::move(v))
        {
        }
        void check_update(velmora::update::UpdateTarget const& target, velmora::update::ProviderCheckDone done) override
        {
            EXPECT_TRUE(std::holds_alternative<velmora::update::UpdateTarget::App>(target.value));
            UpdatePackageInfo package;
            package.version = version;
            done(std::optional(package));
        }
    };
    DefaultHostAppUpdateService service;
    auto ask = [&] {
        // Starts out as a success without an offer. The error expected from the unlinked service
        // can therefore only have come through the callback.
        std::expected<std::optional<UpdatePackageInfo>, velmora::update::UpdateError> answer = std::nullopt;
        service.check_app_update("1.0.0", [&](auto result) { answer = std::move(result); });
        return answer;
    };
    auto unlinked = ask();
    ASSERT_FALSE(unlinked);
    EXPECT_NE(unlinked.error().to_string().find("no update provider is linked"), std::string::npos);
    // The service has already answered one check without a provider, so a failed check must not be
    // remembered. The second link is turned down and the first provider keeps answering, as
    // version 2.0.0 shows.
    EXPECT_TRUE(service.link_provider(std::make_shared<Offering>("2.0.0")));
    EXPECT_FALSE(service.link_provider(std::make_shared<Offering>("3.0.0")));
    auto linked = ask();
    ASSERT_TRUE(linked && *linked);
    EXPECT_EQ((*linked)->version, "2.0.0");
}

TEST(HostUpdatePackages, CandidateVersions)
{
    struct Case {
        std::string_view current;
        std::string_view candidate;
        std::string_view outcome; // "ok" or the displayed error
    };
    // An equal version is accepted; only a lower one is a downgrade. The candidate is trimmed
    // before parsing, so " 1.2.0 " passes and " " counts as empty. The current version is not
    // trimmed: " 1.0.0" fails, and the message repeats it with its space.
    Case const cases[] = {
        { "1.0.0", "1.0.0", "ok" },
        { "1.0.0", " 1.2.0 ", "ok" },
        { "2.0.0", "1.9.9", "unsupported operation: reject app downgrade: current=2.0.0 candidate=1.9.9" },
        { "1.0.0", " ", "invalid parameter: app update package version is empty" },
        { "1.0.0", " one ", "invalid parameter: app update package version is not semantic version: one" },
        { " 1.0.0", "1.2.0", "runtime error: current app version is not semantic version:  1.0.0" },
    };
    for (auto const& c : cases) {
        auto checked = ensure_app_update_candidate_version(c.current, c.candidate);
        EXPECT_EQ(checked ? std::string("ok") : checked.error().to_string(), c.outcome)
            << c.current << " -> " << c.candidate;
    }
}

TEST(HostUpdatePackages, ProgressRoundsToTheNearestPercent)
{
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        std::optional<std::uint8_t> percent;
    };
    // 2 of 3 is 66.7 and becomes 67, and 1 of 200 is exactly 0.5 and rounds up to 1. A total of
    // zero or none gives no percentage, which avoids a division by zero. 9 of 4 would be 225 and
    // is capped at 100, while the event keeps the raw 9 and 4.
    Case const cases[] = {
        { 1, 3, 33 },
        { 2, 3, 67 },
        { 1, 200, 1 },
        { 5, 0, std::nullopt },
        { 5, std::nullopt, std::nullopt },
        { 9, 4, 100 },
    };
    for (auto const& c : cases) {
        // Each case gets its own channel, so the one event read below can only come from this
        // report.
        auto [sender, apply] = velmora::update::make_app_update_apply();
        AppUpdateProgressReporter("2.0.0", std::make_shared<velmora::update::AppUpdateEventSender>(std::move(sender)))
            .report(c.received, c.total);
        auto next = apply.try_next();
        ASSERT_TRUE(next && *next);
        auto const& progress = std::get<AppUpdateEvent::DownloadProgress>((**next).value);
        EXPECT_EQ(progress.version, "2.0.0");
        EXPECT_EQ(progress.received, c.received);
        EXPECT_EQ(progress.total, c.total);
        EXPECT_EQ(progress.percent, c.percent) << c.received << " of " << (c.total ? *c.total : 0);
    }

    // A reporter of no apply of its own reports on the process-wide channel.
    auto receiver = velmora::update::app_update_events().subscribe();
    AppUpdateProgressReporter("2.1.0", nullptr).report(2, 3);
    auto received = receiver.try_recv();
    // try_recv() may hold something other than an event, in which case this pointer is null; the
    // assertion guards the dereference that follows.
    auto const* event = std::get_if<AppUpdateEvent>(&received);
    ASSERT_TRUE(event);
    auto const& progress = std::get<AppUpdateEvent::DownloadProgress>(event->value);
    EXPECT_EQ(progress.version, "2.1.0");
    EXPECT_EQ(progress.percent, 67);
}

struct ApplyFixture : ::testing::Test {
    ApplyFixture()
    {
        install_config();
        // httplib also answers HEAD requests through a Get route, so the method is checked to
        // count real downloads only. The handler runs on the server's thread and reads body at
        // request time.
        m_server.Get("/pkg/app.zip", [this](httplib::Request const& request, httplib::Response& response) {
            if (request.method == "GET")
                ++downloads;
            response.set_content(body, "application/zip");
        });
        m_port = testing_support::start_loopback(m_server, m_thread);
        // Data and cache both live below the temporary directory, so the packages end up in
        // cache/velmora/app_updates there and disappear with the fixture.
        platform = platform::Platform::create({ .data_dir = (dir / "data").string(), .cache_dir = (dir / "cache").string(), .market_name = "test" });
    }
    ~ApplyFixture() override
    {
        // Stopping makes the serving thread return; joining first would hang. Both must happen
        // before the members are destroyed, since a thread destroyed while joinable ends the
        // process.
        m_server.stop();
        m_thread.join();
    }

    // from_store is copied into its hook and fixed for the service's life. The other hooks read
    // the fixture through this, so refuse_install and store_opens can be changed between two
    // applies of one service. The download's sleep does nothing, so a pause costs no time, and
    // content_length is left empty so that the service's own HEAD request is used.
    DefaultHostAppUpdateService make_service(bool from_store = false)
    {
        return DefaultHostAppUpdateService({
            .installed_from_store = [from_store] { return from_store; },
            .spawn = [](base::Task task) { task(); },
            .download = { .download = { .facility = nullptr, .sleep = [](std::chrono::seconds) {} }, .content_length = {} },
            .install =
                [this](platform::Platform const&, fs::path const& package, platform::UpdateReadyInfo const& payload)
                    -> std::expected<void, std::string> {
                    // Recorded before the refusal, so installed lists attempts and not successes.
                    installed.push_back(package.filename().string() + " " + payload.version);
                    if (refuse_install)
                        return std::unexpected(std::string("Platform error: staging failed"));
                    return {};
                },
            .open_store_listing =
                [this](platform::UpdateReadyInfo const& info) {
                    opened.push_back(info.store_url);
                    return store_opens;
                },
            .listing_id = [] { return std::optional<std::string>("id42"); },
        });
    }

    // Reads digest at the time of the call, so a test must change it before asking for the offer.
    // The package size stays unset, which makes the service look it up.
    UpdatePackageInfo offer(std::string version = "1.1.0")
    {
        UpdatePackageInfo info;
        info.version = std::move(version);
        info.download_url = "http://127.0.0.1:" + std::to_string(m_port) + "/pkg/app.zip";
        info.sha256 = digest;
        return info;
    }

    testing::TempDir dir;
    std::shared_ptr<platform::Platform> platform;
    std::string body = std::string(10000, 'p');
    // Does not match body. The mismatch case relies on that, while a test that needs a valid
    // package computes the real digest first.
    std::string digest = "8c9da1d11df5e12b4d8f2dc8b8c8a7ecd1b5a4a3d1b8d7c6c75b6e0e1a6fb4c0";
    // Atomic because the server's thread increments it while the test's thread reads it.
    std::atomic<int> downloads { 0 };
    std::vector<std::string> installed;
    std::vector<std::string> opened;
    bool refuse_install = false;
    bool store_opens = false;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

TEST_F(ApplyFixture, DirectApplyDownloadsVerifiesAndInstallsOnceThenReuses)
{
    // The real digest of the body.
    {
        // The digest is taken with the service's own hashing function, through a file because that
        // function works on paths.
        testing::TempDir scratch;
        scratch.write("b", body);
        digest = *package_download::sha256_hex(scratch / "b");
    }
    auto const packages = dir / "cache" / "velmora" / "app_updates";
    fs::create_directories(packages);
    // An older package and an unrelated file: the apply has to remove the first and leave the
    // second.
    std::ofstream(packages / "app_0.9.0_old.zip") << "old";
    std::ofstream(packages / "keep.txt") << "other";

    auto service = make_service();
    auto apply = service.apply(platform, offer());
    std::string progress;
    EXPECT_EQ(drain(apply, &progress), (std::vector<std::string> { "started 1.1.0", "downloaded 1.1.0", "install 1.1.0" }));
    EXPECT_EQ(progress, "progress 10000/10000") << "the size came from a HEAD request";
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], "app_1.1.0_app.zip 1.1.0");
    EXPECT_FALSE(fs::exists(packages / "app_0.9.0_old.zip"));
    EXPECT_TRUE(fs::exists(packages / "keep.txt"));

    // The same offer maps to the same file name, and the file there still matches the digest. The
    // events and the final progress are the same as for a fresh download, so a listener cannot
    // tell the two apart; only the download count shows it.
    auto again = service.apply(platform, offer());
    progress.clear();
    EXPECT_EQ(drain(again, &progress), (std::vector<std::string> { "started 1.1.0", "downloaded 1.1.0", "install 1.1.0" }));
    EXPECT_EQ(progress, "progress 10000/10000");
    EXPECT_EQ(downloads.load(), 1) << "a verified package is not downloaded again";

    // A package on disk that does not match is replaced.
    std::ofstream(packages / "app_1.1.0_app.zip", std::ios::trunc) << "tampered";
    auto replaced = service.apply(platform, offer());
    drain(replaced);
    EXPECT_EQ(downloads.load(), 2);
    EXPECT_EQ(dir.read("cache/velmora/app_updates/app_1.1.0_app.zip"), body);
}

TEST_F(ApplyFixture, FailuresNameTheirStage)
{
    auto service = make_service();
    // The version is checked before anything starts, so there is no "started" event and no
    // request, yet the failure is filed under the download stage.
    auto downgrade = service.apply(platform, offer("0.9.0"));
    EXPECT_EQ(drain(downgrade),
        (std::vector<std::string> { "failed download: unsupported operation: reject app downgrade: current=1.0.0 candidate=0.9.0" }));
    EXPECT_EQ(downloads.load(), 0);

    auto mismatch = service.apply(platform, offer());
    auto events = drain(mismatch);
    ASSERT_FALSE(events.empty());
    // Only the start is compared, up to the expected digest; the message may go on after it.
    EXPECT_TRUE(events.back().starts_with("failed download: runtime error: checksum mismatch: expected " + digest)) << events.back();

    digest.clear();
    // The hook's own message must survive, placed behind the service's prefix and under the
    // install stage.
    refuse_install = true;
    auto refused = service.apply(platform, offer());
    events = drain(refused);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "failed install: runtime error: failed to request app update install: Platform error: staging failed");
}

// The package may hold no more than the offer announced: a larger answer is refused by its
// length before its body is written, and nothing of it stays.
TEST_F(ApplyFixture, APackageLargerThanItsOfferAnnouncedIsRefused)
{
    auto service = make_service();
    auto announced = offer();
    // Half of the 10000 byte body, which is where the 5000 in the expected message comes from.
    announced.package_size = body.size() / 2;
    auto refused = service.apply(platform, announced);
    auto const events = drain(refused);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "failed download: runtime error: download failed: download exceeds the limit of 5000 bytes");
    EXPECT_TRUE(installed.empty());
    // fs::is_empty throws for a path that does not exist, so the directory must have been created
    // even though the download was refused.
    EXPECT_TRUE(fs::is_empty(dir / "cache" / "velmora" / "app_updates"));
}

TEST_F(ApplyFixture, StoreInstallationsOpenTheListing)
{
    auto service = make_service(true);
    // store_opens is still false, so the listing is tried and the hook reports failure. The apply
    // then ends with an install failure and does not fall back to downloading the package.
    auto closed = service.apply(platform, offer());
    EXPECT_EQ(drain(closed), (std::vector<std::string> {
                                 "failed install: unsupported operation: host app store listing is not configured or could not be opened" }));
    store_opens = true;
    auto open = service.apply(platform, offer());
    EXPECT_EQ(drain(open), (std::vector<std::string> { "store 1.1.0" }));
    // The hook notes the address before it answers, so the failed attempt is counted along with
    // the successful one.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].ends_with("/app/id42")) << opened[0];
    EXPECT_TRUE(installed.empty());
}

TEST_F(ApplyFixture, WithoutAKnownSizeTheServiceAsksWithHead)
{
    auto length = get_content_length(offer().download_url);
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, body.size());
    // The length came from a HEAD request, which the route does not count as a download.
    EXPECT_EQ(downloads.load(), 0);
    // A connection that fails gives an error with a prefix of its own, not a length of zero.
    auto missing = get_content_length("http://127.0.0.1:1/x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("HEAD request failed: ")) << missing.error();
}

}
}
