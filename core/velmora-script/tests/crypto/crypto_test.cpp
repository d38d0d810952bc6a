/*
 * Tests the script-visible crypto object against published vectors, independently made RSA data
 * and the exceptions the web platform prescribes. The fixture installs crypto in a fresh script
 * context and adds JavaScript helpers for hex, text and error names. Most tests pass an async
 * script to run, which drives the event loop until the promise settles, and compare the outcome as
 * one JSON value. Such a script collects its results in an array, so the order of its push calls
 * must match the expected array. getRandomValues and randomUUID are also called synchronously
 * through eval.
 */
#include <velmora/script/crypto/crypto.h>

#include "script_fixture.h"

#include <fmt/format.h>

#include <set>

namespace velmora::script::testing {
namespace {

// Test keys made with the OpenSSL command line, independently of the code under test: a
// 1024-bit RSA key (SubjectPublicKeyInfo and PKCS #8), and over the text "velmora signed
// message" its RSASSA-PKCS1-v1_5 SHA-256 signature, its RSA-PSS SHA-256 signature with a salt
// of 32 bytes, and its RSA-OAEP SHA-256 ciphertext.
constexpr char const* RSA_SPKI =
        "30819f300d06092a864886f70d010101050003818d0030818902818100a70d1c8517c1be0991636501c7d853c3922e642684"
        "139c10962872ddb0985b9c48bf75671ec39c50e389068a16b65f170093cc7cb53d98b46f4d57b955b579364134e6067faf9f"
        "ca338f905a3beb3a9b1b18b829fc2fa45faa5bc68d8d9f5623d2e050dc7c86a3378d4b6c02ef00f9f78b2ab1e5843c0b8857"
        "9bff0c6eae86970203010001";
// Imported by the RSA test under two algorithms: for PKCS #1 v1.5 signing, and for decrypting the
// OAEP ciphertext below.
constexpr char const* RSA_PKCS8 =
        "30820278020100300d06092a864886f70d0101010500048202623082025e02010002818100a70d1c8517c1be0991636501c7"
        "d853c3922e642684139c10962872ddb0985b9c48bf75671ec39c50e389068a16b65f170093cc7cb53d98b46f4d57b955b579"
        "364134e6067faf9fca338f905a3beb3a9b1b18b829fc2fa45faa5bc68d8d9f5623d2e050dc7c86a3378d4b6c02ef00f9f78b"
        "2ab1e5843c0b88579bff0c6eae8697020301000102818100a0c92ee52f7b8c151b79e693732dd559ccce9818b651458a756c"
        "d33a6baa09ab001e3fbb145244975a99ddd07591ed2e6fa0d25649ffd286010719634a8a93f1c52a2d4ee89b81bcd8074e16"
        "26678906e88c011ff39b9d6244ff9a336b7dbe18758796d6c0da0996197ca3ee0227db755992808c4b696ac4312606bd6c69"
        "7c09024100d6dad15410f348e96c21821b191c4c46207715adb3759692f97ce8452ecc8561ee750bea48c34b0dc9bb2d35cc"
        "443c2f06e041467f530347c1726f9f97595d83024100c70abdbfdaa2808e716e86a53a274e15881c9a01f5fa4a53ba88be7e"
        "3e2e5cced923f94ee9e27eb2767aad61cd81de1eaa133a9aca5d6c25bc8cc5bdb232da5d024100cf5739bd83e213d1d75cfa"
        "dec5bbce4bba96d15fe098b0a7c3866bec1fbe9555adb65cba4a5fd4f548618ebea5129075dd8fdace7a9f14c25187eafabb"
        "272d9b02400fcd4f8132c761f36d17fc4293da58fda69fb6ae5f2beec8b4ef74482b819cc6a34092e36bf81a5ceac11490c6"
        "33004268f83bd7dc270c95f6612ab5c3b6fbd5024100c327e940ef9b1b395f4450d29e2dee965e22f7e8ff16a454ea0f9020"
        "b75f72b7705442af806a826884dd241a18e61c343f2468a310a8e9ba5b6a45ce6184ca27";
// PKCS #1 v1.5 signatures are deterministic, so the test can both verify this one and require its
// own signature to equal it byte for byte.
constexpr char const* RSA_PKCS1_SHA256_SIGNATURE =
        "7b3094a3e94926ea4ef12aac9f6d9704f0dc84d3de42a0ab3aeae1c1c619e8e8f5b1b2710038b8fa6c3b0f537e5385842923"
        "b126db38db6b58ddedd41111ed31cebbbae23e040e7ab08014142298f330d8f3907db77c6eb0ccfd7c59dd9d9b15dfd6dee1"
        "5b72d0d85815420f5f770f82c7d2003de918236c4019bbf47a1881f6";
// PSS mixes in a random salt, so a new signature would differ each time. This one is therefore
// only verified, and the verifier has to be told the salt length of 32.
constexpr char const* RSA_PSS_SHA256_SIGNATURE =
        "5f3ab8a9777441a570c1711a2d9332d37f73132ae6052f807df0577aab267cb2542ae2b0ed8467ad02e3aeb0fbc242843a91"
        "02122db01fcc8db7a59adacade3e8eaf95e0dd654ed5f7a264dc40d53a156cdc0c344c443bbb875752cb747740631783b38e"
        "1f9f342ebae173aa5ba9c3fdebf92ff13b89e26b298525a18314ec50";
// OAEP encryption is randomized too, so this value is used in one direction only: it is decrypted
// and the resulting text compared.
constexpr char const* RSA_OAEP_SHA256_CIPHERTEXT =
        "6db61d2443acf68f99bee52ca6be9b20f7e6a2369294c21b0dcf43697844855c098f021b4eef8842c6079606f17a301ef5f7"
        "ba540dea648707afd83cde2e544447b651988f4c6d5a1a5f8657a59b35fc25c25113ef81b4b9f389f89edc8422bc9bb8ca68"
        "3def9c8137aaf50657f881ac03f3863e08bf2c6ca7d923bc31ff0841";

// Hex helpers for the scripts, and a wrapper that turns an exception into its name.
constexpr char const* PRELUDE = R"JS(
globalThis.hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
globalThis.unhex = (text) => new Uint8Array(text.match(/../g)?.map((h) => parseInt(h, 16)) ?? []);
globalThis.utf8 = (text) => new Uint8Array(Array.from(unescape(encodeURIComponent(text)), (c) => c.charCodeAt(0)));
globalThis.text = (buffer) => String.fromCharCode(...new Uint8Array(buffer));
globalThis.jwkOf = (bytes) => {
    const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    let bits = "", out = "";
    for (const b of bytes) bits += b.toString(2).padStart(8, "0");
    for (let i = 0; i < bits.length; i += 6) out += alphabet[parseInt(bits.slice(i, i + 6).padEnd(6, "0"), 2)];
    return out;
};
globalThis.failure = async (promise) => {
    try { await promise; return "resolved"; } catch (e) { return e instanceof DOMException ? e.name : e.constructor.name; }
};
globalThis.subtle = crypto.subtle;
)JS";

// Shared state lives in the script's globals: the prelude's helpers, `subtle` and the `rsa`
// object, all set up again for each test.
class CryptoTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the following lines use `m_context`.
        ScriptTest::SetUp();
        // Must precede the prelude, whose last line reads crypto.subtle.
        auto installed = install_crypto(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
        // In the prelude, `unhex` falls back to an empty list because match returns null for an
        // empty string. `jwkOf` writes unpadded base64url by cutting the bits into groups of six
        // and filling the last with zeros: 32 bytes are 256 bits and give 43 characters. `failure`
        // reports the name of a DOMException but the constructor's name for other errors, which
        // separates "DataError" from "TypeError".
        ASSERT_TRUE(m_context->evaluate(PRELUDE));
        // Needs `unhex` from the prelude. The doubled braces are fmt's escape for the literal
        // braces of the object.
        ASSERT_TRUE(m_context->evaluate(fmt::format(
            "globalThis.rsa = {{ spki: unhex('{}'), pkcs8: unhex('{}'), pkcs1: unhex('{}'), pss: unhex('{}'), oaep: unhex('{}') }};",
            RSA_SPKI, RSA_PKCS8, RSA_PKCS1_SHA256_SIGNATURE, RSA_PSS_SHA256_SIGNATURE, RSA_OAEP_SHA256_CIPHERTEXT)));
    }

