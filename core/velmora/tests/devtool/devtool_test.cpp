/*
 * Exercises the development tooling that fetches a mini app's bundle from a development server,
 * checks it, puts it in a local cache and registers it as the app's source. Two small socket
 * servers run in threads of the test process and play the remote side, so requests travel over
 * real loopback connections. The sync tests publish a build, sync into a temporary data folder,
 * then look at the result, the files on disk and the requests seen. Later tests hand the sync in
 * as a callback to check the waiting and restart rules, and the last ones read development folders
 * given by path.
 */
#include "devtool/devtool_internal.h"

#include <velmora/app_context/app_config.h>
#include <velmora/devtool/devtool.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace devtool = velmora::devtool;
namespace detail = velmora::devtool::detail;
namespace fs = std::filesystem;
using velmora::devtool::DevBundleSync;
using velmora::testing::TempDir;

namespace {

// A development server in a thread: canned replies by request target, one request per
// connection, every request recorded. Unknown targets answer 404.
class TestServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool chunked = false;
    };

    // The address keeps port 0, so the kernel picks a free one and getsockname reads it back. The
    // socket listens before the thread starts, so a client may connect as soon as the constructor
    // returns; connections wait in the backlog until serve accepts them.
    TestServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~TestServer()
    {
        // The thread uses the listener until it ends, so the order is fixed: raise the flag, join,
        // then close.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    // The base ends in /dev/, which is why the targets given to set for a bundle begin with /dev/
    // too.
    std::string base_url() const { return fmt::format("http://127.0.0.1:{}/dev/", m_port); }

    void set(std::string const& target, Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[target] = std::move(reply);
    }

    // Hands over the targets seen so far and leaves the list empty, so a test can look at just
    // what a later step asked for.
    std::vector<std::string> take_requests()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting { m_listener, POLLIN, 0 };
            // The wait ends after 20 ms at the latest so that the stop flag is looked at again; a
            // blocking accept with no client would leave the destructor hanging in join.
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            int const client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // Clients are answered one after another on this thread; the next one waits until this
            // socket is closed.
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        char buffer[4096];
        // TCP may deliver the head in pieces, so reading goes on until the blank line that ends
        // it. The 5 s deadline keeps a silent client from blocking the thread, and with it the
        // destructor, for good.
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable { client, POLLIN, 0 };
            if (::poll(&readable, 1, 50) <= 0)
                continue;
            auto const count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        auto const first_space = request.find(' ');
        auto const second_space = request.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos)
            return;
        auto const target = request.substr(first_space + 1, second_space - first_space - 1);

        Reply reply { 404, "not found", false };
        {
            // Both shared containers are touched under one lock, and the reply is copied out so
            // that the slower sending happens without it. The target is recorded even when it is
            // answered with 404.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(target);
            if (auto found = m_replies.find(target); found != m_replies.end())
                reply = found->second;
        }
        std::string response = fmt::format("HTTP/1.1 {} Reply\r\nConnection: close\r\n", reply.status);
        if (reply.chunked) {
            // Two chunks, so that a client that took the framing for content would be caught.
            auto const half = reply.body.size() / 2;
            response += "Transfer-Encoding: chunked\r\n\r\n";
            // An empty part must be left out, since a chunk of size 0 ends the body. A body of 27
            // bytes goes out as 13 and 14, with the sizes written in hex as d and e; a body of 1
            // byte has an empty first half.
            for (auto part : { reply.body.substr(0, half), reply.body.substr(half) })
                if (!part.empty())
                    response += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
            response += "0\r\n\r\n";
        } else {
            response += fmt::format("Content-Length: {}\r\n\r\n{}", reply.body.size(), reply.body);
        }
        std::size_t sent = 0;
        // send may take only part of the data, so the next round goes on from where it stopped.
        // MSG_NOSIGNAL turns a client that hung up early into an error return instead of a SIGPIPE
        // that would end the test process.
        while (sent < response.size()) {
            auto const count = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return;
            sent += static_cast<std::size_t>(count);
        }
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    // Guards m_replies and m_requests, which the test thread and the server thread both use.
    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
};

