#include "fake_tv.h"

#include <airkan/crypto.h>
#include <airkan/install.h>

#include <velmora/testing/loopback_http_peer.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

using namespace airkan;
using namespace std::chrono_literals;

namespace {

constexpr store::Ipv4 INSTALL_TV { 127, 0, 0, 1 };

std::string param(std::string const& target, std::string const& key)
{
    auto at = target.find(key + "=");
    if (at == std::string::npos)
        return {};
    auto start = at + key.size() + 1;
    return target.substr(start, target.find('&', start) - start);
}

std::string percent_decode(std::string const& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A second-generation television: control service (pairing check), install service (code
// dialogue, upload) and its RSA key.
struct InstallTv {
    FakeTv control;
    FakeTv service;
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string key_text;
    std::string uploaded;
    std::string upload_target;
    std::string upload_filename;
    std::atomic<int> cancels { 0 };
    std::atomic<int> shows { 0 };
    std::mutex mutex;

    InstallTv()
    {
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(key, &der);
        key_text = crypto::custom_base64_encode(std::span<std::uint8_t const>(der, std::size_t(len)));
        OPENSSL_free(der);
        control.reply("/requestAuth", 200, R"({"code":60000,"resp_data":{}})");
        control.on("/cancelAuth", [this](httplib::Request const&) {
            ++cancels;
            return FakeTv::Reply { 200, "{}" };
        });
        service.on("/phoneappinstallv2", [this](httplib::Request const& req) {
            if (req.get_param_value("session").empty()) {
                ++shows;
                return FakeTv::Reply { 200, "{}" };
            }
            return FakeTv::Reply { 500, R"({"data_status":200})" };
        });
        service.m_post = [this](httplib::Request const& req) {
            std::lock_guard lock(mutex);
            upload_target = req.target;
            if (req.has_file("file")) {
                auto f = req.get_file_value("file");
                uploaded = f.content;
                upload_filename = f.filename;
            }
            return FakeTv::Reply { 200, "ok" };
        };
    }
    ~InstallTv() { EVP_PKEY_free(key); }

    std::string decrypt(std::string const& text) const { return rsa_raw_decrypt(key, *crypto::custom_base64_decode(text)); }
};

struct InstallSetup {
    InstallTv tv;
    std::shared_ptr<store::MemoryStore> store = std::make_shared<store::MemoryStore>();
    std::filesystem::path dir;
    std::filesystem::path apk_path;
    client::Tv handle = [this] {
        client::ClientBuilder b;
        b.control_port = tv.control.port();
        b.install_port = tv.service.port();
        b.store = store;
        return b.build()->tv(INSTALL_TV);
    }();

    InstallSetup()
    {
        std::string p = (std::filesystem::temp_directory_path() / "airkan-install-XXXXXX").string();
        dir = ::mkdtemp(p.data());
        apk_path = dir / "my app.apk";
        std::string content = "PK";
        for (int i = 0; content.size() < 150000; ++i)
            content += char('a' + i % 26);
        std::ofstream(apk_path, std::ios::binary) << content;
    }
    ~InstallSetup() { std::filesystem::remove_all(dir); }

    void pair() { ASSERT_TRUE(store->save(INSTALL_TV, { "airkan-00000000000000aa", tv.key_text, std::string("tv-1"), std::nullopt, std::nullopt, 200 })); }

    install::InstallRequest request(std::shared_ptr<install::Progress> progress = nullptr)
    {
        apk::Apk a;
        a.path = apk_path;
        return install::InstallRequest { a, handle, std::move(progress), control::ProtocolGeneration::Second };
    }
};

TEST(AirkanInstall, SecondGenerationCodeAndUpload)
{
    InstallSetup s;
    s.pair();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    auto progress = std::make_shared<install::Progress>([&](std::uint64_t a, std::uint64_t b) { seen.emplace_back(a, b); });
    auto started = s.request(progress).start();
    ASSERT_TRUE(started) << started.error().display();
    auto* prompt = std::get_if<install::CodePrompt>(&*started);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(s.tv.shows.load(), 1);
    for (auto bad : { "427", "04275", "04a7" }) {
        auto r = prompt->submit(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the install code has 4 digits (wrong code)");
    }
    auto ok = prompt->submit(" 0427\n");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(s.tv.uploaded.size(), 150000u);
    EXPECT_EQ(s.tv.upload_filename, "my app.apk");
    EXPECT_EQ(param(s.tv.upload_target, "session"), "0427");
    EXPECT_EQ(param(s.tv.upload_target, "device_id"), "airkan-00000000000000aa");
    EXPECT_EQ(param(s.tv.upload_target, "tail"), "0");
    EXPECT_EQ(param(s.tv.upload_target, "magic").size(), 6u);
    auto encrypted = param(s.tv.upload_target, "encrypt");
    EXPECT_EQ(encrypted.find_first_of("+/$"), std::string::npos) << "percent-encoded";
    EXPECT_EQ(s.tv.decrypt(percent_decode(encrypted)), "airkanserial_num=210");
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), (std::pair<std::uint64_t, std::uint64_t>(0, 150000)));
    EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>(150000, 150000)));
    auto second = prompt->submit("0427");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "this install already finished (cancelled)");
    EXPECT_EQ(s.store->load(INSTALL_TV)->value().serial_num, 210u);
    EXPECT_TRUE(prompt->resend());
    EXPECT_EQ(s.tv.shows.load(), 2);
}