    // The settled value of an async script, or "error: ..." when it rejects.
    json::Value run(std::string const& source)
    {
        // Stays empty until the callback runs, which is how the wait below tells "not settled yet"
        // from any settled value, including null.
        std::optional<json::Value> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> value) {
            // A rejection becomes an ordinary string, so a comparison that fails because of it
            // prints the script's error text.
            result = value ? *value : json::Value("error: " + value.error().text());
        });
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only work in functions
        // returning void. After ten seconds without a result the caller gets the string "timed
        // out", and its comparison fails too.
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return result.has_value(); }, 10s));
        return result.value_or(json::Value("timed out"));
    }
};

TEST_F(CryptoTest, DigestMatchesFipsVectors)
{
    struct Case { char const* algorithm; char const* hex; };
    for (auto const& c : {
             // All four hashes are of "abc", the three bytes the DataView selects at offset 1. The
             // lower-case "sha-256" in the next row checks that algorithm names are matched
             // without regard to case.
             Case { "SHA-1", "a9993e364706816aba3e25717850c26c9cd0d89d" },
             Case { "sha-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
             Case { "SHA-384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" },
             Case { "SHA-512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
         }) {
        SCOPED_TRACE(c.algorithm);
        // The input is a window of a larger buffer: only the window's bytes count.
        EXPECT_EQ(run(fmt::format(R"((async () => {{
            const buffer = new Uint8Array([0x78, 0x61, 0x62, 0x63, 0x78]);
            return hex(await subtle.digest({{ name: "{}" }}, new DataView(buffer.buffer, 1, 3)));
        }})())", c.algorithm)), json::Value(c.hex));
    }
    // An unknown algorithm and a wrong argument type are different failures: the first is a
    // DOMException, the second a plain TypeError, since a string is not a buffer.
    EXPECT_EQ(run("failure(subtle.digest('MD5', new Uint8Array(1)))"), json::Value("NotSupportedError"));
    EXPECT_EQ(run("failure(subtle.digest('SHA-256', 'abc'))"), json::Value("TypeError"));
}

// The flag is set by a microtask queued after the call. Had digest returned an already resolved
// promise, its `then` callback would have been queued earlier and would report false. The expected
// hash is that of "abc", so it would also differ if the zeros from fill had been hashed.
TEST_F(CryptoTest, OperationsSettleInALaterTaskWithTheBytesOfTheCall)
{
    // A microtask queued after the call runs before the result arrives, and changing the input
    // after the call changes nothing.
    EXPECT_EQ(run(R"((async () => {
        const data = utf8("abc");
        let microtask = false;
        const digest = subtle.digest("SHA-1", data).then((result) => [microtask, hex(result)]);
        data.fill(0);
        Promise.resolve().then(() => { microtask = true; });
        return digest;
    })())"),
        json::Value::parse(R"([true, "a9993e364706816aba3e25717850c26c9cd0d89d"])"));
}