// A local port nothing listens on.
std::uint16_t closed_port()
{
    // Port 0 lets the kernel choose. The socket is bound but not listened on, and closing it
    // leaves the number without a listener.
    int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

std::string sha256_hex(std::string_view content)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits per byte keep leading zeros, so 0x0a becomes 0a and the 32 bytes of a SHA-256
    // digest give 64 characters.
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// One build of a bundle as the server publishes it.
struct Build {
    std::string appid;
    // Set by hand and not derived from the files, so a test that edits the files has to change
    // this as well to announce a new build.
    std::string dist_hash;
    std::vector<std::pair<std::string, std::string>> files; // path, content

    // Worked out from the files at each call, so hashes and sizes follow a change to the contents.
    detail::DevManifest manifest() const
    {
        detail::DevManifest manifest { appid, "1.0.0", dist_hash, {} };
        for (auto const& [path, content] : files)
            manifest.files.push_back({ path, "sha256:" + sha256_hex(content), content.size() });
        return manifest;
    }

    // The whole path is encoded as one component, so pages/index.html is served under
    // files/pages%2Findex.html. Paths named in chunked are sent with chunked framing, the others
    // with a length. Replies of an earlier build stay in place unless their target is set again.
    void publish(TestServer& server, std::set<std::string> const& chunked = {}) const
    {
        server.set(fmt::format("/dev/nyapp/{}/manifest.json", appid), { 200, detail::write_dev_manifest(manifest()) });
        for (auto const& [path, content] : files)
            server.set(fmt::format("/dev/nyapp/{}/files/{}", appid, devtool::sync::encode_path_component(path)),
                { 200, content, chunked.contains(path) });
    }
};

std::string read_text(fs::path const& path)
{
    // Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Stands in for the running apps: an app runs if it has an entry in roots. Setting a root changes
// an existing entry and returns false for an unknown app without adding it, so a test can read the
// new folder from the map.
class RecordingRunningApps final : public velmora::nyapp::RunningNyApps {
public:
    std::map<std::string, fs::path, std::less<>> roots;
    bool is_running(std::string_view appid) const override { return roots.contains(appid); }
    bool set_dev_bundle_root(std::string_view appid, fs::path const& root) override
    {
        auto found = roots.find(appid);
        if (found == roots.end())
            return false;
        found->second = root;
        return true;
    }
};

}

TEST(DevBundleUrls, EncodeComponentsAndJoinBaseQueryAndPath)
{
    // A slash inside a component is encoded, so a nested path stays one URL segment. The tilde is
    // encoded as well, though dash, underscore and dot are not.
    EXPECT_EQ(devtool::sync::encode_path_component("pages/a b.js"), "pages%2Fa%20b.js");
    EXPECT_EQ(devtool::sync::encode_path_component("A-z_0.9~"), "A-z_0.9%7E");
    // The path goes in between base and query: the slashes at the end of the base shrink to one,
    // and the query moves behind the path. In the second case an empty query loses its question
    // mark and the missing slash is added.
    EXPECT_EQ(devtool::sync::dev_bundle_url("http://h:8/base//?k=v&x=1", "/nyapp/a"), "http://h:8/base/nyapp/a?k=v&x=1");
    EXPECT_EQ(devtool::sync::dev_bundle_url("http://h/base?", "nyapp/a"), "http://h/base/nyapp/a");
}

TEST(DevBundleCache, OnlyPlainAppIdsReachAPathAndOddCharactersBecomeUnderscores)
{
    using namespace std::string_view_literals;
    // The sv literals carry their length. As a plain C string the last id would end at its zero
    // byte and arrive as the acceptable id a.
    for (auto refused : { ""sv, "."sv, ".."sv, "a/../b"sv, "../x"sv, "a/b"sv, "a\\b"sv, "a\0b"sv }) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(detail::is_plain_app_id(refused));
    }
    EXPECT_TRUE(detail::is_plain_app_id("com.example.app"));
    // An id may pass this check and still be rewritten for the disk: the space is accepted here
    // but becomes an underscore in the folder name.
    EXPECT_TRUE(detail::is_plain_app_id("a b"));
    EXPECT_EQ(detail::cache_dir_name("com.Example-app_1 2"), "com.Example-app_1_2");
    EXPECT_EQ(detail::cache_dir_name("caf\xC3\xA9"), "caf_"); // one character, one underscore
}

