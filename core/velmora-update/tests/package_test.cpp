/*
 * Pins down how update metadata is read, compared with what is installed and checked against the
 * running runtime. Tables of cases feed checksum, version and runtime comparisons, and the
 * expected messages are matched in full, so a change of wording fails here too. Further tests
 * cover the mapping of runtime failures to update errors, JSON decoding and the text keys of
 * targets. Most of them build their input with one small helper that leaves unmentioned fields at
 * their defaults.
 */
#include <velmora/update/package.h>
#include <velmora/update/target.h>

#include <velmora/json/decode.h>

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

// An omitted checksum stays an empty string and an omitted minimum stays unset, which are also the
// values decoding gives for absent fields.
UpdatePackageInfo package(std::string version, std::string sha256 = {}, std::optional<std::string> min_runtime = {})
{
    UpdatePackageInfo info;
    info.version = std::move(version);
    info.sha256 = std::move(sha256);
    info.min_runtime = std::move(min_runtime);
    return info;
}

TEST(Checksum, NormalisesAndComparesIgnoringAsciiCaseOnly)
{
    // Trimming covers Unicode blanks such as U+00A0, and the letters keep their case; case is
    // ignored only when checksums are compared.
    EXPECT_EQ(normalize_checksum(" \u00a0AbC\n"), "AbC");
    // Text made of blanks alone counts as no checksum at all.
    EXPECT_EQ(normalize_checksum(" \t\u3000"), std::nullopt);

    struct Case {
        std::string_view label;
        std::string package_sha;
        std::optional<std::string_view> installed;
        bool differs;
    };
    // The two sides are not symmetric. A package without a checksum never differs, since it gives
    // nothing to compare; a package with one differs from an installation whose checksum is
    // missing or blank.
    for (auto const& c : {
             Case { "upper against lower with blanks", "ABCDEF0123", "  abcdef0123 \n", false },
             Case { "empty package checksum", "", "abc", false },
             Case { "blank package checksum", "  ", std::nullopt, false },
             Case { "no installed checksum", "abc", std::nullopt, true },
             Case { "blank installed checksum", "abc", " ", true },
             Case { "different length", "abc", "abcd", true },
             Case { "different digit", "abc1", "abc2", true },
             // Only A-Z fold: a non-ASCII letter is compared as it is.
             Case { "non-ASCII letters do not fold", "\u00c4bc", "\u00e4bc", true },
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(package("1.0.0", c.package_sha).checksum_differs(c.installed), c.differs);
    }
}

// A match needs equal version text after trimming and a checksum that does not differ. Versions
// are not parsed here, so "1.2.03" does not match "1.2.3".
TEST(UpdatePackageInfo, MatchesInstalledByTrimmedVersionTextAndChecksum)
{
    struct Case {
        std::string_view label;
        std::optional<std::string_view> version;
        std::optional<std::string_view> checksum;
        bool matches;
    };
    // Blanks in the version and capitals in the checksum show that the package side is normalised
    // as well as the installed side.
    auto const info = package(" 1.2.3 ", "ABC");
    for (auto const& c : {
             Case { "same version and checksum", "1.2.3", "abc", true },
             Case { "blanks around the installed version", "\t1.2.3\n", " abc ", true },
             Case { "nothing installed", std::nullopt, "abc", false },
             Case { "versions compare as text", "1.2.03", "abc", false },
             Case { "checksum differs", "1.2.3", "abd", false },
             Case { "installed checksum unknown", "1.2.3", std::nullopt, false },
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(info.matches_installed(c.version, c.checksum), c.matches);
    }
    // With no package checksum the version alone decides, even when the installed checksum is
    // unknown.
    EXPECT_TRUE(package("1.2.3").matches_installed("1.2.3", std::nullopt));
}

TEST(RuntimeCompatibility, ComparesMajorAndMinorOfFullVersions)
{
    using Kind = RuntimeCompatibilityError::Kind;
    // An unset kind means the check must succeed, and message is then left empty and not compared.
    struct Case {
        std::string_view min_runtime, running;
        std::optional<Kind> kind;
        std::string_view message = {};
    };
    // Patch numbers are ignored, so a minimum of 0.30.9 is met by 0.30.0. Major outranks minor:
    // 1.0.0 is not met by 0.99.0. Messages show the minimum as major and minor only, and the
    // runtime in its parsed form, so "+0.030.0" prints as 0.30.0. In the last case both texts are
    // unreadable, and the error names the SDK runtime, which fixes the order of the two checks.
    for (auto const& c : {
             Case { "0.30.9", "0.30.0", std::nullopt },
             Case { "0.29.0", "0.30.0", std::nullopt },
             Case { "+0.30.0", "00.30.0", std::nullopt },
             Case { "0.31.0", "0.30.0", Kind::RuntimeTooOld,
                 "demo update 2.4.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first" },
             Case { "1.0.0", "0.99.0", Kind::RuntimeTooOld,
                 "demo update 2.4.0 requires runtime >= 1.0, current SDK runtime is 0.99.0; update host app first" },
             Case { "0.31.2", "+0.030.0", Kind::RuntimeTooOld,
                 "demo update 2.4.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first" },
             Case { "0.31", "0.30.0", Kind::InvalidMinRuntime, "invalid minRuntime '0.31' from update metadata for demo@2.4.0" },
             Case { "0.31", "0.30", Kind::InvalidSdkRuntime, "invalid SDK runtime version '0.30'" },
         }) {
        SCOPED_TRACE(std::string(c.min_runtime) + " on " + std::string(c.running));
        auto const result = ensure_runtime_satisfies(c.min_runtime, c.running, "demo", "2.4.0");
        if (!c.kind) {
            EXPECT_TRUE(result);
            continue;
        }
        // Stops the test before error() is read from a result that holds none.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), *c.kind);
        EXPECT_EQ(result.error().to_string(), c.message);
    }
}

TEST(RuntimeCompatibility, PackageWithoutMinimumIsCompatibleAndAMinimumIsTrimmed)
{
    EXPECT_TRUE(package("2.4.0").ensure_runtime_compatible(SDK_RUNTIME_VERSION, "host app"));
    // A minimum made of blanks is treated like a missing one, unlike unreadable text, which is an
    // error below.
    EXPECT_TRUE(package("2.4.0", "", " \t ").ensure_runtime_compatible(SDK_RUNTIME_VERSION, "host app"));

    // The expected message spells out 0.30.0, so it has to change together with
    // SDK_RUNTIME_VERSION.
    auto const too_new = package("2.4.0", "", " 0.31.2\n").ensure_runtime_compatible(SDK_RUNTIME_VERSION, "host app");
    ASSERT_FALSE(too_new);
    EXPECT_EQ(too_new.error().to_string(),
        "host app update 2.4.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first");

    // An unreadable minimum is refused, never taken as "no minimum".
    auto const unreadable = package("2.4.0", "", "latest").ensure_runtime_compatible(SDK_RUNTIME_VERSION, "host app");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), RuntimeCompatibilityError::Kind::InvalidMinRuntime);
}

