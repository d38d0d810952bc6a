/*
 * Checks the answers of handle_velmora_request to ny addresses: the host part picks the source,
 * such as package, user data, cache, plugin, grant or framework assets, the rest is taken as a
 * path in it, and a byte range may narrow the body. The tests set up a FolderPackageHost with real
 * files or in-memory assets, ask through get() and compare status, headers and body. Files on disk
 * come back as FileBody or FileRangeBody, naming the file; assets and error pages come back as
 * bytes.
 */
#include "package/folder_package_host.h"

#include <velmora/nyapp/package/scheme_handler.h>

#include <velmora/base/files/file_beneath.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::nyapp;
using velmora::nyapp::testing::FolderPackageHost;

namespace {

WebResourceResponse get(PackageHost const& app, std::string uri, std::optional<std::string> range = std::nullopt)
{
    return handle_velmora_request(app, { std::move(uri), std::move(range) });
}

// Turns the null pointer for a missing header into a text, so that an absent header can be
// compared and printed like any other value.
std::string header(WebResourceResponse const& response, std::string_view name)
{
    auto const* value = response.header(name);
    return value ? *value : "<absent>";
}

// A file body gives "<not bytes>", in which a search for some text finds nothing; a test that
// relies on not finding it has to check the kind of body as well.
std::string body_text(WebResourceResponse const& response)
{
    auto const* bytes = std::get_if<BytesBody>(&response.body);
    return bytes ? bytes->bytes : "<not bytes>";
}

}