TEST(AirkanInstall, CodeCheckReplies)
{
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        { R"({"data_status":401})", "the TV rejected install code 0427 (status 401) (wrong code)" },
        { R"({"data_status":"200"})", "checkSessionId: unexpected response (" },
    };
    for (auto const& c : cases) {
        InstallSetup s;
        s.pair();
        s.tv.service.on("/phoneappinstallv2", [&](httplib::Request const& req) {
            return req.get_param_value("session").empty() ? FakeTv::Reply { 200, "{}" } : FakeTv::Reply { 200, c.body };
        });
        auto started = s.request().start();
        ASSERT_TRUE(started);
        auto& prompt = std::get<install::CodePrompt>(*started);
        auto r = prompt.submit("0427");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
        EXPECT_FALSE(prompt.finished());
    }
}

TEST(AirkanInstall, StartRefusals)
{
    {
        InstallSetup s;
        auto r = s.request().start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "not paired with this TV: call Tv::pair first (not paired)");
        EXPECT_TRUE(s.tv.service.requests().empty());
    }
    {
        InstallSetup s;
        s.pair();
        s.tv.control.reply("/requestAuth", 200, R"({"code":60000,"resp_data":{"public_key":"AAAA"}})");
        auto r = s.request().start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the TV no longer trusts this client: pair again (not paired)");
        EXPECT_EQ(s.tv.cancels.load(), 1);
        EXPECT_EQ(*s.store->load(INSTALL_TV), std::nullopt);
    }
    {
        InstallSetup s;
        s.pair();
        s.tv.service.reply("/phoneappinstallv2", 404, "");
        auto r = s.request().start();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
            "install service returned 404 Not Found: remote APK installation is disabled by policy on this TV firmware (unsupported)");
    }
}

TEST(AirkanInstall, FirstGenerationUpload)
{
    InstallSetup s;
    s.tv.control.reply("/request", 200, R"({"data":{"version":16777490}})");
    std::string seen_target, seen_filename_header;
    s.tv.control.m_post = [&](httplib::Request const& req) {
        seen_target = req.target;
        seen_filename_header = req.get_header_value("FileName");
        EXPECT_TRUE(req.has_file("Filedata"));
        return FakeTv::Reply { 200, "error text counts as success" };
    };
    struct Case {
        std::string body;
        bool ok;
        std::string session;
    } cases[] = { { R"({"session_id":"ab-12_Z"})", true, "ab-12_Z" }, { R"({"session_id":""})", true, "" }, { R"({"session_id":"ab 12"})", false },
        { R"({"session_id":null})", false }, { "{}", false }, { "nope", false } };
    for (auto const& c : cases) {
        s.tv.control.reply("/phoneAppInstall?getSessionId", 200, c.body);
        s.tv.control.reply("/phoneAppInstall?closeSessionDialogue", 500, "");
        apk::Apk a;
        a.path = s.apk_path;
        auto r = install::InstallRequest { a, s.handle, nullptr, std::nullopt }.start();
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_TRUE(std::holds_alternative<install::Installed>(*r));
            EXPECT_EQ(seen_target, "/phoneAppInstall?session=" + c.session);
            EXPECT_EQ(seen_filename_header, "my app.apk");
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error().display(), "getSessionId: no usable session id in " + c.body + " (protocol)");
        }
    }
}

TEST(AirkanInstall, BodyFormAndEncoding)
{
    EXPECT_EQ(install::percent_encode("a+b/c$d-._~"), "a%2Bb%2Fc%24d-._~");
    std::string p = (std::filesystem::temp_directory_path() / "airkan-body-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(p.data());
    std::ofstream(dir / "we\"ird.apk") << "x";
    auto b = install::apk_multipart_body(dir / "we\"ird.apk", install::V2_BOUNDARY, "file");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->file_name, "app.apk");
    EXPECT_EQ(b->head, "-----------------------------airmitvboundary123456789\r\nContent-Disposition: form-data; name=\"file\"; filename=\"app.apk\"\r\nContent-Type: application/vnd.android.package-archive\r\n\r\n");
    EXPECT_EQ(b->tail, "\r\n-----------------------------airmitvboundary123456789--\r\n");
    EXPECT_EQ(b->length(), b->head.size() + 1 + b->tail.size());
    auto gone = install::apk_multipart_body(dir / "gone.apk", install::V2_BOUNDARY, "file");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::ErrorKind::InvalidApk);
    std::filesystem::remove_all(dir);
}

}