// The prefix belongs to the displayed text only; message() returns the bare text for every kind.
// The upgrade-required kind has no prefix because its message is shown as it stands.
TEST(UpdateError, DisplaysKindPrefixesAndConvertsRuntimeFailures)
{
    struct Case {
        UpdateError error;
        std::string_view text;
    };
    for (auto const& c : {
             Case { UpdateError::invalid_parameter("m"), "invalid parameter: m" },
             Case { UpdateError::unsupported_operation("m"), "unsupported operation: m" },
             Case { UpdateError::runtime_upgrade_required("m"), "m" },
             Case { UpdateError::resource_not_found("m"), "resource not found: m" },
             Case { UpdateError::io("m"), "I/O error: m" },
             Case { UpdateError::runtime("m"), "runtime error: m" },
         }) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.message(), "m");
    }

    // Use this only with version pairs that fail the check, because error() on a successful result
    // is undefined.
    auto const convert = [](std::string_view min, std::string_view running) {
        return ensure_runtime_satisfies(min, running, "demo", "1.0.0").error().to_update_error();
    };
    // An unreadable SDK version becomes a runtime error, an unreadable minimum an invalid
    // parameter, and a runtime that is too old keeps a kind of its own, so callers can tell it
    // apart.
    EXPECT_EQ(convert("1.0.0", "x"), UpdateError::runtime("invalid SDK runtime version 'x'"));
    EXPECT_EQ(convert("x", "1.0.0"),
        UpdateError::invalid_parameter("invalid minRuntime 'x' from update metadata for demo@1.0.0"));
    EXPECT_EQ(convert("2.0.0", "1.0.0").kind(), UpdateError::Kind::RuntimeUpgradeRequired);
}