TEST(DevManifest, ReadsObjectAndArrayFormsAndRefusesAKeyGivenTwice)
{
    // Unknown keys are ignored both at the top (extra) and inside a file entry (x).
    auto object = detail::parse_dev_manifest(
        R"({"extra":1,"appId":"a","version":"1","distHash":"d","files":[{"path":"nyapp.json","hash":"h","size":2,"x":0}]})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->files, (std::vector<detail::DevManifestFile> { { "nyapp.json", "h", 2 } }));

    // The array form has no keys, so position decides: app id, version, distHash, files, and
    // within a file path, hash, size.
    auto array = detail::parse_dev_manifest(R"(["a","1","d",[["nyapp.json","h",2]]])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*array, *object);

    // Three refusals follow: path given twice in one entry, no distHash, and a size below zero.
    EXPECT_FALSE(detail::parse_dev_manifest(
        R"({"appId":"a","version":"1","distHash":"d","files":[{"path":"a","path":"b","hash":"h","size":1}]})"));
    EXPECT_FALSE(detail::parse_dev_manifest(R"({"appId":"a","version":"1","files":[]})"));
    EXPECT_FALSE(detail::parse_dev_manifest(
        R"({"appId":"a","version":"1","distHash":"d","files":[{"path":"a","hash":"h","size":-1}]})"));

    // The local copy reads back as the same manifest.
    EXPECT_EQ(detail::parse_dev_manifest(detail::write_dev_manifest(*object)), *object);
}

TEST(DevManifest, ChecksRefuseUnsafeOrIncompleteManifests)
{
    std::string const good_hash = "sha256:" + std::string(64, 'a');
    // Starts from a manifest that passes, with nyapp.json as its single file, and appends the
    // given files. Each case then differs from a good manifest in one point, so the message shows
    // which check caught it.
    auto manifest_with = [&](std::vector<detail::DevManifestFile> extra) {
        detail::DevManifest manifest { "app.x", "1.0.0", "d1", { { "nyapp.json", good_hash, 2 } } };
        for (auto& file : extra)
            manifest.files.push_back(std::move(file));
        return manifest;
    };
    struct Case {
        detail::DevManifest manifest;
        std::string message;
    };
    // The next four change a field of the base itself, which appending files cannot do.
    auto no_nyapp = manifest_with({});
    no_nyapp.files[0].path = "logic.js";
    auto other_app = manifest_with({});
    other_app.app_id = "app.y";
    auto blank_version = manifest_with({});
    blank_version.version = "  ";
    auto escaping_dist = manifest_with({});
    escaping_dist.dist_hash = "../../escape";
    // The size limit is 256 << 20 = 268435456 bytes, so one byte more is refused. The name
    // .velmora-dev-manifest.json is where the sync keeps its own copy of the manifest inside the
    // bundle, so a served file may not take it. The path with a zero byte is built with an
    // explicit length of 3, or the text behind the zero would be lost.
    std::vector<Case> const cases {
        { manifest_with({ { "a/../b.js", good_hash, 1 } }), "invalid relative dev file path: a/../b.js" },
        { manifest_with({ { "/etc/passwd", good_hash, 1 } }), "invalid relative dev file path: /etc/passwd" },
        { manifest_with({ { "a\\b", good_hash, 1 } }), "invalid relative dev file path: a\\b" },
        { manifest_with({ { "a//b", good_hash, 1 } }), "invalid relative dev file path: a//b" },
        { manifest_with({ { std::string("a\0b", 3), good_hash, 1 } }), "invalid relative dev file path: " + std::string("a\0b", 3) },
        { manifest_with({ { ".velmora-dev-manifest.json", good_hash, 1 } }),
            "invalid relative dev file path: .velmora-dev-manifest.json" },
        { manifest_with({ { "a.js", " ", 1 } }), "dev manifest file missing hash: a.js" },
        { manifest_with({ { "a.js", "md5:abc", 1 } }), "unsupported dev file hash for a.js: md5:abc" },
        { manifest_with({ { "a.js", good_hash, (256u << 20) + 1 } }),
            "dev file a.js is too large: 268435457 bytes (at most 268435456)" },
        { manifest_with({ { "nyapp.json", good_hash, 2 } }), "duplicate dev manifest file: nyapp.json" },
        { no_nyapp, "dev manifest does not include nyapp.json" },
        { other_app, "dev manifest appId 'app.y' does not match requested appId 'app.x'" },
        { blank_version, "dev manifest missing version or distHash" },
        { escaping_dist, "invalid dev manifest distHash: ../../escape" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto checked = detail::check_dev_manifest(c.manifest, "app.x");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.message);
    }
    // A nested path and a size of 0 are both accepted.
    EXPECT_TRUE(detail::check_dev_manifest(manifest_with({ { "pages/index.html", good_hash, 0 } }), "app.x"));
}

TEST(DevBundleSyncFlow, FirstSyncDownloadsVerifiesPublishesAndRegisters)
{
    TestServer server;
    TempDir data;
    Build build { "test.first", "d1", { { "nyapp.json", R"({"appId":"test.first"})" }, { "logic.js", "run();" },
                                          { "pages/index.html", "<p>hello, chunked world</p>" } } };
    // One file goes out chunked, so the comparison of contents below also shows that the framing
    // is taken off.
    build.publish(server, { "pages/index.html" });

    // The id has spaces around it; the folder, the requests and the registration all use the
    // trimmed form.
    auto result = detail::sync_dev_bundle_at({ server.base_url(), data.path() }, "  test.first ");
    ASSERT_TRUE(result) << result.error();
    auto const current = data.path() / "velmora" / "dev-nyapps" / "test.first" / "current";
    EXPECT_EQ(*result, DevBundleSync::synced(current));
    for (auto const& [path, content] : build.files)
        EXPECT_EQ(read_text(current / path), content) << path;
    EXPECT_EQ(detail::parse_dev_manifest(read_text(current / ".velmora-dev-manifest.json")), build.manifest());
    // The staging folder would carry the distHash d1 in its name. Neither it nor a previous bundle
    // may remain once current is in place.
    EXPECT_FALSE(fs::exists(current.parent_path() / "staging-d1"));
    EXPECT_FALSE(fs::exists(current.parent_path() / "previous"));
    auto source = velmora::nyapp::nyapp_bundle_source_for("test.first");
    ASSERT_TRUE(source && source->dev_root());
    EXPECT_EQ(*source->dev_root(), current);
    // One request for the manifest and one for each of the three files.
    EXPECT_EQ(server.take_requests().size(), 4u);
}

TEST(DevBundleSyncFlow, UnchangedBuildAsksOnlyForTheManifestAndChangedBuildFetchesOnlyChangedFiles)
{
    TestServer server;
    TempDir data;
    Build build { "test.incremental", "d1", { { "nyapp.json", "{}" }, { "logic.js", "v1" }, { "a.css", "css" } } };
    build.publish(server);
    detail::SyncTarget const target { server.base_url(), data.path() };
    ASSERT_TRUE(detail::sync_dev_bundle_at(target, "test.incremental"));
    // Empties the record so that the next check sees just the second sync.
    server.take_requests();

    ASSERT_TRUE(detail::sync_dev_bundle_at(target, "test.incremental"));
    EXPECT_EQ(server.take_requests(), std::vector<std::string> { "/dev/nyapp/test.incremental/manifest.json" });

    // With a new distHash the files are compared, and only logic.js has another hash. a.css is not
    // asked for again yet has to be in the new bundle, so it comes from the copy already on disk.
    build.dist_hash = "d2";
    build.files[1].second = "v2 is longer";
    build.publish(server);
    auto result = detail::sync_dev_bundle_at(target, "test.incremental");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(server.take_requests(),
        (std::vector<std::string> {
            "/dev/nyapp/test.incremental/manifest.json", "/dev/nyapp/test.incremental/files/logic.js" }));
    EXPECT_EQ(read_text(result->path / "logic.js"), "v2 is longer");
    EXPECT_EQ(read_text(result->path / "a.css"), "css");
}

TEST(DevBundleSyncFlow, ContentThatDoesNotMatchItsHashNeverReplacesTheWorkingBundle)
{
    TestServer server;
    TempDir data;
    Build build { "test.tampered", "d1", { { "nyapp.json", "{}" }, { "logic.js", "good" } } };
    build.publish(server);
    detail::SyncTarget const target { server.base_url(), data.path() };
    auto first = detail::sync_dev_bundle_at(target, "test.tampered");
    ASSERT_TRUE(first) << first.error();

    build.dist_hash = "d2";
    build.files[1].second = "evil";
    // Publishing announces the hash and size of the new text; the reply set afterwards replaces
    // the body alone. The other way round, publish would overwrite that reply and the contents
    // would match.
    build.publish(server);
    server.set("/dev/nyapp/test.tampered/files/logic.js", { 200, "EVIL" }); // same size, other bytes
    auto second = detail::sync_dev_bundle_at(target, "test.tampered");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "dev file hash mismatch for logic.js: expected " + build.manifest().files[1].hash);
    EXPECT_EQ(read_text(first->path / "logic.js"), "good");

    // A body longer than the manifest says is cut off at the declared size.
    server.set("/dev/nyapp/test.tampered/files/logic.js", { 200, "evil and then some" });
    auto third = detail::sync_dev_bundle_at(target, "test.tampered");
    ASSERT_FALSE(third);
    // 18 bytes are offered where the manifest declares 4; the error is matched by this part of its
    // text alone.
    EXPECT_NE(third.error().find("exceeds 4 bytes"), std::string::npos) << third.error();
    EXPECT_EQ(read_text(first->path / "logic.js"), "good");
}

TEST(DevBundleSyncFlow, ServerAnswersBecomeOutcomes)
{
    TestServer server;
    TempDir data;
    detail::SyncTarget const target { server.base_url(), data.path() };

    // No reply is set for this app, so the server answers 404. That counts as a result, not an
    // error: the app is not published. The 500 below does fail the sync.
    EXPECT_EQ(detail::sync_dev_bundle_at(target, "test.unknown"), DevBundleSync::not_published());

    server.set("/dev/nyapp/test.broken/manifest.json", { 500, "oops" });
    auto broken = detail::sync_dev_bundle_at(target, "test.broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), fmt::format("GET {}nyapp/test.broken/manifest.json returned HTTP 500", server.base_url()));

    server.set("/dev/nyapp/test.garbled/manifest.json", { 200, "{" });
    auto garbled = detail::sync_dev_bundle_at(target, "test.garbled");
    ASSERT_FALSE(garbled);
    EXPECT_TRUE(garbled.error().starts_with("invalid dev manifest from ")) << garbled.error();

    // Without a base URL, with a blank one or with a blank app id there is nothing to ask, which
    // is again a result and not an error.
    EXPECT_EQ(detail::sync_dev_bundle_at({ std::nullopt, data.path() }, "test.x"), DevBundleSync::not_configured());
    EXPECT_EQ(detail::sync_dev_bundle_at({ " ", data.path() }, "test.x"), DevBundleSync::not_configured());
    EXPECT_EQ(detail::sync_dev_bundle_at(target, "  "), DevBundleSync::not_configured());

    // Names under .invalid are reserved and belong to no real host, so the test does not depend on
    // an outside server.
    auto secure = detail::sync_dev_bundle_at({ "https://example.invalid/dev", data.path() }, "test.x");
    ASSERT_FALSE(secure);
    EXPECT_EQ(secure.error(), "dev bundle URL must use http://, got https://example.invalid/dev/nyapp/test.x/manifest.json");
}

TEST(DevBundleHttp, UnreachableHostFallsBackToTheAddressTheQueryNames)
{
    TestServer server; // listens on 127.0.0.1 only, so 127.0.0.2 refuses the connection
    auto const port = server.base_url().substr(17, server.base_url().find('/', 17) - 17);
    // The query stays in the request that goes to the fallback address, so it is part of the
    // target here.
    server.set("/x?fallback=127.0.0.1", { 200, "via fallback" });

    auto reached = devtool::sync::http_get(fmt::format("http://127.0.0.2:{}/x?fallback=127.0.0.1", port), 100);
    ASSERT_TRUE(reached) << reached.error();
    EXPECT_EQ(reached->status, 200);
    EXPECT_EQ(reached->body, "via fallback");

    // A fallback that is not an address cannot help, and the error names the address first asked
    // for.
    auto unreached = devtool::sync::http_get(fmt::format("http://127.0.0.2:{}/x?fallback=nonsense", port), 100);
    ASSERT_FALSE(unreached);
    EXPECT_TRUE(unreached.error().starts_with("failed to connect http://127.0.0.2:")) << unreached.error();
}

// A server that takes one connection, reads the request and resets the connection halfway
// through the head of its answer.
class ResettingServer {
public:
    // Set up like TestServer: the kernel chooses the port and the thread starts last, once the
    // socket listens.
    ResettingServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ResettingServer()
    {
        // There is no stop flag: join returns once serve has dealt with its one client, or after
        // 10 s if none connects.
        m_thread.join();
        ::close(m_listener);
    }

    std::uint16_t port() const { return m_port; }

private:
    void serve()
    {
        pollfd waiting { m_listener, POLLIN, 0 };
        if (::poll(&waiting, 1, 10000) <= 0)
            return;
        int const client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char buffer[4096];
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        // The request is read up to its blank line before anything is answered, so that the client
        // is past sending and its failure falls in the reading step.
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable { client, POLLIN, 0 };
            if (::poll(&readable, 1, 50) <= 0)
                continue;
            auto const count = ::recv(client, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        // The blank line that ends a response head is missing, so the client still expects headers
        // when the connection breaks.
        std::string_view const half = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
        (void)::send(client, half.data(), half.size(), MSG_NOSIGNAL);
        // The pause gives the client time to take in the half head before the reset arrives.
        std::this_thread::sleep_for(100ms);
        // Linger switched on with a time of 0 makes close send a reset instead of the usual
        // orderly end.
        linger const abort_close { 1, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
        ::close(client);
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

TEST(DevBundleHttp, AResponseCutOffIsAReadFailure)
{
    ResettingServer server;
    auto const url = fmt::format("http://127.0.0.1:{}/x", server.port());
    auto unread = devtool::sync::http_get(url, 100);
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().starts_with("failed to read response " + url + ": ")) << unread.error();
}

// A request the client could not send is told apart from a response it could not read. (On
// loopback the kernel takes a whole request before the peer can refuse it, so the send's own
// failure is named by its code here.)
TEST(DevBundleHttp, ARequestThatCannotBeSentIsToldApartFromAResponseThatCannotBeRead)
{
    EXPECT_EQ(detail::exchange_failure_text(CURLE_SEND_ERROR, "http://h/x", "Connection reset by peer"),
        "failed to send request http://h/x: Connection reset by peer");
    // A failed receive, a body shorter than announced and no answer at all share one wording.
    for (int code : { CURLE_RECV_ERROR, CURLE_PARTIAL_FILE, CURLE_GOT_NOTHING })
        EXPECT_EQ(detail::exchange_failure_text(code, "http://h/x", "why"), "failed to read response http://h/x: why") << code;
}

TEST(DevBundleSyncFlow, TraversalIdsAndPathsAreRefusedBeforeAnythingIsWritten)
{
    TestServer server;
    TempDir data;
    detail::SyncTarget const target { server.base_url(), data.path() };
    for (std::string_view id : { "..", ".", "a/../b" }) {
        SCOPED_TRACE(id);
        auto result = detail::sync_dev_bundle_at(target, id);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), fmt::format("invalid dev app id: {}", id));
    }
    // The ids are refused before the server is asked, so not even a manifest was requested.
    EXPECT_TRUE(server.take_requests().empty());

    Build build { "test.escape", "d1", { { "nyapp.json", "{}" }, { "../../outside.js", "x" } } };
    build.publish(server);
    auto result = detail::sync_dev_bundle_at(target, "test.escape");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid relative dev file path: ../../outside.js");
    // The bad file path is known only after the manifest has come in, but it is refused before a
    // folder is made, so the data folder stays empty.
    EXPECT_TRUE(fs::is_empty(data.path()));
}

TEST(DevBundlePreparer, RemembersUnpublishedAppsAndBacksOffAfterAFailure)
{
    TestServer server;
    TempDir data;
    // Carries what one call learns over to the next: which apps are unpublished and whether the
    // server is being left alone.
    detail::DevServerGate gate;
    detail::SyncTarget target { server.base_url(), data.path() };
    int calls = 0;
    // Captures target by reference, so changing its base_url below moves later syncs to a dead
    // port. The counter shows whether a call got as far as the sync.
    detail::Syncer const sync = [&](std::string const& appid) {
        ++calls;
        return detail::sync_dev_bundle_at(target, appid);
    };
    // Times are handed in as offsets from this one, so the 30 s wait is tested without sleeping.
    auto const start = detail::DevServerGate::Clock::now();

    EXPECT_EQ(detail::prepare_with(gate, "test.prep.missing", &sync, start), detail::PrepareOutcome::NotPublished);
    // The second answer comes from the gate's memory, so calls stays at 1.
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.missing", &sync, start), detail::PrepareOutcome::KnownUnpublished);
    EXPECT_EQ(calls, 1);

    // The server goes away: one failure, then 30 s of leaving it alone, for every app.
    target.base_url = fmt::format("http://127.0.0.1:{}/dev", closed_port());
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.a", &sync, start), detail::PrepareOutcome::Failed);
    // The wait belongs to the server and not to one app: test.prep.b has not failed yet but is
    // held back at 29 s. At exactly 30 s it is tried again.
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.b", &sync, start + 29s), detail::PrepareOutcome::BackingOff);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.b", &sync, start + 30s), detail::PrepareOutcome::Failed);
    EXPECT_EQ(calls, 3);

    // Neither an odd id nor a missing platform reaches the server, and neither holds it back.
    EXPECT_EQ(detail::prepare_with(gate, "..", &sync, start + 90s), detail::PrepareOutcome::InvalidAppId);
    // 90 s lies past a 30 s wait begun by the failure at 30 s, so BackingOff cannot hide these
    // outcomes. A null syncer is how a missing platform is expressed.
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.c", nullptr, start + 90s), detail::PrepareOutcome::NoPlatform);
    EXPECT_EQ(calls, 3);

    // An app whose source is already a development folder is reported as such. A sync would fail
    // here, as the port is dead, so the outcome shows that none is relied on.
    velmora::nyapp::register_nyapp_bundle_source("test.prep.dev", velmora::nyapp::NyAppBundleSource::dev_root("/x"));
    EXPECT_EQ(detail::prepare_with(gate, "test.prep.dev", &sync, start + 90s), detail::PrepareOutcome::AlreadyDevRoot);
}

TEST(DevBundleRestart, MissingManifestFailsOnlyForHomeAndASyncRepointsTheRunningApp)
{
    detail::DevServerGate gate;
    // The callback returns whatever this holds at the time, so the test switches the outcome by
    // assigning to it.
    DevBundleSync answer = DevBundleSync::not_published();
    detail::Syncer const sync = [&](std::string const&) -> std::expected<DevBundleSync, std::string> { return answer; };
    auto running = std::make_shared<RecordingRunningApps>();
    running->roots["test.home"] = "/old";

    // The last argument names the home app and is compared after trimming. An unpublished home app
    // is an error, while test.other with the same answer is let through.
    auto home = detail::restart_sync_with(gate, "test.home", &sync, running.get(), std::string(" test.home "));
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error(), "dev server has no bundle manifest for test.home");
    EXPECT_TRUE(detail::restart_sync_with(gate, "test.other", &sync, running.get(), std::string("test.home")));

    answer = DevBundleSync::synced("/cache/test.home/current");
    // Marked by hand so that the next lines can show a successful sync clearing the mark; if it
    // stayed, a later prepare with this gate would answer KnownUnpublished without asking.
    gate.mark_unpublished("test.home");
    EXPECT_TRUE(detail::restart_sync_with(gate, "test.home", &sync, running.get(), std::string("test.home")));
    EXPECT_FALSE(gate.is_unpublished("test.home"));
    EXPECT_EQ(running->roots["test.home"], "/cache/test.home/current");

    // A good sync still fails when there are no running apps to repoint. A null syncer fails as
    // well, with a message about the runtime.
    EXPECT_FALSE(detail::restart_sync_with(gate, "test.home", &sync, nullptr, std::nullopt));
    auto no_platform = detail::restart_sync_with(gate, "test.home", nullptr, running.get(), std::nullopt);
    ASSERT_FALSE(no_platform);
    EXPECT_EQ(no_platform.error(), "internal error: Velmora native runtime is not initialized");
}

