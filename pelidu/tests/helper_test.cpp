#include "peer.h"

#include <fake_adbd.h>
#include <run_program.h>

#include <pelidu/apps.h>
#include <pelidu/client.h>
#include <pelidu/device.h>

#include <velmora/log/structured.h>
#include <velmora/testing/log_records.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

using namespace pelidu;
using namespace std::chrono_literals;
using testing_peers::FakeAdbd;

namespace {

// The helper as the build assembled it, read from its file rather than from the library.
std::vector<std::uint8_t> built_helper()
{
    std::ifstream in(PELIDU_HELPER_DEX, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::uint32_t le32(std::span<std::uint8_t const> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

client::Client helper_test_client()
{
    client::ClientOptions options;
    options.connect_timeout = 2s;
    options.reply_timeout = 2s;
    return client::Client(test_key(), options);
}

std::string helper_command(std::string_view inner)
{
    return fmt::format("if [ -f {} ]; then {}; else echo __pelidu_helper_missing__; fi", apps::remote_path(), inner);
}

TEST(AdbHelperProgram, IsAValidDex035FileAndTheOneTheLibraryCarries)
{
    auto const dex = built_helper();
    ASSERT_GE(dex.size(), 0x70u) << PELIDU_HELPER_DEX;
    EXPECT_EQ(std::string(dex.begin(), dex.begin() + 8), std::string("dex\n035\0", 8));
    EXPECT_EQ(le32(dex, 32), dex.size()) << "file_size";
    EXPECT_EQ(le32(dex, 36), 0x70u) << "header_size";
    EXPECT_EQ(le32(dex, 40), 0x12345678u) << "endian_tag";

    auto adler = adler32(adler32(0L, Z_NULL, 0), dex.data() + 12, uInt(dex.size() - 12));
    EXPECT_EQ(le32(dex, 8), adler) << "the checksum is Adler-32 of everything after it";
    unsigned char sha1[20];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(dex.data() + 32, dex.size() - 32, sha1, &length, EVP_sha1(), nullptr), 1);
    ASSERT_EQ(length, 20u);
    EXPECT_TRUE(std::equal(sha1, sha1 + 20, dex.begin() + 12)) << "the signature is SHA-1 of everything after it";

    auto const carried = apps::helper_dex();
    EXPECT_TRUE(std::ranges::equal(carried, dex)) << carried.size() << " bytes carried, " << dex.size() << " built";
}

TEST(AdbHelperProgram, DexdumpFindsItsEntryPointAndTheFrameworkCallsOfEachCommand)
{
    auto dexdump = testing_peers::find_program("dexdump");
    if (!dexdump) {
        char const* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            ADD_FAILURE() << "dexdump is not installed (package dexdump); CI must have it";
        GTEST_SKIP() << "dexdump is not installed";
    }
    // dexdump verifies the file's structure and checksum before it prints anything of it.
    auto checked = testing_peers::run_program({ *dexdump, "-c", PELIDU_HELPER_DEX }, {}, 60s);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("Checksum verified"), std::string::npos) << checked.output;

    auto dump = testing_peers::run_program({ *dexdump, "-d", PELIDU_HELPER_DEX }, {}, 60s);
    ASSERT_EQ(dump.status, 0) << dump.output;
    auto const& text = dump.output;
    EXPECT_EQ(text.find("Failure"), std::string::npos) << text;
    EXPECT_NE(text.find("DEX version '035'"), std::string::npos);
    EXPECT_NE(text.find("Class #0 "), std::string::npos);
    EXPECT_EQ(text.find("Class #1 "), std::string::npos) << "the helper is one class";
    EXPECT_NE(text.find("Class descriptor  : 'Lpelidu/Helper;'"), std::string::npos);
    EXPECT_TRUE(std::regex_search(text,
        std::regex("name +: 'main'\n +type +: '\\(\\[Ljava/lang/String;\\)V'\n +access +: 0x0009 \\(PUBLIC STATIC\\)")))
        << "public static void main(String[])";

    // Each command's work, as the instruction that does it.
    struct Call {
        std::string_view instruction, operand;
    };
    Call const calls[] = {
        // shot: the raw capture becomes a bitmap, scaled with filtering, written as JPEG.
        { "sget-object", "Ljava/lang/System;.in:Ljava/io/InputStream;" },
        { "invoke-virtual", "Ljava/nio/ByteBuffer;.order:(Ljava/nio/ByteOrder;)Ljava/nio/ByteBuffer;" },
        { "sget-object", "Ljava/nio/ByteOrder;.LITTLE_ENDIAN:Ljava/nio/ByteOrder;" },
        { "sget-object", "Landroid/graphics/Bitmap$Config;.RGB_565:Landroid/graphics/Bitmap$Config;" },
        { "sget-object", "Landroid/graphics/Bitmap$Config;.ARGB_8888:Landroid/graphics/Bitmap$Config;" },
        { "invoke-static", "Landroid/graphics/Bitmap;.createBitmap:(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;" },
        { "invoke-virtual", "Landroid/graphics/Bitmap;.copyPixelsFromBuffer:(Ljava/nio/Buffer;)V" },
        { "invoke-static", "Landroid/graphics/Bitmap;.createScaledBitmap:(Landroid/graphics/Bitmap;IIZ)Landroid/graphics/Bitmap;" },
        { "sget-object", "Landroid/graphics/Bitmap$CompressFormat;.JPEG:Landroid/graphics/Bitmap$CompressFormat;" },
        { "invoke-virtual", "Landroid/graphics/Bitmap;.compress:(Landroid/graphics/Bitmap$CompressFormat;ILjava/io/OutputStream;)Z" },
        { "const-string", "\"unexpected screencap: \"" },
        // The system context, through the activity thread, and its package manager.
        { "invoke-static", "Landroid/os/Looper;.prepareMainLooper:()V" },
        { "const-string", "\"android.app.ActivityThread\"" },
        { "const-string", "\"systemMain\"" },
        { "const-string", "\"getSystemContext\"" },
        { "invoke-virtual", "Ljava/lang/reflect/Method;.invoke:(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;" },
        { "invoke-virtual", "Landroid/content/Context;.getPackageManager:()Landroid/content/pm/PackageManager;" },
        // apps: the launchers' packages, then every installed application with its label.
        { "const-string", "\"android.intent.action.MAIN\"" },
        { "const-string", "\"android.intent.category.LAUNCHER\"" },
        { "const-string", "\"android.intent.category.LEANBACK_LAUNCHER\"" },
        { "invoke-virtual", "Landroid/content/pm/PackageManager;.queryIntentActivities:(Landroid/content/Intent;I)Ljava/util/List;" },
        { "invoke-virtual", "Landroid/content/pm/PackageManager;.getInstalledApplications:(I)Ljava/util/List;" },
        { "iget", "Landroid/content/pm/ApplicationInfo;.flags:I" },
        { "invoke-virtual",
            "Landroid/content/pm/PackageManager;.getApplicationLabel:(Landroid/content/pm/ApplicationInfo;)Ljava/lang/CharSequence;" },
        // icon: the package's icon drawn and written as PNG.
        { "invoke-virtual",
            "Landroid/content/pm/PackageManager;.getApplicationIcon:(Ljava/lang/String;)Landroid/graphics/drawable/Drawable;" },
        { "sget-object", "Landroid/graphics/Bitmap$CompressFormat;.PNG:Landroid/graphics/Bitmap$CompressFormat;" },
        // Anything else: the usage and status 2.
        { "const-string", "\"usage: apps [all] | icon <pkg> <size> | shot <width> <quality>\"" },
        { "invoke-static", "Ljava/lang/System;.exit:(I)V" },
    };
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (auto const& call : calls) {
        SCOPED_TRACE(call.operand);
        EXPECT_TRUE(std::ranges::any_of(lines, [&](std::string const& line) {
            auto at = line.find(std::string(call.instruction) + " ");
            return at != std::string::npos && line.find(std::string(", ") + std::string(call.operand), at) != std::string::npos;
        }));
    }
}

TEST(AdbHelper, PushedOnFirstNeedUnderTheNameOfItsBytesThenListsApps)
{
    EXPECT_EQ(apps::fnv1a({}), 0x811c9dc5u);
    std::uint8_t const a[] = { 'a' };
    EXPECT_EQ(apps::fnv1a(a), 0xe40c292cu);
    std::uint8_t const foobar[] = { 'f', 'o', 'o', 'b', 'a', 'r' };
    EXPECT_EQ(apps::fnv1a(foobar), 0xbf9cf968u);
    auto const built = built_helper();
    auto const remote = apps::remote_path();
    EXPECT_TRUE(std::regex_match(remote, std::regex("/data/local/tmp/pelidu-helper-[0-9a-f]{8}\\.dex"))) << remote;
    EXPECT_EQ(remote, fmt::format("/data/local/tmp/pelidu-helper-{:08x}.dex", apps::fnv1a(built)));
    EXPECT_EQ(&apps::remote_path(), &apps::remote_path());

    FakeAdbd adbd;
    adbd.on_command([&adbd, remote](std::string const& cmd) -> std::optional<std::string> {
        if (!cmd.starts_with("if [ -f " + remote + " ]; then "))
            return std::nullopt;
        if (!adbd.file(remote))
            return std::string(apps::MISSING_MARKER) + "\n";
        return "com.zeta\t0\tZeta\ncom.alpha\t1\tAlpha TV\n";
    });
    auto client = helper_test_client();
    auto d = client.device(adbd.addr());
    auto list = d.apps(false);
    ASSERT_TRUE(list) << list.error().display();
    std::vector<apps::App> expected { { "com.alpha", "Alpha TV", true }, { "com.zeta", "Zeta", false } };
    EXPECT_EQ(*list, expected);
    EXPECT_EQ(adbd.file(remote), built) << "the device gets the helper as it was built";
    auto commands = adbd.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], helper_command(fmt::format("CLASSPATH={} exec app_process / pelidu.Helper apps", remote)));
    EXPECT_EQ(commands[1], commands[0]);
    EXPECT_TRUE(adbd.opened_services().at(0).starts_with("exec:if [ -f "));