// The upload names the file only when its name is UTF-8 as the base check has it.
TEST(AirkanInstall, TheUploadNamesOnlyAFileNameThatIsUtf8)
{
    struct Case {
        std::string_view what;
        std::string bytes;
        bool kept;
    };
    std::string p = (std::filesystem::temp_directory_path() / "airkan-names-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(p.data());
    for (auto const& c : std::initializer_list<Case> {
             { "an overlong NUL", "\xC0\x80", false },
             { "a surrogate", "\xED\xA0\x80", false },
             { "past U+10FFFF", "\xF4\x90\x80\x80", false },
             { "a four-byte character", "\xF0\x9F\x98\x80", true },
         }) {
        auto const name = "my" + c.bytes + ".apk";
        std::ofstream(dir / name) << "x";
        auto b = install::apk_multipart_body(dir / name, install::V2_BOUNDARY, "file");
        ASSERT_TRUE(b) << c.what;
        EXPECT_EQ(b->file_name, c.kept ? name : "app.apk") << c.what;
    }
    std::filesystem::remove_all(dir);
}

namespace {

// A first-generation television whose install service takes the upload's head and then reads
// nothing more.
velmora::testing::LoopbackHttpPeer::Answer swallowing_tv(std::string const& head)
{
    using Peer = velmora::testing::LoopbackHttpPeer;
    if (head.starts_with("GET /phoneAppInstall?query=getSessionId"))
        return { Peer::Act::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n{\"session_id\":\"s1\"}\n" };
    if (head.starts_with("POST "))
        return { Peer::Act::Stall };
    return { Peer::Act::Reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}" };
}

struct StalledUpload {
    std::unique_ptr<velmora::testing::LoopbackHttpPeer> tv = std::make_unique<velmora::testing::LoopbackHttpPeer>(swallowing_tv);
    std::filesystem::path dir;
    std::filesystem::path apk_path;

    StalledUpload()
    {
        std::string p = (std::filesystem::temp_directory_path() / "airkan-stall-XXXXXX").string();
        dir = ::mkdtemp(p.data());
        apk_path = dir / "big.apk";
        // Far more than the socket buffers between the two ends hold.
        std::ofstream(apk_path, std::ios::binary) << std::string(16 * 1024 * 1024, 'a');
    }
    ~StalledUpload() { std::filesystem::remove_all(dir); }

    client::Tv handle(client::Duration stall)
    {
        client::ClientBuilder b;
        b.control_port = tv->port();
        b.stall_timeout = stall;
        return b.build()->tv(INSTALL_TV);
    }
    // The install's outcome within 30 s; on a hang the television goes, which ends the upload.
    std::optional<error::Result<install::Install>> run(install::InstallRequest request)
    {
        auto outcome = std::async(std::launch::async, [request = std::move(request)]() mutable { return std::move(request).start(); });
        if (outcome.wait_for(30s) != std::future_status::ready) {
            tv.reset();
            outcome.wait();
            return std::nullopt;
        }
        return outcome.get();
    }
    bool wait_until(std::function<bool()> const& done)
    {
        for (int i = 0; i < 200 && !done(); ++i)
            std::this_thread::sleep_for(50ms);
        return done();
    }
};

TEST(AirkanInstall, AnUploadTheTelevisionStopsReadingEndsAtTheStallTime)
{
    StalledUpload s;
    apk::Apk a;
    a.path = s.apk_path;
    auto r = s.run(install::InstallRequest { a, s.handle(1000ms), nullptr, control::ProtocolGeneration::First });
    ASSERT_TRUE(r) << "the upload was still waiting after 30 s";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), error::ErrorKind::Timeout) << r->error().display();
    s.tv->drain();
    EXPECT_TRUE(s.wait_until([&] { return s.tv->stalls_ended() == 1; })) << "the connection was left open";
}

TEST(AirkanInstall, CancellingAnUploadEndsItAndClosesTheConnection)
{
    StalledUpload s;
    apk::Apk a;
    a.path = s.apk_path;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    install::InstallRequest request { a, s.handle(60000ms), nullptr, control::ProtocolGeneration::First };
    request.cancelled = [cancelled] { return cancelled->load(); };
    std::thread cancel([&] {
        s.wait_until([&] { return s.tv->stalls_started() == 1; });
        cancelled->store(true);
    });
    auto r = s.run(std::move(request));
    cancel.join();
    ASSERT_TRUE(r) << "the upload went on after the cancel";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().display(), "the install was cancelled (cancelled)");
    s.tv->drain();
    EXPECT_TRUE(s.wait_until([&] { return s.tv->stalls_ended() == 1; })) << "the connection was left open";
}

}

