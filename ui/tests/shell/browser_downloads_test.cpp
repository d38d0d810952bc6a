#include <velmora/ui/shell/browser_downloads.h>

#include <gtest/gtest.h>

namespace velmora::ui::shell {
namespace {

// What the person reads of the downloads that run: the newest one, with its length and percent
// once the server gave a length, and how many more run; in a narrow bar the percent or the bytes.
TEST(BrowserDownloadIndicator, NamesTheNewestDownloadWithHowFarItCame)
{
    struct Case {
        std::vector<BrowserRunningDownload> running;
        std::optional<BrowserDownloadIndicator> shown;
    };
    std::vector<Case> const cases {
        { {}, std::nullopt },
        { { { "endless.bin", 13'107'200, std::nullopt } }, BrowserDownloadIndicator { "endless.bin \u00b7 12.5 MB", "12.5 MB", std::nullopt } },
        { { { "report.pdf", 1'258'292, 4'194'304 } },
            BrowserDownloadIndicator { "report.pdf \u00b7 1.2 MB / 4.0 MB \u00b7 30%", "30%", 1'258'292.0 / 4'194'304 } },
        // Not 100% before the last byte is there.
        { { { "a.zip", 4'194'303, 4'194'304 } }, BrowserDownloadIndicator { "a.zip \u00b7 4.0 MB / 4.0 MB \u00b7 99%", "99%", 4'194'303.0 / 4'194'304 } },
        // A server that sends more than it announced is not past 100%.
        { { { "b.bin", 3000, 2048 } }, BrowserDownloadIndicator { "b.bin \u00b7 2.9 KB / 2.0 KB \u00b7 100%", "100%", 1.0 } },
        // A length of 0 says nothing of how far it came.
        { { { "c.bin", 10, 0 } }, BrowserDownloadIndicator { "c.bin \u00b7 10 B", "10 B", std::nullopt } },
        { { { "old.bin", 1, std::nullopt }, { "new.iso", 2'097'152, 8'388'608 } },
            BrowserDownloadIndicator { "new.iso \u00b7 2.0 MB / 8.0 MB \u00b7 25% \u00b7 +1", "25% +1", 0.25 } },
        { { { "old.bin", 1, std::nullopt }, { "mid.bin", 2, std::nullopt }, { "new.bin", 512, std::nullopt } },
            BrowserDownloadIndicator { "new.bin \u00b7 512 B \u00b7 +2", "512 B +2", std::nullopt } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.shown ? c.shown->text : "(none runs)");
        auto shown = browser_download_indicator(c.running);
        ASSERT_EQ(shown.has_value(), c.shown.has_value());
        if (!shown)
            continue;
        EXPECT_EQ(shown->text, c.shown->text);
        EXPECT_EQ(shown->brief, c.shown->brief);
        ASSERT_EQ(shown->fraction.has_value(), c.shown->fraction.has_value());
        if (shown->fraction) {
            EXPECT_NEAR(*shown->fraction, *c.shown->fraction, 1e-9);
        }
    }
}

// Once the last download ended the person reads how: a whole file by its name with a check
// mark, a failed one with the core's reason in the translated words, a narrow bar only the mark.
// One the person paused or canceled leaves the indicator as it would have.
TEST(BrowserDownloadIndicator, TellsHowTheLastDownloadEnded)
{
    using End = BrowserDownloadEnd;
    struct Case {
        BrowserEndedDownload ended;
        std::optional<BrowserDownloadIndicator> shown;
    };
    std::vector<Case> const cases {
        { { "report.pdf", End::Completed, "" }, BrowserDownloadIndicator { "\u2713 report.pdf", "\u2713", std::nullopt, End::Completed } },
        { { "endless.bin", End::Failed, "not enough free disk space: 256 MB must stay free" },
            BrowserDownloadIndicator { "\u2715 endless.bin \u00b7 Download failed: not enough free disk space: 256 MB must stay free",
                "\u2715", std::nullopt, End::Failed } },
        { { "a.zip", End::Failed, "http status 404" },
            BrowserDownloadIndicator { "\u2715 a.zip \u00b7 Download failed: http status 404", "\u2715", std::nullopt, End::Failed } },
        // A failure the core gave no reason for still says it failed.
        { { "b.zip", End::Failed, "" }, BrowserDownloadIndicator { "\u2715 b.zip", "\u2715", std::nullopt, End::Failed } },
        { { "p.bin", End::Paused, "" }, std::nullopt },
        { { "c.iso", End::Canceled, "" }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ended.file_name);
        EXPECT_EQ(browser_ended_download_indicator(c.ended, "Download failed: %@"), c.shown);
    }
}

}
}
