#include "app/nyapp_fixture.h"

#include <velmora/nyapp/store/bundle_sources.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace velmora::nyapp {
namespace {

using testing::AppBed;
namespace fs = std::filesystem;

class NyAppFiles : public ::testing::Test {
protected:
    // Runs before each test, so links, grants and files made by one test do not reach the next.
    // ASSERT_TRUE stops here when the app fails to open, before the result is dereferenced.
    void SetUp() override
    {
        id = AppBed::unique_id("app.files");
        bed.write_package(bed.installed_dir(id), id);
        auto opened = bed.open(id);
        ASSERT_TRUE(opened) << opened.error().to_string();
        app = *opened;
        outside = bed.dir.path() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "secret.txt") << "secret";
    }

    // Returns text for success as well, so a path that resolves by mistake fails the comparison
    // and shows where it led.
    std::string error_text(std::string_view path) const
    {
        auto resolved = app->resolve_accessible_path(path);
        return resolved ? "resolved: " + resolved->string() : resolved.error().text();
    }

    AppBed bed;
    std::string id;
    std::shared_ptr<NyApp> app;
    fs::path outside;
};

TEST_F(NyAppFiles, PlainPathsStayInsideThePackage)
{
    // Outer spaces are trimmed and a relative path is joined to the package folder.
    EXPECT_EQ(app->resolve_accessible_path("  pages/a.js ").value(), app->nyapp_dir() / "pages/a.js");
    struct Case {
        std::string_view path;
        std::string error;
    };
    for (auto const& c : {
             // "a/../b" is refused although it would end up inside the package: the ".." itself is
             // the fault, not the result. The absolute path has valid syntax and fails because it
             // lies under none of the app's folders. The https scheme is recognised in any letter
             // case and gets a message that tells the caller what to do.
             Case { "", "empty path" },
             Case { "   ", "empty path" },
             Case { "a/../b", "directory traversal not allowed" },
             Case { "file:///etc/passwd", "directory traversal not allowed" },
             Case { "a\\b", "directory traversal not allowed" },
             Case { "/etc/passwd", "Access denied: /etc/passwd" },
             Case { "HTTPS://example.com/x",
                 "https URLs are not supported here: download the file first (for example with ny.downloadFile) and pass "
                 "the returned ny:// path" },
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_text(c.path), c.error);
    }
}

TEST_F(NyAppFiles, SymbolicLinksOutOfTheAppsFoldersAreRefusedWhetherOrNotTheFileExists)
{
    auto const data = app->user_data_dir();
    auto const later = data / "later.txt";
    EXPECT_EQ(app->resolve_accessible_path(later.string()).value(), later); // not created yet

    // The path accepted a moment ago is now a link to the secret, so the answer depends on the
    // disk at the time of the call and not on the spelling.
    fs::create_symlink(outside / "secret.txt", later);
    EXPECT_EQ(error_text(later.string()), "Access denied: " + later.string());

    // A folder link whose target file does not exist yet.
    fs::create_directory_symlink(outside, data / "out");
    // The final file does not exist, so checking the file alone would find nothing wrong; the
    // existing folder link above it has to be followed.
    EXPECT_EQ(error_text((data / "out" / "new.txt").string()), "Access denied: " + (data / "out" / "new.txt").string());
    fs::create_directory_symlink(outside, app->nyapp_dir() / "pkg-out");
    EXPECT_EQ(error_text("pkg-out/new.txt"), "Access denied: pkg-out/new.txt");
    // The address form and the direct read must refuse the same links as the plain path form.
    EXPECT_FALSE(app->resolve_ny_path_uri("ny://userdata/out/secret.txt"));
    EXPECT_FALSE(app->read_bytes("pkg-out/secret.txt"));

    // A link from elsewhere into the app's folder is answered in its real form.
    std::ofstream(data / "real.txt") << "x";
    fs::create_symlink(data / "real.txt", outside / "into.txt");
    // The given path lies outside the app's folders but its target lies inside. The result is the
    // target's canonical path, not the link.
    EXPECT_EQ(app->resolve_accessible_path((outside / "into.txt").string()).value(), fs::canonical(data / "real.txt"));
}