// The limit counts bytes, not elements: 16384 elements of four bytes are exactly 65536 and pass,
// while 16385 make 65540 and are refused. The constructor check shows that the error is a
// QuotaExceededError object and not just a DOMException with that name; its two detail fields are
// null.
TEST_F(CryptoTest, GetRandomValuesRefusesMoreThan64KiBWithQuotaExceededError)
{
    EXPECT_EQ(run(R"((async () => {
        const out = [crypto.getRandomValues(new Uint32Array(16384)).length];
        try { crypto.getRandomValues(new Uint32Array(16385)); } catch (e) {
            out.push(e.constructor === QuotaExceededError, e.name, e.quota, e.requested);
        }
        return out;
    })())"),
        json::Value::parse(R"([16384, true, "QuotaExceededError", null, null])"));
}

// `tampered` is a view on the buffer of `mac`, not a copy, so flipping its first byte changes
// `mac` as well. The hex text and the successful verify must therefore come before the flip. The
// JWK part checks that the key text survives import and export, and that algorithm.length is in
// bits: the four-byte key reports 32.
TEST_F(CryptoTest, HmacMatchesRfc4231AndVerifies)
{
    EXPECT_EQ(run(R"((async () => {
        const data = utf8("what do ya want for nothing?");
        const results = [];
        for (const hash of ["SHA-256", "SHA-512"]) {
            const key = await subtle.importKey("raw", utf8("Jefe"), { name: "HMAC", hash }, true, ["sign", "verify"]);
            const mac = await subtle.sign("HMAC", key, data);
            results.push(hex(mac));
            results.push(await subtle.verify("HMAC", key, mac, data));
            const tampered = new Uint8Array(mac); tampered[0] ^= 1;
            results.push(await subtle.verify("HMAC", key, tampered, data));
        }
        const key = await subtle.importKey("jwk", { kty: "oct", k: "SmVmZQ", alg: "HS256" }, { name: "HMAC", hash: "SHA-256" }, true, ["sign"]);
        const jwk = await subtle.exportKey("jwk", key);
        results.push(jwk.k, jwk.alg, key.algorithm.length, key.algorithm.hash.name);
        return results;
    })())"),
        json::Value::parse(R"([
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", true, false,
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737", true, false,
            "SmVmZQ", "HS256", 32, "SHA-256"])"));
}