TEST(UpdatePackageInfo, ReadsAServiceAnswer)
{
    // The extra "channel" key shows that unknown fields are ignored and do not fail the read.
    auto const full = json::parse_as<UpdatePackageInfo>(R"({"version":"1.2.0","downloadUrl":"https://cdn/x.tar.zst",
        "sha256":"ab12","minRuntime":"0.30.0","packageSize":1024,"releaseNotes":["fixes"],
        "authentication":{"signed":"e30","signatures":["sig"]},"channel":"ignored"})");
    ASSERT_TRUE(full) << full.error().text();
    UpdatePackageInfo expected = package("1.2.0", "ab12", "0.30.0");
    expected.download_url = "https://cdn/x.tar.zst";
    expected.package_size = 1024;
    expected.release_notes = std::vector<std::string> { "fixes" };
    expected.authentication = UpdateAuthentication { "e30", { "sig" } };
    EXPECT_EQ(*full, expected);

    // Explicit nulls and absent keys must both decode to the defaults, so the result equals a
    // package built from its version alone.
    auto const minimal = json::parse_as<UpdatePackageInfo>(
        R"({"version":"1.2.0","downloadUrl":null,"sha256":null,"authentication":null})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(*minimal, package("1.2.0"));

    struct Case {
        std::string_view json, message;
    };
    // The version is mandatory. Authentication may be left out, but once present it must be
    // complete, and a negative size is refused instead of wrapping to a large unsigned number.
    for (auto const& c : {
             Case { R"({"sha256":"ab"})", "missing field `version`" },
             Case { R"({"version":"1.0.0","authentication":{"signed":"e30"}})", "missing field `signatures`" },
             Case { R"({"version":"1.0.0","packageSize":-1})", "invalid value: integer `-1`, expected u64" },
         }) {
        SCOPED_TRACE(c.json);
        auto const read = json::parse_as<UpdatePackageInfo>(c.json);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.message);
    }
}

TEST(UpdateTarget, KeysNameTheTarget)
{
    // The app key carries no version, although the target holds one.
    EXPECT_EQ(UpdateTarget { UpdateTarget::App { "1.0.0" } }.key(), "app");
    EXPECT_EQ(UpdateTarget::nyapp("demo", Channel::Draft, NyAppUpdateQuery::latest()).key(), "nyapp:demo@draft");
    // The exact version is absent from the key, so it has the same form as the key for the latest
    // version; a plugin key does include its version.
    EXPECT_EQ(UpdateTarget::nyapp("demo", Channel::Release, NyAppUpdateQuery::exact("2.0.0")).key(), "nyapp:demo@release");
    EXPECT_EQ((UpdateTarget { UpdateTarget::Plugin { "charts", "1.4.0", Channel::Release } }).key(),
        "plugin:charts@1.4.0@release");

    // The key hides the query, so the stored fields are inspected directly to show that the
    // factory kept the requested version.
    auto const target = UpdateTarget::nyapp("demo", Channel::Draft, NyAppUpdateQuery::exact("2.0.0"));
    auto const& nyapp = std::get<UpdateTarget::NyApp>(target.value);
    EXPECT_EQ(nyapp.nyapp_id, "demo");
    EXPECT_EQ(nyapp.channel, Channel::Draft);
    EXPECT_EQ(std::get<NyAppUpdateQuery::Exact>(nyapp.query.value).version, "2.0.0");
}

}
}