// A package placed by hand may carry links that each look inside yet chain out of it: the
// page and asset files are read beneath the package folder, whatever the links say.
TEST_F(NyAppFiles, PackageFilesAreReadOnlyWhereTheyResolveInsideThePackage)
{
    auto const dir = app->nyapp_dir();
    std::ofstream(dir.parent_path() / "beside.txt") << "secret";
    fs::create_directories(dir / "pages");
    std::ofstream(dir / "pages" / "real.html") << "page";
    fs::create_directory_symlink(".", dir / "y");
    // "y" points at the package folder itself, so "y/.." is the parent of the package once the
    // link is followed. Shortening the text "y/.." would wrongly give the package folder, and
    // x/beside.txt would then look harmless.
    fs::create_symlink("y/..", dir / "x");
    fs::create_symlink("x/beside.txt", dir / "chained.txt");
    fs::create_symlink(outside / "secret.txt", dir / "absolute.txt");
    fs::create_symlink("../beside.txt", dir / "up.txt");
    // A link that stays inside the package is the counterexample: links as such are allowed.
    fs::create_symlink("pages/real.html", dir / "alias.html");
    struct Case {
        std::string_view path;
        std::optional<std::string> content;
    };
    for (auto const& c : {
             Case { "x/beside.txt", std::nullopt },
             Case { "chained.txt", std::nullopt },
             Case { "absolute.txt", std::nullopt },
             Case { "up.txt", std::nullopt },
             Case { "alias.html", "page" },
             Case { "/alias.html", "page" },
         }) {
        SCOPED_TRACE(c.path);
        auto bytes = app->read_bytes(c.path);
        // A case with content must be readable; one without must fail for leaving the package, not
        // for some other reason such as a missing file.
        if (c.content) {
            ASSERT_TRUE(bytes) << bytes.error().text();
            EXPECT_EQ(*bytes, *c.content);
            continue;
        }
        ASSERT_FALSE(bytes);
        EXPECT_NE(bytes.error().text().find("path leaves the package"), std::string::npos) << bytes.error().text();
    }
}

TEST_F(NyAppFiles, NyAddressesNameTheAppsOwnFolders)
{
    // An address with an empty path names the folder itself.
    EXPECT_EQ(app->resolve_accessible_path("ny://userdata/").value(), app->user_data_dir());
    // The escape is decoded before the path is joined, so %2F acts as a folder separator.
    EXPECT_EQ(app->resolve_accessible_path("ny://userdata/a%2Fb").value(), app->user_data_dir() / "a/b");
    EXPECT_EQ(app->resolve_accessible_path("ny://usercache/x.bin").value(), app->user_cache_dir() / "x.bin");
    // Package addresses carry the app id as their first segment.
    EXPECT_EQ(app->resolve_accessible_path("ny://nyapp/" + id + "/pages/a.js").value(), app->nyapp_dir() / "pages/a.js");
    struct Case {
        std::string uri;
        std::string error;
    };
    for (auto const& c : {
             // Here "pages" stands where the app id belongs, so the address is refused just like
             // the one that names another app. Percent-escaped dots are decoded before the
             // traversal check, so %2e%2e counts as "..". These refusals return the address as
             // their text, while an unknown host or grant has its own message.
             Case { "ny://nyapp/pages/a.js", "ny://nyapp/pages/a.js" },
             Case { "ny://nyapp/app.other/a.js", "ny://nyapp/app.other/a.js" },
             Case { "ny://userdata/%2e%2e/secret.txt", "ny://userdata/%2e%2e/secret.txt" },
             Case { "ny://userdata/a:b", "ny://userdata/a:b" },
             Case { "ny://other/x", "unsupported ny uri host: ny://other/x" },
             Case { "ny://temp/unknown", "temporary file grant not found: ny://temp/unknown" },
         }) {
        SCOPED_TRACE(c.uri);
        auto resolved = app->resolve_ny_path_uri(c.uri);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().text(), c.error);
    }
    EXPECT_EQ(app->resolve_ny_path_uri("http://x/y").error().text(), "invalid ny uri scheme");
    EXPECT_EQ(app->resolve_accessible_path("ny://").error().kind(), NyAppError::Kind::InvalidParameter);
}