// Encrypted GCM output is the ciphertext followed by a 16-byte tag, so changing the last byte
// damages the tag and decryption must fail with OperationError. `forged` shares its buffer with
// `sealed`, which is why the good decryption is awaited first. CBC turns the 16-byte block into 32
// bytes because a full block gets a whole block of padding. In the wrapping CTR case the plaintext
// is all zeros, so the output is the bare keystream of two counter blocks. A 1-bit counter has two
// values, but 33 bytes need three blocks.
TEST_F(CryptoTest, AesModesMatchKnownAnswers)
{
    EXPECT_EQ(run(R"((async () => {
        const results = [];
        // GCM: test case 4 of the published GCM test vectors (AES-128, 96-bit IV, additional data).
        const gcmKey = await subtle.importKey("raw", unhex("feffe9928665731c6d6a8f9467308308"), "AES-GCM", false, ["encrypt", "decrypt"]);
        const gcm = { name: "AES-GCM", iv: unhex("cafebabefacedbaddecaf888"), additionalData: unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2") };
        const plain = unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
        const sealed = await subtle.encrypt(gcm, gcmKey, plain);
        results.push(hex(sealed));
        results.push(hex(await subtle.decrypt(gcm, gcmKey, sealed)) === hex(plain));
        const forged = new Uint8Array(sealed); forged[forged.length - 1] ^= 1;
        results.push(await failure(subtle.decrypt(gcm, gcmKey, forged)));
        // CBC and CTR: SP 800-38A, first block (CBC output carries the PKCS #7 padding block).
        const key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
        const block = unhex("6bc1bee22e409f96e93d7e117393172a");
        const cbcKey = await subtle.importKey("raw", key, "AES-CBC", false, ["encrypt", "decrypt"]);
        const cbc = await subtle.encrypt({ name: "AES-CBC", iv: unhex("000102030405060708090a0b0c0d0e0f") }, cbcKey, block);
        results.push(hex(cbc));
        results.push(hex(await subtle.decrypt({ name: "AES-CBC", iv: unhex("000102030405060708090a0b0c0d0e0f") }, cbcKey, cbc)));
        const ctrKey = await subtle.importKey("raw", key, "AES-CTR", false, ["encrypt"]);
        results.push(hex(await subtle.encrypt({ name: "AES-CTR", counter: unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), length: 64 }, ctrKey, block)));
        // An 8-bit counter at its last value wraps to 0 without carrying into the byte before.
        results.push(hex(await subtle.encrypt({ name: "AES-CTR", counter: unhex("000102030405060708090a0b0c0d0eff"), length: 8 }, ctrKey, new Uint8Array(32))));
        // More blocks than a 1-bit counter has values.
        results.push(await failure(subtle.encrypt({ name: "AES-CTR", counter: new Uint8Array(16), length: 1 }, ctrKey, new Uint8Array(33))));
        return results;
    })())"),
        json::Value::parse(R"([
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47",
            true, "OperationError",
            "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c", "6bc1bee22e409f96e93d7e117393172a",
            "874d6191b620e3261bef6864990db6ce",
            "c052b0548fb92c91215e4c39dd855b3f625e7389277ec03720b34fe728c72a0f",
            "OperationError"])"));
}