// A cancel that comes while the television answers one request: the install sends it nothing
// more, neither the next request nor the package; a request left unanswered ends with it.
TEST(AirkanInstall, ACancelledInstallSendsTheTelevisionNothingMore)
{
    enum class Step { PairingCheck, CodeCheck, CodeCheckUnanswered, FirstGenerationSession };
    struct Case {
        char const* name;
        Step step;
    } const cases[] = {
        { "while the television checks the pairing", Step::PairingCheck },
        { "while the television checks the install code", Step::CodeCheck },
        { "while the television leaves the install code unchecked", Step::CodeCheckUnanswered },
        { "while a first-generation television opens its install session", Step::FirstGenerationSession },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the television, whose handlers wait on them.
        std::mutex hold_lock;
        std::condition_variable hold_changed;
        bool held = false;
        bool release = false;
        InstallSetup s;
        s.pair();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        std::atomic<std::size_t> asked_at_cancel { 0 };
        auto const asked = [&] { return s.tv.control.requests().size() + s.tv.service.requests().size(); };
        // The answer still comes, after the cancel.
        auto const cancel = [&] {
            cancelled->store(true);
            asked_at_cancel = asked();
        };
        std::atomic<int> progress_calls { 0 };
        auto progress = std::make_shared<install::Progress>([&](std::uint64_t, std::uint64_t) { ++progress_calls; });
        switch (c.step) {
        case Step::PairingCheck:
            s.tv.control.on("/requestAuth", [&](httplib::Request const&) {
                cancel();
                return FakeTv::Reply { 200, R"({"code":60000,"resp_data":{}})" };
            });
            break;
        case Step::CodeCheck:
            s.tv.service.on("/phoneappinstallv2", [&](httplib::Request const& req) {
                if (req.get_param_value("session").empty())
                    return FakeTv::Reply { 200, "{}" };
                cancel();
                return FakeTv::Reply { 200, R"({"data_status":200})" };
            });
            break;
        case Step::CodeCheckUnanswered:
            s.tv.service.on("/phoneappinstallv2", [&](httplib::Request const& req) {
                if (req.get_param_value("session").empty())
                    return FakeTv::Reply { 200, "{}" };
                std::unique_lock lock(hold_lock);
                held = true;
                hold_changed.notify_all();
                hold_changed.wait_for(lock, 20s, [&] { return release; });
                return FakeTv::Reply { 200, R"({"data_status":200})" };
            });
            break;
        case Step::FirstGenerationSession:
            s.tv.control.on("/phoneAppInstall?getSessionId", [&](httplib::Request const&) {
                cancel();
                return FakeTv::Reply { 200, R"({"session_id":"s1"})" };
            });
            break;
        }
        auto request = s.request(progress);
        if (c.step == Step::FirstGenerationSession)
            request.protocol = control::ProtocolGeneration::First;
        request.cancelled = [cancelled] { return cancelled->load(); };
        auto const serial = s.store->load(INSTALL_TV)->value().serial_num;
        std::chrono::steady_clock::time_point cancelled_at {};
        std::thread canceller([&] {
            if (c.step != Step::CodeCheckUnanswered)
                return;
            std::unique_lock lock(hold_lock);
            if (hold_changed.wait_for(lock, 20s, [&] { return held; })) {
                cancelled_at = std::chrono::steady_clock::now();
                cancel();
            }
        });
        auto started = std::move(request).start();
        error::Result<void> outcome;
        if (!started)
            outcome = std::unexpected(started.error());
        else if (auto* prompt = std::get_if<install::CodePrompt>(&*started); prompt && c.step != Step::PairingCheck)
            outcome = prompt->submit("0427");
        auto const ended_at = std::chrono::steady_clock::now();
        canceller.join();
        {
            std::lock_guard lock(hold_lock);
            release = true;
            hold_changed.notify_all();
        }
        // Far inside the 15 s the code check may take.
        if (c.step == Step::CodeCheckUnanswered) {
            EXPECT_LT(ended_at - cancelled_at, 5s) << "the unanswered request outlived the cancel";
        }
        EXPECT_EQ(outcome ? std::string("went on") : outcome.error().display(), "the install was cancelled (cancelled)");
        EXPECT_EQ(asked(), asked_at_cancel.load()) << "asked the television after the cancel";
        EXPECT_EQ(progress_calls.load(), 0) << "the package started to go up";
        EXPECT_EQ(s.store->load(INSTALL_TV)->value().serial_num, serial);
        EXPECT_TRUE(s.tv.uploaded.empty());
    }
}