    // Once there, it is run at once: no second push.
    auto all = d.apps(true);
    ASSERT_TRUE(all) << all.error().display();
    commands = adbd.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[2], helper_command(fmt::format("CLASSPATH={} exec app_process / pelidu.Helper apps all", remote)));
}

TEST(AdbHelper, OnlyTheBareMarkerMeansTheHelperIsMissing)
{
    FakeAdbd adbd;
    adbd.on_command([](std::string const& cmd) -> std::optional<std::string> {
        if (cmd.starts_with("if [ -f "))
            return std::string(apps::MISSING_MARKER) + " too";
        return std::nullopt;
    });
    auto client = helper_test_client();
    auto d = client.device(adbd.addr());
    auto out = d.helper(std::nullopt, "apps");
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(std::string(out->begin(), out->end()), "__pelidu_helper_missing__ too");
    EXPECT_FALSE(adbd.file(apps::remote_path())) << "nothing is pushed";
    EXPECT_EQ(adbd.commands().size(), 1u);
}

// A device whose helper answers `shot` with `answer` once it has been pushed.
void play_helper_shots(FakeAdbd& adbd, std::string answer)
{
    auto const remote = apps::remote_path();
    adbd.on_command([&adbd, remote, answer](std::string const& cmd) -> std::optional<std::string> {
        if (!cmd.starts_with("if [ -f " + remote + " ]; then screencap | CLASSPATH="))
            return std::nullopt;
        if (!adbd.file(remote))
            return std::string(apps::MISSING_MARKER) + "\n";
        return answer;
    });
}

