/*
 * Runs the client's pairing against a fake television on the loopback address and compares error
 * texts, stored credentials and the requests that arrived there. pairing::pair has three outcomes:
 * an error, a value without a prompt when the television already trusts the client, or an open
 * prompt that takes the PIN through submit. A successful submit writes the credentials to the
 * store, while cancelling or dropping an open prompt sends cancelAuth. Tests that need another
 * answer replace the reply for /requestAuth before they call pair.
 */
#include "pairing_tv.h"

#include <airkan/crypto.h>
#include <airkan/pairing.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <regex>

using namespace airkan;
using namespace std::chrono_literals;

namespace {

// Members are initialised in the order they stand: handle's initialiser reads the port of tv and
// shares store, so both must come before it.
struct Fixture {
    PairingTv tv;
    std::shared_ptr<store::MemoryStore> store = std::make_shared<store::MemoryStore>();
    client::Tv handle = [this] {
        client::ClientBuilder b;
        b.control_port = tv.http.port();
        b.store = store;
        b.texts.derivation_text = std::string(PAIRING_TEXT);
        return b.build()->tv(PAIRING_TV);
    }();
};

TEST(AirkanPairing, PinDialogueToStoredCredentials)
{
    Fixture f;
    auto prompt = pairing::pair(f.handle);
    ASSERT_TRUE(prompt) << prompt.error().display();
    ASSERT_TRUE(prompt->has_value());
    auto& p = **prompt;
    EXPECT_EQ(p.device_id(), *f.store->client_id());
    // Two wrong lengths and one code with a letter fail with the format message, not the mismatch
    // message. The dialogue survives them, since later submits still reach the PIN check.
    for (auto bad : { "12345", "1234567", "12a456" }) {
        auto r = p.submit(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the PIN has 6 digits (wrong code)");
    }
    // Six digits pass the format check, so this one fails on the comparison with the television's
    // PIN, and the prompt stays open for another try.
    auto wrong = p.submit("135790");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "the PIN does not match the one shown on the TV (wrong code)");
    EXPECT_TRUE(p.pending());
    // Blanks around the PIN are dropped before the digits are counted: nine characters go in and
    // six count.
    auto ok = p.submit("  246810 ");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_FALSE(p.pending());
    auto again = p.submit("246810");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "this PIN dialogue is already finished (cancelled)");

    auto stored = f.store->load(PAIRING_TV);
    ASSERT_TRUE(stored && *stored);
    auto const& c = **stored;
    EXPECT_EQ(c.serial_num, 200u);
    EXPECT_EQ(c.tv_id, "tv-77");
    // The television sent this key only in encrypted form, so equality shows that both sides
    // derived the same key from the PIN.
    EXPECT_EQ(c.tv_pubkey_b64, f.tv.key_text);
    EXPECT_EQ(c.tv_device_id, "TVDEV1");
    ASSERT_TRUE(c.client_pub_b64);
    EXPECT_EQ(c.client_pub_b64->size(), 128u);
    EXPECT_TRUE(c.client_pub_b64->ends_with("$$"));
    // The stored client key must be the one the television decrypted from completeAuth. A zero
    // cancel count then shows that destroying or finishing a completed prompt is not taken for an
    // abort.
    EXPECT_EQ(*c.client_pub_b64, f.tv.client_pub);
    EXPECT_EQ(f.tv.cancels.load(), 0);
}

// A client built without the firmware's derivation text names the missing setting instead of
// refusing the right PIN as wrong.
TEST(AirkanPairing, WithoutTheDerivationTextThePinIsNotChecked)
{
    PairingTv tv;
    client::ClientBuilder b;
    b.control_port = tv.http.port();
    b.store = std::make_shared<store::MemoryStore>();
    auto handle = b.build()->tv(PAIRING_TV);
    // The prompt still opens, because the derivation text is first needed when a PIN is submitted.
    // The PIN below is the right one, so only the missing text can cause the refusal.
    auto prompt = pairing::pair(handle);
    ASSERT_TRUE(prompt && prompt->has_value()) << (prompt ? "no prompt" : prompt.error().display());
    auto refused = (*prompt)->submit("246810");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Unsupported);
    EXPECT_TRUE(refused.error().display().starts_with(
        "pairing needs the television firmware's derivation text, which the configuration does not set"))
        << refused.error().display();
}