// Ed25519 signing is deterministic, so the signature made here can be compared with the published
// one. The private JWK is built by spreading the exported public key and adding `d`; key_ops has
// to be replaced because the exported key was only for verifying. The round trip through the two
// binary formats is judged by verifying a new signature over another text. Signing with the public
// key ends in InvalidAccessError, as that key lacks the "sign" usage.
TEST_F(CryptoTest, Ed25519VerifiesAndSignsRfc8032Vector)
{
    // RFC 8032 section 7.1, test 2 (one-byte message 0x72).
    EXPECT_EQ(run(R"((async () => {
        const x = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
        const d = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
        const signature = unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        const publicKey = await subtle.importKey("raw", x, "Ed25519", true, ["verify"]);
        const results = [await subtle.verify("Ed25519", publicKey, signature, unhex("72")),
                         await subtle.verify("Ed25519", publicKey, signature, unhex("73"))];
        const jwk = await subtle.exportKey("jwk", publicKey);
        const privateKey = await subtle.importKey("jwk", { ...jwk, d: jwkOf(d), key_ops: ["sign"] }, "Ed25519", true, ["sign"]);
        results.push(hex(await subtle.sign("Ed25519", privateKey, unhex("72"))) === hex(signature));
        // Through PKCS #8 and SubjectPublicKeyInfo and back.
        const again = await subtle.importKey("pkcs8", await subtle.exportKey("pkcs8", privateKey), "Ed25519", false, ["sign"]);
        const spkiKey = await subtle.importKey("spki", await subtle.exportKey("spki", publicKey), "Ed25519", false, ["verify"]);
        results.push(await subtle.verify("Ed25519", spkiKey, await subtle.sign("Ed25519", again, utf8("hi")), utf8("hi")));
        // A JWK whose private part does not belong to its public part.
        results.push(await failure(subtle.importKey("jwk", { ...jwk, d: jwkOf(new Uint8Array(32)) }, "Ed25519", false, ["sign"])));
        results.push(await failure(subtle.sign("Ed25519", publicKey, unhex("72"))));
        return results;
    })())"),
        json::Value::parse(R"([true, false, true, true, "DataError", "InvalidAccessError"])"));
}

// One SubjectPublicKeyInfo is imported twice because a key is bound to its algorithm at import, so
// the PKCS #1 verifier cannot serve for PSS. Re-importing the exported JWK and getting the same
// signature shows that the private parts survived. In the refusals, private key bytes offered as
// "spki" are a DataError, while a "sign" usage on a public key is a SyntaxError. `verifier` is
// extractable, so its export as "pkcs8" fails because it is a public key. The last case has an
// `alg` that contradicts the requested SHA-256.
TEST_F(CryptoTest, RsaImportsIndependentKeysAndVerifiesTheirSignatures)
{
    EXPECT_EQ(run(R"((async () => {
        const message = utf8("velmora signed message");
        const pkcs1 = { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" };
        const pss = { name: "RSA-PSS", hash: "SHA-256" };
        const oaep = { name: "RSA-OAEP", hash: "SHA-256" };
        const results = [];
        const verifier = await subtle.importKey("spki", rsa.spki, pkcs1, true, ["verify"]);
        results.push(verifier.algorithm.modulusLength, hex(verifier.algorithm.publicExponent));
        results.push(await subtle.verify("RSASSA-PKCS1-v1_5", verifier, rsa.pkcs1, message));
        results.push(await subtle.verify("RSASSA-PKCS1-v1_5", verifier, rsa.pkcs1, utf8("other message")));
        const pssVerifier = await subtle.importKey("spki", rsa.spki, pss, false, ["verify"]);
        results.push(await subtle.verify({ name: "RSA-PSS", saltLength: 32 }, pssVerifier, rsa.pss, message));
        const decrypter = await subtle.importKey("pkcs8", rsa.pkcs8, oaep, false, ["decrypt"]);
        results.push(text(await subtle.decrypt("RSA-OAEP", decrypter, rsa.oaep)));
        // Our own signature verifies against the imported public key; JWK export keeps the key.
        const signer = await subtle.importKey("pkcs8", rsa.pkcs8, pkcs1, true, ["sign"]);
        const signature = await subtle.sign("RSASSA-PKCS1-v1_5", signer, message);
        results.push(hex(signature) === hex(rsa.pkcs1));
        const jwk = await subtle.exportKey("jwk", signer);
        results.push(jwk.kty, jwk.alg, ["n", "e", "d", "p", "q", "dp", "dq", "qi"].every((m) => typeof jwk[m] === "string"));
        const fromJwk = await subtle.importKey("jwk", jwk, pkcs1, false, ["sign"]);
        results.push(hex(await subtle.sign("RSASSA-PKCS1-v1_5", fromJwk, message)) === hex(rsa.pkcs1));
        const publicJwk = await subtle.exportKey("jwk", verifier);
        results.push(publicJwk.e, publicJwk.d === undefined);
        // Wrong key kinds and hashes.
        results.push(await failure(subtle.importKey("spki", rsa.pkcs8, pkcs1, false, ["verify"])));
        results.push(await failure(subtle.importKey("spki", rsa.spki, pkcs1, false, ["sign"])));
        results.push(await failure(subtle.exportKey("pkcs8", verifier)));
        results.push(await failure(subtle.importKey("jwk", { ...jwk, alg: "RS512" }, pkcs1, false, ["sign"])));
        return results;
    })())"),
        json::Value::parse(R"([1024, "010001", true, false, true, "velmora signed message", true,
            "RSA", "RS256", true, true, "AQAB", true, "DataError", "SyntaxError", "InvalidAccessError", "DataError"])"));
}