TEST(ExplicitDevConfig, ReadsIdentityFromTheBuildOutputAndRefusesBrokenOnes)
{
    TempDir build;
    // The spaces inside the values of appId and version are trimmed, as are those around the
    // folder path given to the call.
    build.write("dist/nyapp.json",
        R"({"name":"x","appId":" app.dev ","version":" 1.2.3 ","pages":[{"name":"main","path":"main.html"}]})");
    build.write("dist/logic.js", "");
    build.write("dist/main.html", "<p>main</p>");
    // The folder given is the parent; the manifest lies in its dist folder, so dist becomes the
    // root.
    auto config = detail::resolve_nyapp_dev_config("  " + build.path().string() + "  ");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (devtool::NyAppDevConfig { build.path() / "dist", "app.dev", "1.2.3" }));

    // Here nyapp.json lies in the given folder itself, which then is the root. There is no
    // logic.js, and the folder is accepted all the same.
    TempDir flat;
    flat.write("nyapp.json", R"({"appId":"app.flat","version":"2.0.0","pages":[{"name":"main","path":"main.html"}]})");
    flat.write("main.html", "<p>main</p>");
    auto flat_config = detail::resolve_nyapp_dev_config(flat.path().string());
    ASSERT_TRUE(flat_config);
    EXPECT_EQ(flat_config->root, flat.path());
    EXPECT_EQ(flat_config->appid, "app.flat");

    TempDir blank;
    blank.write("nyapp.json", R"({"appId":"  ","version":"1"})");
    // The four refusals are a value that is not set, a blank one, a folder that does not exist and
    // a manifest with a blank appId.
    for (std::optional<std::string> refused : { std::optional<std::string>(), std::optional<std::string>(" "),
             std::optional<std::string>((build.path() / "missing").string()),
             std::optional<std::string>(blank.path().string()) }) {
        SCOPED_TRACE(refused.value_or("<unset>"));
        EXPECT_EQ(detail::resolve_nyapp_dev_config(refused), std::nullopt);
    }

    velmora::base::SetOnce<devtool::NyAppDevConfig> slot;
    // Installing an equal value again is told apart from installing a different one. Neither
    // changes the slot, which keeps the first value.
    EXPECT_EQ(detail::install_nyapp_dev_config(slot, *config), detail::InstallOutcome::Installed);
    EXPECT_EQ(detail::install_nyapp_dev_config(slot, *config), detail::InstallOutcome::AlreadyInstalledSame);
    EXPECT_EQ(detail::install_nyapp_dev_config(slot, *flat_config), detail::InstallOutcome::Conflicting);
    EXPECT_EQ(*slot.get(), *config);
}