TEST_F(NyAppFiles, TransientGrantsReachOnlyWhatWasGrantedForThisSession)
{
    auto const granted = bed.dir.path() / "granted";
    fs::create_directories(granted / "sub");
    std::ofstream(granted / "sub" / "file.txt") << "x";
    auto dir = app->grant_transient_path_access(granted, TransientPathKind::Directory);
    ASSERT_TRUE(dir) << dir.error().to_string();
    auto file = app->grant_transient_file_access(granted / "sub" / "file.txt");
    ASSERT_TRUE(file);
    // Granting the same file twice gives two different addresses.
    EXPECT_NE(app->grant_transient_file_access(granted / "sub" / "file.txt")->as_str(), file->as_str());

    // A directory grant takes a child path after its address, whereas a file grant is used as it
    // is. Both resolve to the canonical path.
    EXPECT_EQ(app->resolve_accessible_path(dir->as_str() + "/sub/file.txt").value(), fs::canonical(granted / "sub/file.txt"));
    EXPECT_EQ(app->resolve_accessible_path(file->as_str()).value(), fs::canonical(granted / "sub/file.txt"));
    // Makes a way out of the granted folder, which the "escape" child below tries to use.
    fs::create_directory_symlink(outside, granted / "escape");
    // A child must exist, have no empty segment and stay inside the grant. The last one would lead
    // back to a granted file, yet it is refused because of its escaped dots.
    for (std::string child : { "sub/missing.txt", "sub//file.txt", "escape/secret.txt", "sub/%2e%2e/sub/file.txt" }) {
        SCOPED_TRACE(child);
        auto resolved = app->resolve_ny_path_uri(dir->as_str() + "/" + child);
        ASSERT_FALSE(resolved);
        EXPECT_TRUE(resolved.error().text().starts_with("temporary grant path: ")) << resolved.error().text();
    }
    // A file grant names one file, so a child path or even an empty query after it is refused.
    EXPECT_EQ(app->resolve_ny_path_uri(file->as_str() + "/x").error().text(), file->as_str() + "/x");
    EXPECT_EQ(app->resolve_ny_path_uri(file->as_str() + "?").error().text(), file->as_str() + "?");
    // The requested kind must match what is on disk: a file cannot be granted as a directory.
    EXPECT_EQ(app->grant_transient_path_access(granted / "sub" / "file.txt", TransientPathKind::Directory).error().kind(),
        NyAppError::Kind::InvalidParameter);
    EXPECT_TRUE(app->grant_transient_file_access(granted / "none").error().text().starts_with("transient path "));

    // Another session of the same app never sees these grants.
    auto other = bed.open(id);
    ASSERT_TRUE(other);
    EXPECT_FALSE((*other)->resolve_ny_path_uri(file->as_str()));

    // Gives the temp folder some content, so the check below shows that clearing removes a folder
    // that is not empty.
    std::ofstream(app->temp_dir() / "t.txt") << "x";
    app->clear_transient_files();
    // After clearing, the old address is reported as an unknown grant, though the granted file
    // itself is still on disk.
    EXPECT_EQ(app->resolve_ny_path_uri(file->as_str()).error().text(), "temporary file grant not found: " + file->as_str());
    EXPECT_FALSE(fs::exists(app->temp_dir()));
}