// Keys and IV are random, so there are no fixed outputs to compare; each operation is checked by
// its inverse. An HMAC key generated without a length gets the block size of its hash, 1024 bits
// for SHA-512. The RSA pair is requested as not extractable, yet its public half is extractable,
// and the requested usages are divided between the halves. The OAEP label is part of the check, so
// decrypting with another label fails.
TEST_F(CryptoTest, GeneratedKeysRoundTrip)
{
    EXPECT_EQ(run(R"((async () => {
        const results = [];
        const aes = await subtle.generateKey({ name: "AES-GCM", length: 256 }, true, ["encrypt", "decrypt"]);
        const iv = crypto.getRandomValues(new Uint8Array(12));
        const sealed = await subtle.encrypt({ name: "AES-GCM", iv }, aes, utf8("secret"));
        results.push(text(await subtle.decrypt({ name: "AES-GCM", iv }, aes, sealed)));
        results.push(aes.type, aes.algorithm, aes.usages, new Uint8Array(await subtle.exportKey("raw", aes)).length);
        const hmac = await subtle.generateKey({ name: "HMAC", hash: "SHA-512" }, false, ["sign"]);
        results.push(hmac.algorithm.length);
        const oaep = await subtle.generateKey({ name: "RSA-OAEP", modulusLength: 1024, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-1" },
            false, ["encrypt", "decrypt"]);
        results.push(oaep.publicKey.extractable, oaep.publicKey.usages, oaep.privateKey.usages);
        const ciphertext = await subtle.encrypt({ name: "RSA-OAEP", label: utf8("l") }, oaep.publicKey, utf8("hello"));
        results.push(text(await subtle.decrypt({ name: "RSA-OAEP", label: utf8("l") }, oaep.privateKey, ciphertext)));
        results.push(await failure(subtle.decrypt({ name: "RSA-OAEP", label: utf8("m") }, oaep.privateKey, ciphertext)));
        const ed = await subtle.generateKey("Ed25519", false, ["sign", "verify"]);
        const signature = await subtle.sign("Ed25519", ed.privateKey, utf8("x"));
        results.push(await subtle.verify("Ed25519", ed.publicKey, signature, utf8("x")));
        return results;
    })())"),
        json::Value::parse(R"(["secret", "secret", {"name": "AES-GCM", "length": 256}, ["encrypt", "decrypt"], 32, 1024,
            true, ["encrypt"], ["decrypt"], "hello", "OperationError", true])"));
}