TEST(AirkanPairing, AlreadyTrustedAndFreshIds)
{
    Fixture f;
    f.tv.http.reply("/requestAuth", 200, R"({"code":60000,"resp_data":{}})");
    // Nothing stored and "already paired": one fresh id is tried, then the protocol error.
    auto r = pairing::pair(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the TV reports a brand-new client id as already paired (protocol)");
    auto reqs = f.tv.http.requests();
    ASSERT_EQ(reqs.size(), 2u);
    auto id = *f.store->client_id();
    // The second request carries the client's own id with a dash and four hex digits added, for
    // example airkan-0123456789abcdef-1a2b.
    EXPECT_TRUE(std::regex_match(reqs[1], std::regex("/requestAuth\\?device_id=" + id + "-[0-9a-f]{4}"))) << reqs[1];
    // With credentials stored the same reply means trusted: no prompt, nothing more sent.
    ASSERT_TRUE(f.store->save(PAIRING_TV, { "stored-id", "K", std::nullopt, std::nullopt, std::nullopt, 200 }));
    auto trusted = pairing::pair(f.handle);
    ASSERT_TRUE(trusted);
    EXPECT_FALSE(trusted->has_value());
    // The id saved with the credentials is sent, not the store's client id, as the television
    // knows the client by the id it was paired under.
    EXPECT_EQ(f.tv.http.requests().back(), "/requestAuth?device_id=stored-id");
}

TEST(AirkanPairing, RetryCodeCancelsOnceThenFails)
{
    Fixture f;
    f.tv.http.reply("/requestAuth", 200, R"({"code":60006,"msg":"busy"})");
    auto start = std::chrono::steady_clock::now();
    auto r = pairing::pair(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "requestAuth: TV returned code 60006: busy (rejected)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(f.tv.cancels.load(), 1);
    // The three requests are requestAuth, one cancelAuth and the repeated requestAuth, with a
    // pause of at least 500 ms along the way. A second 60006 ends the attempt with the
    // television's own message.
    EXPECT_EQ(f.tv.http.requests().size(), 3u);
}

TEST(AirkanPairing, ReplyChecks)
{
    struct Case {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        { 404, "", "requestAuth: HTTP 404 Not Found (rejected)" },
        { 200, R"({"code":60000,"resp_data":null})", "requestAuth: response has no resp_data (protocol)" },
        { 200, "nope", "requestAuth: unexpected response (" },
    };
    for (auto const& c : cases) {
        // A new fixture for each case keeps ids, stored credentials and canned replies from
        // leaking into the next one.
        Fixture f;
        f.tv.http.reply("/requestAuth", c.status, c.body);
        auto r = pairing::pair(f.handle);
        ASSERT_FALSE(r) << c.body;
        // Only the start is compared, because the text after the bracket in the last case is not
        // fixed here.
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    }
}

TEST(AirkanPairing, DroppingAnOpenDialogueCancelsItOnce)
{
    Fixture f;
    {
        auto prompt = pairing::pair(f.handle);
        ASSERT_TRUE(prompt && prompt->has_value());
    }
    // The destructor's cancelAuth may arrive after the scope has ended, so the count is polled for
    // up to 3 s instead of being read once.
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (f.tv.cancels.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(f.tv.cancels.load(), 1);
    {
        auto prompt = pairing::pair(f.handle);
        ASSERT_TRUE(prompt && prompt->has_value());
        std::move(**prompt).cancel();
    }
    // That no further request comes cannot be polled for, so a fixed wait gives a surplus
    // cancelAuth time to show up in the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.tv.cancels.load(), 2) << "cancel sends one cancelAuth and the drop after it none";
}

}
