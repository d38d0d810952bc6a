// ny.downloadFile and ny.uploadFile refuse bad options at the call, before any transfer.

#include "fs_fixture.h"
#include "transfer/transfer_members.h"

#include <velmora/transfer/download_manager.h>

namespace velmora::logic::testing {
namespace {

class TransferOptions : public MiniAppFilesTest { };

// Each row makes one call that has to throw by itself. Nothing is awaited, so a refusal that came
// later, as a rejected result, would not count.
TEST_F(TransferOptions, BadOptionsThrowAtTheCall)
{
    // The file has to exist before the first call: the download row that names it wants
    // DESTINATION_ALREADY_EXISTS, and the upload rows that name it must get past "filePath does
    // not exist" to reach the option they test. The unnamed stream closes at the end of this
    // statement, so the byte is on disk by then.
    std::ofstream(userdata() / "taken.bin") << "x";
    struct Case {
        std::string call;
        std::string detail;
    };
    std::vector<Case> const cases = {
        { "ny.downloadFile('x')", "downloadFile expects an options object" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: 'a\\uD800.bin' })", "downloadFile filePath must not contain lone surrogates" },
        { "ny.downloadFile({ url: 'http://h/x', destination: 'Downloads' })", "downloadFile destination must be 'app' or 'downloads'" },
        { "ny.downloadFile({ url: 'http://h/x', suggestedName: 'a' })", "downloadFile use filePath for this destination" },
        { "ny.downloadFile({ url: 'http://h/x', destination: 'downloads', filePath: '' })", "downloadFile use suggestedName for this destination" },
        { "ny.downloadFile({ url: '   ' })", "downloadFile requires url" },
        { "ny.downloadFile({ url: 5 })", "downloadFile url must be a string" },
        { "ny.downloadFile({ url: 'http://h/x', headers: 'x' })", "downloadFile headers must be an object" },
        { "ny.downloadFile({ url: 'http://h/x', headers: { a: 1 } })", "downloadFile headers.a must be a string" },
        { "ny.downloadFile({ url: 'http://h/x', timeoutMs: 0 })", "downloadFile timeoutMs must be a positive number" },
        { "ny.downloadFile({ url: 'http://h/x', timeoutMs: '1000' })", "downloadFile timeoutMs must be a positive number" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: 'ny://userdata' })", "downloadFile filePath must reference a file under ny://userdata" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: 'ny://usercache/a' })", "downloadFile filePath must use ny://userdata or be omitted" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: '/etc/x' })", "downloadFile filePath must be a clean relative path or supported ny:// URI" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: 'a/../b' })", "downloadFile filePath must not contain empty, '.' or '..' segments" },
        { "ny.downloadFile({ url: 'http://h/x', filePath: 'taken.bin' })", "DESTINATION_ALREADY_EXISTS" },
        { "ny.downloadFile({ url: 'http://h/x', destination: 'downloads' })",
            "downloadFile destination 'downloads' requires a host privilege grant and a native Downloads grant" },
        { "ny.uploadFile({ url: 'http://h/x' })", "uploadFile requires filePath" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'none.bin' })", "uploadFile filePath does not exist" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', bodyMode: 'form' })", "uploadFile bodyMode must be \"multipart\" or \"raw\"" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: '../x' })", "uploadFile filePath must not contain empty, '.' or '..' segments" },
        // A raw body carries the file alone: what it cannot send is refused, not dropped.
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', bodyMode: 'raw', formData: { a: 'b' } })",
            "uploadFile formData requires bodyMode \"multipart\"" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', bodyMode: ' RAW ', formData: {} })",
            "uploadFile formData requires bodyMode \"multipart\"" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', bodyMode: 'raw', name: 'f' })",
            "uploadFile name requires bodyMode \"multipart\"" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', bodyMode: 'raw', fileName: 'a.bin' })",
            "uploadFile fileName requires bodyMode \"multipart\"" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', formData: { a: null } })",
            "uploadFile formData must include at least one field" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', fileName: '  ' })", "uploadFile fileName must be a non-empty string" },
        { "ny.uploadFile({ url: 'http://h/x', filePath: 'taken.bin', method: 'GET' })",
            "uploadFile method must be \"POST\", \"PUT\", or \"PATCH\"" },
    };
    for (auto const& c : cases) {
        // Many rows share one shape, so a failure is told apart by the call itself.
        SCOPED_TRACE(c.call);
        // A call that does not throw gives 'returned', which is no row's detail, so a missing
        // refusal fails its row. The reason is taken from the error's data.detail, and from its
        // message where there is none.
        EXPECT_EQ(eval("(() => { try { " + c.call + "; return 'returned'; } catch (e) { return e.data?.detail ?? e.message; } })()"),
            c.detail);
    }
}

