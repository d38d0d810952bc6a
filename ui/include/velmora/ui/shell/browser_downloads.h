#pragma once

// What the browser window's download indicator says of the downloads that run: the newest
// one's name and how far it came, so that a download a page started is never out of sight; and,
// once the last one ended, how it ended, until the person has seen it on the downloads page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::shell {

struct BrowserRunningDownload {
    std::string file_name;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
};

// How a download's run ended, the last download that did.
enum class BrowserDownloadEnd { Completed, Failed, Paused, Canceled };
struct BrowserEndedDownload {
    std::string file_name;
    BrowserDownloadEnd end = BrowserDownloadEnd::Completed;
    // Why a failed one failed, as the core words it ("not enough free disk space: 256 MB must
    // stay free").
    std::string reason;
};

struct BrowserDownloadIndicator {
    // "report.pdf · 1.2 MB / 4.0 MB · 30%", or without a length "endless.bin · 12.5 MB"; "+2"
    // after it when two more run.
    std::string text;
    // The same for a narrow bar, which has room for little more than an icon: the percent
    // once the length is known, else the bytes so far ("30%", "12.5 MB"), "+2" after it when
    // two more run; `text` stays a hover away.
    std::string brief;
    // How much of the newest download is there, 0 to 1, when its length is known.
    std::optional<double> fraction;
    // Set when the indicator tells how the last download ended rather than what runs.
    std::optional<BrowserDownloadEnd> ended;
    bool operator==(BrowserDownloadIndicator const&) const = default;
};

// Of the downloads in the order they began; none while none runs.
std::optional<BrowserDownloadIndicator> browser_download_indicator(std::vector<BrowserRunningDownload> const& running);

// What the indicator says once the last download ended: for a whole file "✓ report.pdf", for a
// failure "✕ endless.bin · " and `failed_pattern` (the translated "Download failed: %@") with the
// reason, in a narrow bar only the mark ("✓", "✕"), the rest a hover away. A download the person
// paused or canceled, on the downloads page that shows it, says nothing more.
std::optional<BrowserDownloadIndicator> browser_ended_download_indicator(BrowserEndedDownload const& ended,
    std::string_view failed_pattern);

// A byte count as the downloads page writes it: "512 B", "1.5 KB", "12.5 MB", "2.0 GB".
std::string browser_download_size(std::uint64_t bytes);

}