TEST(SchemeHandler, InfersMimeTypesBySuffixIgnoringCase)
{
    struct Case { std::string_view path, mime; };
    // The suffix alone decides, in any letter case. An .html file gets the same octet-stream
    // answer as a name without a suffix.
    for (auto const& c : {
             Case { "a/view.js", "application/javascript; charset=utf-8" },
             Case { "FILE.PNG", "image/png" },
             Case { "x.jpeg", "image/jpeg" },
             Case { "x.json", "application/json; charset=utf-8" },
             Case { "x.woff2", "font/woff2" },
             Case { "x.opus", "audio/ogg" },
             Case { "x.m4v", "video/mp4" },
             Case { "x.ogv", "video/ogg" },
             Case { "page.html", "application/octet-stream" },
             Case { "noext", "application/octet-stream" },
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(infer_mime_type(c.path), c.mime);
    }
}

// The last case ends at 2^64, one more than a 64-bit number holds: it counts as malformed and does
// not wrap round to 0. The \x01 literal is split in two so that the 0 behind it is not read as
// part of the escape.
TEST(SchemeHandler, ParsesOneByteRange)
{
    using K = ByteRangeOutcome::Kind;
    // An outcome of {} means that the header is ignored and the whole content served with 200,
    // while Unsatisfiable leads to 416; the test on ten.bin below shows both.
    struct Case { std::optional<std::string_view> range; std::uint64_t total; ByteRangeOutcome outcome; };
    for (auto const& c : {
             // Both ends are inclusive and the last is capped at total - 1, so 5-100 of 10 bytes
             // gives 5 to 9. A suffix counts from the end: -3 starts at 10 - 3 = 7, and -30,
             // longer than the content, starts at 0.
             Case { "bytes=0-", 10, { K::Range, 0, 9 } },
             Case { "bytes=5-100", 10, { K::Range, 5, 9 } },
             Case { " bytes= 2 - 4 ", 10, { K::Range, 2, 4 } },
             Case { "bytes=-3", 10, { K::Range, 7, 9 } },
             Case { "bytes=-30", 10, { K::Range, 0, 9 } },
             Case { "bytes=-+3", 10, { K::Range, 7, 9 } },
             Case { "bytes=-0", 10, { K::Unsatisfiable } },
             Case { "bytes=10-", 10, { K::Unsatisfiable } },
             Case { "bytes=0-1,4-5", 10, {} },
             Case { "items=0-5", 10, {} },
             Case { "Bytes=0-5", 10, {} },
             Case { "bytes=5-2", 10, {} },
             Case { "bytes=a-b", 10, {} },
             Case { "bytes=0-5", 0, {} },
             Case { "bytes=-", 10, {} },
             Case { "bytes=\x01" "0-5", 10, {} },
             Case { std::nullopt, 10, {} },
             Case { "bytes=0-18446744073709551616", 10, {} },
         }) {
        SCOPED_TRACE(c.range.value_or("<none>"));
        EXPECT_EQ(parse_byte_range(c.range, c.total), c.outcome);
    }
}

TEST(SchemeHandler, ServesPackageFilesByPathWithTheFixedHeaders)
{
    FolderPackageHost app;
    auto const response = get(app, "ny://nyapp/app.test/pages/index/view.js");
    ASSERT_EQ(response.status, 200);
    // Compared as a list, so the order of the headers counts as well, and an extra one such as
    // Cache-Control would fail the test.
    std::vector<std::pair<std::string, std::string>> const expected = {
        { "Content-Type", "application/javascript; charset=utf-8" },
        { "Content-Length", "21" },
        { "Accept-Ranges", "bytes" },
        { "Access-Control-Allow-Origin", "null" },
    };
    EXPECT_EQ(response.headers, expected);
    auto const* file = std::get_if<FileBody>(&response.body);
    ASSERT_TRUE(file);
    // The served path has its links resolved, and the test folder may itself lie behind one, so
    // the expected path is made canonical too.
    EXPECT_EQ(file->path, std::filesystem::canonical(app.nyapp() / "pages/index/view.js"));

    // The app id segment is optional, and the query is not part of the path.
    auto const short_form = get(app, "ny://nyapp/pages/index/view.js?v=2");
    EXPECT_EQ(short_form.body, response.body);
    EXPECT_EQ(header(get(app, "ny://nyapp/media/ICON.PNG"), "Content-Type"), "image/png");
}

TEST(SchemeHandler, ServesRangesOfFilesWithoutReadingThem)
{
    FolderPackageHost app;
    auto const file = std::filesystem::canonical(app.nyapp() / "media/ten.bin");
    // The body holds path, offset and length, not content, so the test can compare it without
    // opening the file.
    struct Case { std::string range; std::uint16_t status; std::string content_range, length; WebResourceBody body; };
    for (auto const& c : {
             Case { "bytes=0-3", 206, "bytes 0-3/10", "4", FileRangeBody { file, 0, 4 } },
             Case { "bytes=4-6", 206, "bytes 4-6/10", "3", FileRangeBody { file, 4, 3 } },
             Case { "bytes=-2", 206, "bytes 8-9/10", "2", FileRangeBody { file, 8, 2 } },
             Case { "bytes=10-", 416, "bytes */10", "0", BytesBody {} },
             Case { "bytes=0-1,4-5", 200, "<absent>", "10", FileBody { file } },
         }) {
        SCOPED_TRACE(c.range);
        auto const response = get(app, "ny://nyapp/media/ten.bin", c.range);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header(response, "Content-Range"), c.content_range);
        EXPECT_EQ(header(response, "Content-Length"), c.length);
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(SchemeHandler, AnswersMissingFilesAndUnknownHostsWithErrorPages)
{
    FolderPackageHost app;
    struct Case { std::string uri; std::uint16_t status; std::string_view message; };
    // A forbidden segment such as a:b and an unknown grant get the same 404 as a missing file. In
    // this table 400 is for a host that is unknown or absent. The message quotes the path behind
    // the host, with its leading slash.
    for (auto const& c : {
             Case { "ny://nyapp/pages/none.js", 404, "The requested asset '/pages/none.js' could not be found." },
             Case { "ny://userdata/none.txt", 404, "The requested asset '/none.txt' could not be found." },
             Case { "ny://usercache/", 404, "The requested asset '/' could not be found." },
             Case { "ny://usercache/a:b", 404, "The requested asset '/a:b' could not be found." },
             Case { "ny://plugin/other/x.js", 404, "The requested asset '/other/x.js' could not be found." },
             Case { "ny://temp/unknown-token", 404, "The requested asset '/unknown-token' could not be found." },
             Case { "ny://other/x", 400, "Unknown ny host 'other'." },
             Case { "ny:///x", 400, "The URL is missing a host component and cannot be processed." },
         }) {
        SCOPED_TRACE(c.uri);
        auto const response = get(app, c.uri);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(body_text(response).find(c.message), std::string::npos) << body_text(response);
    }
}

TEST(SchemeHandler, RefusesEveryPathLeavingTheAppFolders)
{
    FolderPackageHost app;
    // Asked for at the end, to show that the refusals under userdata come from the paths and not
    // from the folder being closed altogether.
    app.dir.write("userdata/note.txt", "mine");
    // Here the link is the file itself; the next one is a folder in the middle of a path, which a
    // check of the last segment alone would miss.
    std::filesystem::create_symlink(app.outside() / "secret.txt", app.nyapp() / "leak.txt");
    std::filesystem::create_symlink(app.outside(), app.dir.path() / "userdata" / "escape");
    std::filesystem::create_symlink("media/ten.bin", app.nyapp() / "alias.bin");
    // An absolute link is never followed, even one that names a file inside: extraction never
    // writes one, and its meaning depends on where the folder happens to be.
    std::filesystem::create_symlink(app.nyapp() / "media" / "ten.bin", app.nyapp() / "absolute.bin");
    // Each link looks inside, but `x` is the folder's parent.
    std::filesystem::create_directory_symlink(".", app.nyapp() / "y");
    // The file system follows y to the package folder and then takes its parent. Shortening "y/.."
    // as text would give the package folder instead, so a check on the text would let this path
    // pass.
    std::filesystem::create_symlink("y/..", app.nyapp() / "x");

    // Covers dot segments plain and percent-encoded, an encoded slash, a NUL before another
    // suffix, encoded backslashes, links that lead out or are absolute, and a folder in place of a
    // file.
    for (auto const* uri : {
             "ny://nyapp/../outside/secret.txt",
             "ny://nyapp/app.test/%2e%2e/outside/secret.txt",
             "ny://nyapp/%2E%2E%2Foutside%2Fsecret.txt",
             "ny://nyapp/media/ten.bin%00.js",
             "ny://userdata/..%2Foutside/secret.txt",
             "ny://userdata/a%5C..%5Csecret.txt",
             "ny://nyapp/leak.txt",
             "ny://nyapp/absolute.bin",
             "ny://nyapp/x/outside/secret.txt",
             "ny://userdata/escape/secret.txt",
             "ny://nyapp/media",
             "ny://assets/..%2F..%2Fsecret.txt",
         }) {
        SCOPED_TRACE(uri);
        auto const response = get(app, uri);
        // Both codes are right: the assets host answers invalid segments with 400, the folder
        // hosts with 404.
        EXPECT_TRUE(response.status == 404 || response.status == 400) << response.status;
        EXPECT_TRUE(std::holds_alternative<BytesBody>(response.body));
        // The line break in the needle matters: an error page quotes the requested path, and many
        // of these contain secret.txt.
        EXPECT_EQ(body_text(response).find("secret\n"), std::string::npos);
    }

    // Links that stay inside the app's folders are fine, and are served by their real path.
    auto const alias = get(app, "ny://nyapp/alias.bin");
    ASSERT_EQ(alias.status, 200);
    // Equality of two FileBody values leaves out the open file: the expected one is made from a
    // path alone, while the served one holds an opened file as the next check shows.
    EXPECT_EQ(alias.body, WebResourceBody(FileBody { std::filesystem::canonical(app.nyapp() / "media/ten.bin") }));
    // The file checked is the file served: the web view gets it open, not a path to open again.
    auto const* served = std::get_if<FileBody>(&alias.body);
    ASSERT_TRUE(served && served->opened);
    char first = 0;
    // pread takes its own offset and leaves the file position alone; 1 is the number of bytes
    // read.
    EXPECT_EQ(::pread(served->opened->get(), &first, 1, 0), 1);
    EXPECT_EQ(get(app, "ny://userdata/note.txt").status, 200);
}

TEST(SchemeHandler, ServesFrameworkAssetsWholeAndUnranged)
{
    FolderPackageHost app;
    // Keys are asset paths without the host and without a leading slash.
    app.assets["bridge-runtime.js"] = "runtime();";
    // The range is ignored, so the answer is 200 with all ten bytes, and the headers do not offer
    // Accept-Ranges.
    auto const response = get(app, "ny://assets/bridge-runtime.js", "bytes=0-1");
    ASSERT_EQ(response.status, 200);
    std::vector<std::pair<std::string, std::string>> const expected = {
        { "Content-Type", "application/javascript; charset=utf-8" },
        { "Access-Control-Allow-Origin", "null" },
        { "Content-Length", "10" },
    };
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(body_text(response), "runtime();");

    // Unlike the folder hosts, assets answer a dot segment with 400, and the name in the message
    // has no leading slash.
    struct Case { std::string uri; std::uint16_t status; std::string_view message; };
    for (auto const& c : {
             Case { "ny://assets/", 400, "Asset path is empty." },
             Case { "ny://assets/a/../b.js", 400, "Asset path contains invalid segments." },
             Case { "ny://assets/missing.js", 404, "The requested asset 'missing.js' could not be found." },
         }) {
        SCOPED_TRACE(c.uri);
        auto const error = get(app, c.uri);
        EXPECT_EQ(error.status, c.status);
        EXPECT_NE(body_text(error).find(c.message), std::string::npos);
    }
}

TEST(SchemeHandler, ServesBuiltinPackagesFromTheBundle)
{
    FolderPackageHost app;
    app.builtin = true;
    // Files of a built-in package are keyed by app id and path. The address may leave the id out,
    // as the range request below does, and still reaches this entry.
    app.assets["app.test/media/ten.bin"] = "0123456789";

    auto const whole = get(app, "ny://nyapp/app.test/media/ten.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(body_text(whole), "0123456789");
    // The last 3 of 10 bytes are 7 to 9. The slice is cut from the asset in memory, so the body
    // holds the bytes themselves and no file range.
    auto const slice = get(app, "ny://nyapp/media/ten.bin", "bytes=-3");
    EXPECT_EQ(slice.status, 206);
    EXPECT_EQ(header(slice, "Content-Range"), "bytes 7-9/10");
    EXPECT_EQ(body_text(slice), "789");
    EXPECT_EQ(get(app, "ny://nyapp/media/ten.bin", "bytes=20-").status, 416);
    EXPECT_EQ(get(app, "ny://nyapp/media/none.bin").status, 404);
}

TEST(SchemeHandler, AnAssetThatIsThereButCannotBeReadIsAReadErrorNotAMissingOne)
{
    FolderPackageHost app;
    app.builtin = true;
    auto const denied = velmora::platform::PlatformError::platform("cannot read asset: Permission denied");
    // One entry for each way to an asset: the framework's own, and the built-in package's with the
    // app id in front.
    app.unreadable_assets.emplace("bridge-runtime.js", denied);
    app.unreadable_assets.emplace("app.test/media/locked.bin", denied);
    for (auto const* uri : { "ny://assets/bridge-runtime.js", "ny://nyapp/app.test/media/locked.bin" }) {
        SCOPED_TRACE(uri);
        auto const response = get(app, uri);
        EXPECT_EQ(response.status, 500);
        EXPECT_NE(body_text(response).find("Asset Read Error"), std::string::npos);
        EXPECT_NE(body_text(response).find("Failed to read asset data."), std::string::npos);
    }
    EXPECT_EQ(get(app, "ny://nyapp/app.test/media/none.bin").status, 404) << "a missing one stays not found";
}

TEST(SchemeHandler, MarksDevelopmentResponsesNoStoreButNotErrorPages)
{
    FolderPackageHost app;
    // With a development root set, whole files and ranges are both marked no-store, so an edited
    // file is fetched anew.
    app.dev_root = app.nyapp();
    EXPECT_EQ(header(get(app, "ny://nyapp/media/ten.bin"), "Cache-Control"), "no-store");
    EXPECT_EQ(header(get(app, "ny://nyapp/media/ten.bin", "bytes=0-0"), "Cache-Control"), "no-store");
    EXPECT_EQ(header(get(app, "ny://nyapp/none.bin"), "Cache-Control"), "<absent>");
}

TEST(SchemeHandler, ServesPluginFilesAndTransientGrantsInsideTheirFolders)
{
    FolderPackageHost app;
    // The address names the plugin but no version, and the file is found in the version folder.
    // That folder is the limit: private.txt, one level up in the plugin's own folder, is already
    // out of reach.
    app.dir.write("plugins/chart/1.0.0/draw.js", "draw();");
    app.dir.write("plugins/chart/private.txt", "no");
    // This file lies outside the app's folders and is refused through nyapp and userdata
    // addresses; the token makes it reachable.
    app.grants["tok"] = app.outside() / "secret.txt";

    auto const plugin = get(app, "ny://plugin/chart/draw.js");
    ASSERT_EQ(plugin.status, 200);
    EXPECT_EQ(plugin.body, WebResourceBody(FileBody { std::filesystem::canonical(app.dir.path() / "plugins/chart/1.0.0/draw.js") }));
    EXPECT_EQ(get(app, "ny://plugin/chart/../private.txt").status, 404);
    EXPECT_EQ(get(app, "ny://plugin/chart/%2e%2e/private.txt").status, 404);

    // A grant is the app's consent to one file wherever it lies.
    EXPECT_EQ(get(app, "ny://temp/tok").status, 200);
}

TEST(SchemeHandler, RefreshesTheAccessTimeOfServedCacheFilesOnly)
{
    FolderPackageHost app;
    app.dir.write("usercache/thumb.png", "png");
    auto const cached = app.dir.path() / "usercache/thumb.png";
    auto const packaged = app.nyapp() / "media/ten.bin";
    // Access time first, then modification time. They differ so that a mix-up of the two would
    // show.
    struct timespec const old_times[2] = { { 1000, 0 }, { 2000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, cached.c_str(), old_times, 0), 0);
    // The counter-check: same old times and same kind of request, but its access time has to stay
    // at 1000.
    ASSERT_EQ(::utimensat(AT_FDCWD, packaged.c_str(), old_times, 0), 0);

    ASSERT_EQ(get(app, "ny://usercache/thumb.png").status, 200);
    ASSERT_EQ(get(app, "ny://nyapp/media/ten.bin").status, 200);

    struct stat info {};
    ASSERT_EQ(::stat(cached.c_str(), &info), 0);
    // The new access time is the moment of the request, so the test can merely ask for something
    // later than 1000.
    EXPECT_GT(info.st_atim.tv_sec, 1000);
    EXPECT_EQ(info.st_mtim.tv_sec, 2000) << "clean-up orders by modification time";
    ASSERT_EQ(::stat(packaged.c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1000);
}

TEST(SchemeHandler, ErrorPagesEscapeTheirTexts)
{
    auto const response = create_error_response(404, "T<i>", "'<script>alert(1)</script>'");
    EXPECT_EQ(response.status, 404);
    auto const body = body_text(response);
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    EXPECT_NE(body.find("<title>T&lt;i&gt;</title>"), std::string::npos);
    EXPECT_NE(body.find(R"(<div class="code">404</div>)"), std::string::npos);
    // The length has to be taken after escaping, which makes the text longer: < alone grows from
    // one byte to the four of &lt;.
    EXPECT_EQ(header(response, "Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(body.starts_with("<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"UTF-8\">"));
    EXPECT_TRUE(body.ends_with("</body>\n</html>"));
}