TEST(AdbHelper, ScreenshotIsTheHelpersJpegOfTheScreenCaptureScaledOnTheDevice)
{
    FakeAdbd adbd;
    std::string const jpeg = "\xFF\xD8\xFF\xE0 a small JPEG";
    play_helper_shots(adbd, jpeg);
    auto client = helper_test_client();
    auto d = client.device(adbd.addr());

    struct Case {
        std::uint32_t width, quality;
        std::string_view args;
    };
    Case const cases[] = { { 720, 70, "shot 720 70" }, { 0, 0, "shot 1 1" }, { 3840, 255, "shot 3840 100" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        auto shot = d.screenshot(c.width, c.quality);
        ASSERT_TRUE(shot) << shot.error().display();
        EXPECT_EQ(std::string(shot->begin(), shot->end()), jpeg);
        EXPECT_EQ(adbd.commands().back(),
            helper_command(fmt::format("screencap | CLASSPATH={} app_process / pelidu.Helper {}", apps::remote_path(), c.args)));
    }
    auto const commands = adbd.commands();
    EXPECT_EQ(commands.size(), 4u) << "the first run finds no helper, pushes it and runs again";
    EXPECT_EQ(adbd.file(apps::remote_path()), built_helper());
    EXPECT_TRUE(std::ranges::none_of(commands, [](auto const& c) { return c.starts_with("screencap -p"); }));
}

// Hears the warnings of the debug bridge client, which logs only where a subscriber wants it.
struct WarningsWanted final : velmora::log::structured::Subscriber {
    void on_event(velmora::log::structured::Event const&) override { }
    std::optional<velmora::log::LogLevel> max_level_hint() const override { return velmora::log::LogLevel::Warn; }
};

TEST(AdbHelper, ScreenshotIsTheFullPngWithOneWarningWhenTheHelperGivesNoJpeg)
{
    velmora::log::structured::set_default_subscriber(std::make_shared<WarningsWanted>());
    struct Case {
        std::string answer, logged;
    };
    // A helper that fails writes its trace to standard error, which the exec service does not
    // carry: the client sees no output at all.
    Case const cases[] = { { "", "Ok(0 bytes)" }, { "usage: apps [all]\n", "Ok(18 bytes)" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.logged);
        velmora::testing::LogRecords records;
        FakeAdbd adbd;
        play_helper_shots(adbd, c.answer);
        auto client = helper_test_client();
        auto shot = client.device(adbd.addr()).screenshot(720, 70);
        ASSERT_TRUE(shot) << shot.error().display();
        EXPECT_EQ(std::string(shot->begin(), shot->end()), "\x89PNG\r\n\x1a\nfake");
        EXPECT_EQ(adbd.commands().back(), "screencap -p");
        auto const logged = records.texts();
        EXPECT_EQ(std::ranges::count(logged, "helper screenshot unavailable, sending a full PNG: " + c.logged), 1) << fmt::format("{}", fmt::join(logged, " | "));
    }
}

}