TEST_F(CryptoTest, RefusesWithTheWebsExceptions)
{
    // The import settles later, so the key is stored in a global by a callback. It allows only
    // "encrypt" and is not extractable, and the refusals below depend on both.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.aesKey = null;
        subtle.importKey("raw", new Uint8Array(16), "AES-CBC", false, ["encrypt"]).then((k) => { aesKey = k; });
    )"));
    // Runs the loop until that callback has fired. Without it the cases would pass null as the key
    // and could be refused for the wrong reason.
    ASSERT_TRUE(run_until_true("aesKey !== null"));
    struct Case { char const* call; char const* name; };
    for (auto const& c : {
             // Each call is meant to break one rule, so that the exception name points to that
             // rule. The 22-character JWK keys decode to 16 bytes, a valid AES size, which leaves
             // `ext` or `key_ops` as the only ground for refusal. The decrypt case has the right
             // algorithm and IV length and fails on the missing usage, while the AES-GCM case
             // after it fails because the key belongs to AES-CBC.
             Case { "subtle.generateKey({ name: 'AES-GCM', length: 100 }, true, ['encrypt'])", "OperationError" },
             Case { "subtle.generateKey({ name: 'AES-GCM', length: 128 }, true, ['sign'])", "SyntaxError" },
             Case { "subtle.generateKey({ name: 'AES-GCM', length: 128 }, true, [])", "SyntaxError" },
             Case { "subtle.generateKey({ name: 'AES-GCM', length: 128 }, true, ['bogus'])", "TypeError" },
             Case { "subtle.generateKey({ name: 'AES-GCM' }, true, ['encrypt'])", "TypeError" },
             Case { "subtle.generateKey({ name: 'HMAC' }, true, ['sign'])", "TypeError" },
             Case { "subtle.generateKey('ROT13', true, ['encrypt'])", "NotSupportedError" },
             Case { "subtle.importKey('raw', new Uint8Array(15), 'AES-GCM', true, ['encrypt'])", "DataError" },
             Case { "subtle.importKey('raw', new Uint8Array(0), { name: 'HMAC', hash: 'SHA-256' }, true, ['sign'])", "DataError" },
             Case { "subtle.importKey('spki', new Uint8Array(16), 'AES-GCM', true, ['encrypt'])", "NotSupportedError" },
             Case { "subtle.importKey('pem', new Uint8Array(16), 'AES-GCM', true, ['encrypt'])", "TypeError" },
             Case { "subtle.importKey('jwk', { kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA', ext: false }, 'AES-GCM', true, ['encrypt'])", "DataError" },
             Case { "subtle.importKey('jwk', { kty: 'oct', k: 'AAAAAAAAAAAAAAAAAAAAAA', key_ops: ['decrypt'] }, 'AES-GCM', true, ['encrypt'])", "DataError" },
             Case { "subtle.importKey('jwk', { kty: 'oct', k: 'AA$A' }, { name: 'HMAC', hash: 'SHA-1' }, true, ['sign'])", "DataError" },
             Case { "subtle.exportKey('raw', aesKey)", "InvalidAccessError" },
             Case { "subtle.decrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, aesKey, new Uint8Array(16))", "InvalidAccessError" },
             Case { "subtle.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, aesKey, new Uint8Array(16))", "InvalidAccessError" },
             Case { "subtle.encrypt({ name: 'AES-CBC', iv: new Uint8Array(8) }, aesKey, new Uint8Array(16))", "OperationError" },
             Case { "subtle.encrypt({ name: 'AES-CBC', iv: new Uint8Array(16) }, {}, new Uint8Array(16))", "TypeError" },
             Case { "subtle.sign('AES-CBC', aesKey, new Uint8Array(16))", "NotSupportedError" },
             Case { "subtle.digest.call({}, 'SHA-1', new Uint8Array(1))", "TypeError" },
             Case { "Promise.resolve().then(() => new CryptoKey())", "TypeError" },
             Case { "Promise.resolve().then(() => new SubtleCrypto())", "TypeError" },
         }) {
        SCOPED_TRACE(c.call);
        // The call is evaluated as an argument, before `failure` enters its try block. Refusals
        // from subtle must therefore arrive as rejected promises; a synchronous throw would
        // surface as "error: ..." and not match. Constructors do throw synchronously, which is why
        // the last two cases wrap them in a `then` callback.
        EXPECT_EQ(run(fmt::format("failure({})", c.call)), json::Value(c.name));
    }
}

