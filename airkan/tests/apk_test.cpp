#include <airkan/apk.h>

#include <run_program.h>

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace airkan;
using namespace std::chrono_literals;
using apk::Apk;
using apk::ApkManifest;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string p = (std::filesystem::temp_directory_path() / "airkan-test-XXXXXX").string();
        path = ::mkdtemp(p.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

void write(std::filesystem::path const& p, std::string const& s)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// A zip archive with the given entries, written with libarchive.
void write_zip(std::filesystem::path const& p, std::vector<std::pair<std::string, std::string>> const& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, p.c_str());
    for (auto const& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, la_int64_t(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Compiled XML built by hand, for the cases aapt never writes.
struct Axml {
    std::vector<std::string> strings;
    std::vector<std::uint8_t> body;
    std::uint32_t index(std::string const& s)
    {
        for (std::size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == s)
                return std::uint32_t(i);
        strings.push_back(s);
        return std::uint32_t(strings.size() - 1);
    }
    static void put16(std::vector<std::uint8_t>& o, std::uint32_t v)
    {
        o.push_back(std::uint8_t(v));
        o.push_back(std::uint8_t(v >> 8));
    }
    static void put32(std::vector<std::uint8_t>& o, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            o.push_back(std::uint8_t(v >> (8 * i)));
    }
    struct A {
        std::string name;
        std::optional<std::string> raw;
        std::uint8_t type = 0x10;
        std::uint32_t data = 0;
        std::optional<std::uint32_t> name_index;
    };
    void start(std::string const& name, std::vector<A> attrs)
    {
        std::vector<std::uint8_t> c;
        put16(c, 0x0102);
        put16(c, 16);
        put32(c, std::uint32_t(36 + 20 * attrs.size()));
        put32(c, 1);
        put32(c, 0xFFFFFFFF);
        put32(c, 0xFFFFFFFF);
        put32(c, index(name));
        put16(c, 20);
        put16(c, 20);
        put16(c, std::uint16_t(attrs.size()));
        put16(c, 0);
        put16(c, 0);
        put16(c, 0);
        for (auto const& a : attrs) {
            put32(c, 0xFFFFFFFF);
            put32(c, a.name_index ? *a.name_index : index(a.name));
            put32(c, a.raw ? index(*a.raw) : 0xFFFFFFFF);
            put16(c, 8);
            c.push_back(0);
            c.push_back(a.type);
            put32(c, a.raw && a.type == 0x03 ? index(*a.raw) : a.data);
        }
        body.insert(body.end(), c.begin(), c.end());
    }
    void end(std::string const& name)
    {
        std::vector<std::uint8_t> c;
        put16(c, 0x0103);
        put16(c, 16);
        put32(c, 24);
        put32(c, 1);
        put32(c, 0xFFFFFFFF);
        put32(c, 0xFFFFFFFF);
        put32(c, index(name));
        body.insert(body.end(), c.begin(), c.end());
    }
    // A UTF-16 pool of `strings`; `broken` makes one string's length run past the pool.
    std::vector<std::uint8_t> pool(std::vector<std::string> const& list, std::optional<std::size_t> broken = std::nullopt) const
    {
        std::vector<std::uint8_t> area;
        std::vector<std::uint32_t> offsets;
        for (std::size_t i = 0; i < list.size(); ++i) {
            offsets.push_back(std::uint32_t(area.size()));
            put16(area, broken == i ? 0x7000 : std::uint32_t(list[i].size()));
            for (char ch : list[i])
                put16(area, std::uint8_t(ch));
            put16(area, 0);
        }
        std::vector<std::uint8_t> c;
        put16(c, 0x0001);
        put16(c, 28);
        std::uint32_t start = std::uint32_t(28 + 4 * list.size());
        put32(c, std::uint32_t(start + area.size()));
        put32(c, std::uint32_t(list.size()));
        put32(c, 0);
        put32(c, 0);
        put32(c, start);
        put32(c, 0);
        for (auto o : offsets)
            put32(c, o);
        c.insert(c.end(), area.begin(), area.end());
        return c;
    }
    std::vector<std::uint8_t> document(std::optional<std::size_t> broken = std::nullopt) const
    {
        std::vector<std::uint8_t> d;
        put16(d, 0x0003);
        put16(d, 8);
        auto p = pool(strings, broken);
        put32(d, std::uint32_t(8 + p.size() + body.size()));
        d.insert(d.end(), p.begin(), p.end());
        d.insert(d.end(), body.begin(), body.end());
        return d;
    }
};

TEST(AirkanAxml, DocumentChecks)
{
    std::vector<std::uint8_t> seven(7, 0);
    auto r = ApkManifest::parse(seven);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "AXML data too small (protocol)");
    std::vector<std::uint8_t> pool_first { 1, 0, 8, 0, 8, 0, 0, 0 };
    r = ApkManifest::parse(pool_first);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid AXML header type: 0x0001 (expected 0x0003)");
}

TEST(AirkanAxml, LauncherRulesAndAttributeForms)
{
    Axml x;
    x.start("manifest", { { "package", "com.example.tv", 0x03 }, { "versionCode", std::nullopt, 0x10, 42 } });
    x.start("uses-sdk", { { "minSdkVersion", "21", 0x03 } });
    x.start("application", { { "label", std::nullopt, 0x01, 0x7f010000 } });
    x.start("activity-alias", { { "name", ".Alias", 0x03 } });
    x.start("action", { { "name", "android.intent.action.MAIN", 0x03 } });
    x.start("category", { { "name", "android.intent.category.LAUNCHER", 0x03 } });
    x.end("activity-alias");
    x.start("activity", { { "name", ".Settings", 0x03 }, { "x", std::nullopt, 0x12, 1 }, { "", std::nullopt, 0x10, 5, 7 } });
    x.start("intent-filter", {});
    x.start("category", { { "name", "android.intent.category.LEANBACK_LAUNCHER", 0x03 } });
    x.end("intent-filter");
    x.start("intent-filter", {});
    x.start("action", { { "name", "android.intent.action.MAIN", 0x03 } });
    x.end("activity");
    x.start("activity", { { "name", "com.other.Main", 0x03 } });
    x.start("action", { { "name", "android.intent.action.MAIN", 0x03 } });
    x.start("category", { { "name", "android.intent.category.LAUNCHER", 0x03 } });
    x.end("activity");
    auto m = ApkManifest::parse(x.document());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->package, "com.example.tv");
    EXPECT_EQ(m->version_code, 42u);
    EXPECT_EQ(m->min_sdk, x.index("21")) << "a string-typed number gives its data word";
    EXPECT_FALSE(m->label) << "an unresolved reference is all digits";
    EXPECT_EQ(m->activities, (std::vector<std::string> { ".Settings", "com.other.Main" }));
    // LAUNCHER in one filter and MAIN in another, of the same activity, make it the launcher.
    EXPECT_EQ(m->launcher_activity, "com.example.tv.Settings");
}

TEST(AirkanAxml, BrokenStringKeepsLaterIndices)
{
    Axml x;
    x.index("broken");
    x.start("manifest", { { "package", "com.good", 0x03 } });
    auto m = ApkManifest::parse(x.document(0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->package, "com.good");
}

bool aapt_present()
{
    if (testing_peers::find_program("aapt") && std::filesystem::exists("/usr/share/android-framework-res/framework-res.apk"))
        return true;
    char const* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << "Debian's aapt and android-framework-res are not installed; CI must have them";
    return false;
}

// Builds a real package with Debian's aapt: the manifest compiled against the framework's
// resources, plus native libraries added as archive entries.
std::filesystem::path build_apk(TempDir const& dir, std::string const& manifest, std::vector<std::string> const& extra = {})
{
    write(dir.path / "AndroidManifest.xml", manifest);
    auto out = dir.path / "out.apk";
    auto r = testing_peers::run_program({ *testing_peers::find_program("aapt"), "package", "-f", "-M", (dir.path / "AndroidManifest.xml").string(),
                                            "-I", "/usr/share/android-framework-res/framework-res.apk", "-F", out.string() },
        {}, 60s);
    EXPECT_EQ(r.status, 0) << r.output;
    for (auto const& e : extra) {
        write(dir.path / e, "ELF");
        auto add = testing_peers::run_program({ "/bin/sh", "-c", "cd '" + dir.path.string() + "' && aapt add out.apk '" + e + "'" }, {}, 60s);
        EXPECT_EQ(add.status, 0) << add.output;
    }
    return out;
}

TEST(AirkanApk, RealPackageBuiltByAapt)
{
    if (!aapt_present())
        GTEST_SKIP() << "Debian's aapt with android-framework-res is not installed: no real package to read";
    TempDir dir;
    auto path = build_apk(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.tv"
    android:versionCode="1234" android:versionName="2.5.1">
  <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="30"/>
  <uses-permission android:name="android.permission.INTERNET"/>
  <uses-permission android:name="android.permission.WAKE_LOCK"/>
  <uses-permission android:name="android.permission.INTERNET"/>
  <application android:label="Example TV Player 2">
    <activity android:name=".Settings"/>
    <activity android:name=".MainActivity">
      <intent-filter>
        <category android:name="android.intent.category.LEANBACK_LAUNCHER"/>
        <action android:name="android.intent.action.MAIN"/>
      </intent-filter>
    </activity>
  </application>
</manifest>
)",
        { "lib/arm64-v8a/a.so", "lib/armeabi-v7a/b.so", "lib/arm64-v8a/c.so", "Lib/x86/d.so", "lib/readme.txt" });
    auto apk = Apk::open(path);
    ASSERT_TRUE(apk) << apk.error().display();
    EXPECT_EQ(apk->file_name, "out.apk");
    EXPECT_EQ(apk->size, std::filesystem::file_size(path));
    EXPECT_EQ(apk->abis, (std::vector<std::string> { "arm64-v8a", "armeabi-v7a" }));
    ASSERT_TRUE(apk->manifest);
    auto const& m = *apk->manifest;
    EXPECT_EQ(m.package, "com.example.tv");
    EXPECT_EQ(m.version_code, 1234u);
    EXPECT_EQ(m.version_name, "2.5.1");
    EXPECT_EQ(m.min_sdk, 21u);
    EXPECT_EQ(m.target_sdk, 30u);
    EXPECT_EQ(m.label, "Example TV Player 2");
    EXPECT_EQ(m.permissions, (std::vector<std::string> { "android.permission.INTERNET", "android.permission.WAKE_LOCK", "android.permission.INTERNET" }));
    EXPECT_EQ(m.activities, (std::vector<std::string> { ".Settings", ".MainActivity" }));
    EXPECT_EQ(m.launcher_activity, "com.example.tv.MainActivity");
}

TEST(AirkanApk, NoLauncherOutsideActivities)
{
    if (!aapt_present())
        GTEST_SKIP() << "Debian's aapt with android-framework-res is not installed: no real package to read";
    TempDir dir;
    auto path = build_apk(dir, R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.example.alias">
  <application>
    <activity android:name="com.other.Main"/>
    <activity-alias android:name=".Alias" android:targetActivity="com.other.Main">
      <intent-filter>
        <action android:name="android.intent.action.MAIN"/>
        <category android:name="android.intent.category.LAUNCHER"/>
      </intent-filter>
    </activity-alias>
  </application>
</manifest>
)");
    auto apk = Apk::open(path);
    ASSERT_TRUE(apk && apk->manifest);
    EXPECT_FALSE(apk->manifest->launcher_activity);
    EXPECT_FALSE(apk->manifest->label);
    EXPECT_TRUE(apk->abis.empty());
}

TEST(AirkanApk, OpenFailuresAndMissingManifest)
{
    TempDir dir;
    auto dir_error = Apk::open(dir.path);
    ASSERT_FALSE(dir_error);
    EXPECT_EQ(dir_error.error().display(), dir.path.string() + ": not a file (invalid apk)");
    auto missing = Apk::open(dir.path / "none.apk");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with((dir.path / "none.apk").string() + ": No such file or directory")) << missing.error().message();
    write(dir.path / "text.apk", "just some text, certainly not an archive\n");
    auto text = Apk::open(dir.path / "text.apk");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with((dir.path / "text.apk").string() + ": not a zip archive: ")) << text.error().message();

    write_zip(dir.path / "bare.zip", { { "androidmanifest.xml", "x" }, { "lib/x86/a.so", "ELF" }, { "lib/x86", "" } });
    auto bare = Apk::open(dir.path / "bare.zip");
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_FALSE(bare->manifest);
    EXPECT_EQ(bare->abis, std::vector<std::string> { "x86" });
    write_zip(dir.path / "short.zip", { { "AndroidManifest.xml", "1234567" } });
    auto short_manifest = Apk::open(dir.path / "short.zip");
    ASSERT_TRUE(short_manifest);
    EXPECT_FALSE(short_manifest->manifest);
}


// A file name is shown to the television only when it is UTF-8 as the base check has it:
// overlong forms, surrogates and code points past U+10FFFF are not.
TEST(AirkanApk, OnlyAFileNameThatIsUtf8IsKept)
{
    struct Case {
        std::string_view what;
        std::string bytes;
        bool kept;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "an overlong NUL", "\xC0\x80", false },
             { "a surrogate", "\xED\xA0\x80", false },
             { "past U+10FFFF", "\xF4\x90\x80\x80", false },
             { "a four-byte character", "\xF0\x9F\x98\x80", true },
         }) {
        TempDir dir;
        auto const name = "app" + c.bytes + ".zip";
        write_zip(dir.path / name, { { "lib/x86/a.so", "ELF" } });
        auto apk = Apk::open(dir.path / name);
        ASSERT_TRUE(apk) << c.what << ": " << apk.error().display();
        EXPECT_EQ(apk->file_name, c.kept ? name : "app.apk") << c.what;
    }
}

}