TEST_F(NyAppFiles, RealPathsTurnBackIntoAddresses)
{
    std::ofstream(app->user_cache_dir() / "a b.txt") << "x";
    // The space is percent-encoded, so the address can be decoded back to the same file name.
    EXPECT_EQ(app->to_uri(app->user_cache_dir() / "a b.txt"), "ny://usercache/a%20b.txt");
    EXPECT_EQ(app->to_uri(app->user_data_dir() / "d" / "e.json"), "ny://userdata/d/e.json");
    EXPECT_EQ(app->to_uri(app->user_cache_dir()), std::nullopt);
    EXPECT_EQ(app->to_uri(outside / "secret.txt"), std::nullopt);

    std::ofstream(app->temp_dir() / "t.txt") << "x";
    auto first = app->to_uri(app->temp_dir() / "t.txt");
    auto second = app->to_uri(app->temp_dir() / "t.txt");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->starts_with("ny://temp/"));
    // Temp files get a fresh address per call, unlike cache and data files, so such addresses
    // cannot be compared to tell whether two files are the same.
    EXPECT_NE(*first, *second);
}

TEST_F(NyAppFiles, FileReferencesAreRecordedPerSession)
{
    EXPECT_EQ(normalize_transient_file_reference(" content://x ").value(), "content://x");
    // The scheme is accepted in upper case and kept as written.
    EXPECT_EQ(normalize_transient_file_reference("FILE:/x").value(), "FILE:/x");
    // The tab and the bytes C2 85, which are U+0085 in UTF-8, are control characters. The literal
    // is split because the hex escape would otherwise take the following "b" as another digit.
    for (std::string_view bad : { "http://x", "content://a\tb", "", "no-scheme", "content://a\xC2\x85" "b" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(normalize_transient_file_reference(bad));
    }
    ASSERT_TRUE(record_transient_file_reference(id, app->session().id(), "content://picked"));
    // The lookup trims its argument too, so it finds the reference recorded without the leading
    // space.
    EXPECT_TRUE(app->has_transient_file_reference(" content://picked"));
    EXPECT_FALSE(app->has_transient_file_reference("content://other"));
    // One call drops the recorded references together with the grants and the temp folder.
    app->clear_transient_files();
    EXPECT_FALSE(app->has_transient_file_reference("content://picked"));
}

TEST_F(NyAppFiles, PackageReadsNeverLeaveThePackage)
{
    EXPECT_EQ(app->read_bytes("pages/home/index.html").value(), "<html></html>");
    EXPECT_EQ(app->read_bytes("/pages/home/index.html").value(), "<html></html>");
    EXPECT_FALSE(app->read_bytes("../outside/secret.txt"));
    EXPECT_FALSE(app->read_bytes("pages/../../../outside/secret.txt"));
    // A path under plugin/ is looked up as a plugin, so the error is about configuration and not
    // about a missing file.
    EXPECT_EQ(app->read_bytes("plugin/chart/x.js").error().kind(), NyAppError::Kind::PluginNotConfigured);
    auto missing = app->read_bytes("pages/none.html");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("pages/none.html:")) << missing.error().text();

    // With the folder gone, clearing must still succeed and must leave an empty cache folder ready
    // for use.
    ASSERT_TRUE(fs::remove_all(app->user_cache_dir()));
    ASSERT_TRUE(app->clear_user_cache());
    EXPECT_TRUE(fs::is_directory(app->user_cache_dir()));
}

TEST(NyAppBuiltinFiles, BuiltinPackageFilesAreServedAsCopiesInTheCache)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.builtin");
    // The id is registered and the bed switched to bundled before open(), so that the app is found
    // as a builtin one.
    register_builtin_asset_bundle(id);
    bed.bundled = true;
    bed.write_package(bed.bundle(id), id);
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto copy = (*app)->resolve_accessible_path("pages/home/index.html");
    ASSERT_TRUE(copy) << copy.error().to_string();
    // Callers need a real file path, so resolving a builtin file answers with a copy under
    // native-resources in the user cache.
    EXPECT_EQ(*copy, (*app)->user_cache_dir() / "native-resources" / "pages/home/index.html");
    std::ifstream in(*copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<html></html>");
    auto missing = (*app)->read_bytes("pages/none.html");
    ASSERT_FALSE(missing);
    // For a builtin app the error also names the asset, made of the app id and the path inside the
    // package.
    EXPECT_NE(missing.error().text().find("(asset: " + id + "/pages/none.html)"), std::string::npos) << missing.error().text();
}

}
}