// Unlike the subtle methods, this function works synchronously and throws directly, so eval is
// enough. In the window check at the end, the middle part is 32 random bytes; the chance that all
// of them are zero is 1 in 2^256, which can be ignored.
TEST_F(CryptoTest, GetRandomValuesFollowsTheWebsRules)
{
    // Outcomes are texts, because the wrapper applies String to whatever the call returns; a
    // length is therefore expected as "65536".
    struct Case { char const* call; char const* outcome; };
    for (auto const& c : {
             // The first case checks identity: the array passed in is the one returned. The size
             // cases lie on both sides of 65536 bytes, for one-byte and four-byte elements. Views
             // of an unsuitable type, such as Float32Array or DataView, give TypeMismatchError,
             // whereas arguments that are no view at all give TypeError.
             Case { "(() => { const a = new Uint8Array(8); return crypto.getRandomValues(a) === a ? 'same' : 'other'; })()", "same" },
             Case { "crypto.getRandomValues(new Uint8Array(65536)).length", "65536" },
             Case { "crypto.getRandomValues(new Uint32Array(16384)).length", "16384" },
             Case { "crypto.getRandomValues(new BigInt64Array(2)).length", "2" },
             Case { "crypto.getRandomValues(new Uint8Array(65537))", "QuotaExceededError" },
             Case { "crypto.getRandomValues(new Uint32Array(16385))", "QuotaExceededError" },
             Case { "crypto.getRandomValues(new Float32Array(4))", "TypeMismatchError" },
             Case { "crypto.getRandomValues(new DataView(new ArrayBuffer(4)))", "TypeMismatchError" },
             Case { "crypto.getRandomValues(new ArrayBuffer(4))", "TypeError" },
             Case { "crypto.getRandomValues([1, 2])", "TypeError" },
             Case { "crypto.getRandomValues()", "TypeError" },
         }) {
        SCOPED_TRACE(c.call);
        // The call is pasted inside the try block, so its exception is caught here, unlike with
        // `failure`. It is named by the same rule: the DOMException's name, or else the
        // constructor's.
        auto outcome = eval(fmt::format(
            "(() => {{ try {{ return String({}); }} catch (e) {{ return e instanceof DOMException ? e.name : e.constructor.name; }} }})()",
            c.call));
        EXPECT_EQ(outcome, json::Value(c.outcome));
    }
    // A view into the middle of a buffer gets random bytes in its window only.
    EXPECT_EQ(eval(R"((() => {
        const buffer = new Uint8Array(96);
        crypto.getRandomValues(buffer.subarray(32, 64));
        return [buffer.subarray(0, 32).every((b) => b === 0), buffer.subarray(32, 64).some((b) => b !== 0),
                buffer.subarray(64).every((b) => b === 0)];
    })())"),
        json::Value::parse("[true, true, true]"));
}

TEST_F(CryptoTest, RandomUuidsAreDistinctVersion4Texts)
{
    // All 64 come from one script call and arrive as a JSON array.
    auto uuids = eval("Array.from({ length: 64 }, () => crypto.randomUUID())");
    ASSERT_TRUE(uuids.is_array());
    // xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx in lower-case hex, V one of 8, 9, a, b.
    auto well_formed = [](std::string const& text) {
        // The length is tested first, and short-circuiting keeps the two index reads within the
        // text. Index 14 is the first digit of the third group and holds the version; index 19
        // starts the fourth group and holds the variant.
        if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos)
            return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
            bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
            // A dash position must hold a dash, and every other position must hold a lower-case
            // hex digit; upper-case digits are refused.
            if (dash ? text[i] != '-' : std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos)
                return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (auto const& uuid : uuids) {
        EXPECT_TRUE(well_formed(uuid.get<std::string>())) << uuid;
        seen.insert(uuid.get<std::string>());
    }
    // The set drops duplicates, so equal sizes mean that no value came twice. A version 4 UUID has
    // 122 random bits, so a chance collision among 64 is not a concern.
    EXPECT_EQ(seen.size(), uuids.size());
}

}
}