// A manifest the folder's app could not start with is refused here, with the key and the rule
// it breaks, so that the application starts with Home instead of ending at the home app's set-up.
TEST(ExplicitDevConfig, RefusesAReadableManifestThatBreaksARuleAndNamesTheKey)
{
    struct Case {
        char const* manifest;
        char const* reason;
    };
    // Each manifest is readable and wrong in one point. Version 1.0 lacks its patch number, and
    // the tab bar has 1 item where at least 2 are needed. The path pages does exist, but only as
    // the folder made by writing pages/other.html below, and a page must be a file.
    Case const cases[] = {
        { R"({"appId":"app.dev","version":"1.0","pages":[{"name":"main","path":"main.html"}]})",
            "\"version\" must be a semantic version (major.minor.patch)" },
        { R"({"appId":"app.dev","version":"1.0.0","pages":[{"name":"main","path":"main.html"}],
              "tabBar":{"items":[{"page":"main","text":"Main"}]}})",
            "tabBar.items: expected 2 to 10 items" },
        { R"({"appId":"app.dev","version":"1.0.0","pages":[]})", "\"pages\" must not be empty" },
        { R"({"appId":"app.dev","version":"1.0.0","pages":[{"name":"main","path":"main.html"},
              {"name":"gone","path":"pages/gone/index.html?tab=1"}]})",
            "pages[1].path: there is no file pages/gone/index.html?tab=1 in the folder" },
        { R"({"appId":"app.dev","version":"1.0.0","pages":[{"name":"main","path":"main.html"},
              {"name":"dir","path":"pages"}]})",
            "pages[1].path: there is no file pages in the folder" },
    };
    for (auto const& [manifest, reason] : cases) {
        SCOPED_TRACE(manifest);
        TempDir folder;
        folder.write("nyapp.json", manifest);
        folder.write("logic.js", "");
        folder.write("main.html", "<p>main</p>");
        folder.write("pages/other.html", "<p>other</p>");
        auto* logger = velmora::testing::RecordingLogger::install();
        ASSERT_NE(logger, nullptr);
        EXPECT_EQ(detail::resolve_nyapp_dev_config(folder.path().string()), std::nullopt);
        auto const texts = logger->messages();
        // Only the start and the end of a message are compared. The end holds this folder's path
        // and this case's reason, so a message from another case does not match.
        auto const named = std::ranges::find_if(texts, [&](std::string const& text) {
            return text.starts_with("Failed to initialize nyapp dev config from VELMORA_NYAPP_PATH=")
                && text.ends_with((folder.path() / "nyapp.json").string() + ": " + reason);
        });
        // On failure the recorded messages are printed, one per line, to show what was logged
        // instead.
        EXPECT_NE(named, texts.end()) << fmt::format("{}", fmt::join(texts, "\n"));
        // The app that runs in its place finds the folder and the same words.
        EXPECT_EQ(velmora::nyapp::refused_dev_folder(), (velmora::nyapp::RefusedDevFolder { folder.path().string(),
                                                   "invalid " + (folder.path() / "nyapp.json").string() + ": " + reason }));
    }
}

