/*
 * Checks how a web page's file request becomes a platform dialog and how the dialog's outcome gets
 * back to the page. The first test covers the accept-list parsing alone, as a table. The second
 * drives browser_choose_files against a fake file service that stores each request and replies at
 * once with a preset answer, so every call can be checked as soon as it returns.
 */
#include <velmora/browser/chooser.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

using Extensions = std::vector<std::string>;

TEST(BrowserFileChooser, TurnsAcceptedTypesIntoOneExtensionList)
{
    struct Case {
        std::vector<std::string> accept;
        Extensions extensions;
    };
    for (auto const& [accept, extensions] : std::vector<Case> {
             { { "image/png, image/*" }, { "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "webp" } },
             { { "image/png" }, {} },
             { { " TEXT/PLAIN ", "text/csv" }, { "csv", "txt" } },
             { { "text/*,text/markdown" }, { "csv", "log", "md", "txt" } },
             { { ".pdf,.PDF", "doc" }, { "doc", "pdf" } },
             { { "image/png", "*/*" }, {} },
             { { ".", " , ", "" }, {} },
         })
        EXPECT_EQ(file_chooser_extensions(accept), extensions);
}

class RecordingFiles final : public platform::FileService {
public:
    std::shared_ptr<platform::FileDialog> pick_file(
        platform::PickFileRequest request, platform::FileDone<platform::FileDialogResult> done) override
    {
        files.push_back(std::move(request));
        // Runs the callback before returning, and passes a copy of the answer, so one preset
        // serves later calls until a test replaces it.
        done(answer);
        return nullptr;
    }
    std::shared_ptr<platform::FileDialog> pick_directory(
        platform::PickDirectoryRequest request, platform::FileDone<platform::FileDialogResult> done) override
    {
        folders.push_back(std::move(request));
        done(answer);
        return nullptr;
    }
    void reveal_in_file_manager(std::string, platform::FileDone<void>) override { }
    void review_file(platform::ReviewFileRequest, platform::FileDone<void>) override { }
    void open_external(platform::ReviewFileRequest, platform::FileDone<void>) override { }

    std::vector<platform::PickFileRequest> files;
    std::vector<platform::PickDirectoryRequest> folders;
    std::expected<platform::FileDialogResult, platform::PlatformError> answer = platform::FileDialogResult { true, {} };
};

TEST(BrowserFileChooser, ShowsTheDialogAndAnswersThePicker)
{
    RecordingFiles files;
    std::vector<webview::FileChooserResult> results;
    auto done = [&](webview::FileChooserResult result) { results.push_back(std::move(result)); };

    // The last flag asks for a folder and the one before it for multiple selection; here both are
    // set and the folder dialog wins.
    browser_choose_files(files, { { "*/*" }, std::nullopt, true, true }, done);
    ASSERT_EQ(files.folders.size(), 1u);
    EXPECT_EQ(files.folders[0].title, "Choose folder");
    EXPECT_TRUE(files.files.empty());
    EXPECT_EQ(results.back().kind, webview::FileChooserResult::Kind::Cancelled);

    files.answer = platform::FileDialogResult { false, { "/tmp/a.pdf", "file:///tmp/b.pdf" } };
    browser_choose_files(files, { { ".pdf" }, std::nullopt, true, false }, done);
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_EQ(files.files[0].title, "Choose file");
    EXPECT_TRUE(files.files[0].multiple);
    ASSERT_EQ(files.files[0].filters.size(), 1u);
    EXPECT_EQ(files.files[0].filters[0].name, "Files");
    EXPECT_EQ(files.files[0].filters[0].extensions, Extensions { "pdf" });
    ASSERT_EQ(results.back().files.size(), 2u);
    EXPECT_EQ(results.back().files[0].path, "/tmp/a.pdf");
    EXPECT_EQ(results.back().files[1].url, "file:///tmp/b.pdf");

    browser_choose_files(files, { { "*/*" }, std::nullopt, false, false }, done);
    EXPECT_TRUE(files.files.back().filters.empty());
    // A platform error must still reach the picker, as a result without files.
    files.answer = std::unexpected(platform::PlatformError::platform("portal gone"));
    browser_choose_files(files, { {}, std::nullopt, false, false }, done);
    EXPECT_TRUE(results.back().files.empty());
}

}
}