// The output guard says why it refuses: a link on the way, or a folder on the way whose state
// cannot be read (a name longer than the system allows), which is no link.
TEST_F(TransferOptions, TheOutputGuardTellsALinkFromAFolderItCannotInspect)
{
    std::filesystem::create_directories(userdata() / "real");
    // The link leads to a folder inside the user data itself, so what is refused is the link, not
    // a way out of the folder.
    std::filesystem::create_directory_symlink(userdata() / "real", userdata() / "linked");
    // A single name may have 255 bytes on the usual Linux file systems, so looking up this one of
    // 300 fails with "File name too long" rather than "not found".
    std::string const long_name(300, 'a');
    struct Case {
        std::string file_path;
        std::string detail;
    };
    for (auto const& c : { Case { "linked/x.bin", "download failed: download output must not pass through a symlink" },
             Case { long_name + "/x.bin", "download failed: download output could not be inspected: File name too long" } }) {
        SCOPED_TRACE(c.detail);
        // The path goes into the script between single quotes, so a case must not hold a quote or
        // a backslash.
        EXPECT_EQ(eval("(() => { try { ny.downloadFile({ url: 'http://h/x', filePath: '" + c.file_path
                      + "' }); return 'returned'; } catch (e) { return e.data?.detail ?? e.message; } })()"),
            c.detail);
    }
}

// A name saved to Downloads shows what it is: a right-to-left override made "\u202Etxt.exe"
// read as "exe.txt".
TEST(DownloadsNames, BidirectionalControlsAreLeftOut)
{
    using transfer_api::downloads_base_name;
    // The first argument is the name the app suggests, the second the address that a name is taken
    // from when there is none.
    EXPECT_EQ(downloads_base_name(std::string("\u202Etxt.exe"), "http://h/x"), "txt.exe");
    // An isolate, a left-to-right mark and the isolate's end are dropped with nothing put in their
    // place, so the letters around them close up to "ab".
    EXPECT_EQ(downloads_base_name(std::string("\u2066a\u200Eb\u2069.pdf"), "http://h/x"), "ab.pdf");
    // With no suggested name the last part of the address is used. %E2%80%AE is U+202E in UTF-8,
    // so the controls have to be taken out after the percent-decoding, or this one would come
    // through.
    EXPECT_EQ(downloads_base_name(std::nullopt, "http://h/a%E2%80%AEfdp.exe"), "afdp.exe");
    // The length 7 keeps the zero byte in the string; without it the constructor would stop there
    // and pass just "a". Unlike a direction control, the zero byte is replaced by an underscore.
    EXPECT_EQ(downloads_base_name(std::string("a\0b.txt", 7), "http://h/x"), "a_b.txt");
}

// A mini-app's download had a naming rule of its own: a 304-byte name was fetched whole and then
// failed "File name too long". Every download is named by the transfer's one rule, the long
// name cut before anything is fetched, and its free names too.
TEST(DownloadsNames, AMiniAppsDownloadIsNamedByTheTransfersOneRule)
{
    using transfer_api::downloads_base_name;
    namespace dl = velmora::transfer::download;
    std::string const long_name = std::string(300, 'r') + ".pdf";
    // The literal is split before "d.txt" because a hex escape takes every hex digit that follows,
    // and the d would become part of \x85.
    for (auto const& name : { long_name, std::string("a\x01b\x7f.txt"), std::string("c\xc2\x85" "d.txt"), std::string("x.part"),
             std::string("report.pdf"), std::string("b:c?.txt") }) {
        SCOPED_TRACE(name.substr(0, 16));
        auto const mini_app = downloads_base_name(name, "http://h/x");
        // Comparing with the transfer's own function, not with fixed texts, keeps the two from
        // drifting apart when the rule changes.
        EXPECT_EQ(mini_app, dl::sanitize_filename(name));
        // The part file's name may be 15 bytes longer than the download's, and both have to fit
        // the 255 bytes of one name, so a clean name has at most 240.
        EXPECT_LE(mini_app.size() + 15, 255u) << "its part file's name would not fit";
        // The number takes room as well: a name already at 240 bytes would reach 245 with " (12)"
        // and its part file 260, so such a name has to be cut again for the number to fit.
        auto const numbered = dl::numbered_filename(mini_app, 12);
        EXPECT_LE(numbered.size() + 15, 255u);
        // The number itself must survive that cut, or two free names could come out the same.
        EXPECT_NE(numbered.find(" (12)"), std::string::npos) << numbered;
    }
    // The cut falls in the stem, so the file keeps its type.
    EXPECT_TRUE(downloads_base_name(long_name, "http://h/x").ends_with(".pdf"));
}

}
}