TEST(ExplicitDevConfig, HostDefaultsNameTheDevelopmentAppAsHome)
{
    auto named = velmora::platform::Platform::create({ .market_name = "test", .app_identifier = "org.example.host" });
    // The host's identifier becomes the product name, while the id and version passed in become
    // those of the home app.
    auto config = devtool::build_default_host_app_config(named.get(), "app.dev", "1.2.3");
    EXPECT_EQ(config.product_name, "org.example.host");
    // The product version is not taken from the 1.2.3 of the home app; the two are separate
    // values.
    EXPECT_EQ(config.product_version, "0.30.0");
    EXPECT_EQ(config.home_app_id, "app.dev");
    EXPECT_EQ(config.home_app_version, "1.2.3");
    EXPECT_EQ(config.env, velmora::app_context::AppEnv::Dev);
    EXPECT_EQ(config.cache_max_size_mb, 1024u);
    EXPECT_TRUE(config.browser.bookmarks);

    // A blank identifier counts as none, and a null platform is accepted; both give the fixed
    // product name.
    auto unnamed = velmora::platform::Platform::create({ .market_name = "test", .app_identifier = " " });
    EXPECT_EQ(devtool::build_default_host_app_config(unnamed.get(), "", "").product_name, "Velmora Host");
    EXPECT_EQ(devtool::build_default_host_app_config(nullptr, "", "").product_name, "Velmora Host");
}
