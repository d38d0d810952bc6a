/*
 * Turns download progress and endings into the long text, brief text and fraction of an indicator.
 * Running downloads are summed up by the last in the list plus a count of the others, while an
 * ended one gets a mark and its name. Sizes in the running texts go through one formatter, and an
 * empty result means there is nothing to show.
 */
#include <velmora/ui/shell/browser_downloads.h>

#include <velmora/ui/desktop/l10n.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmora::ui::shell {

// Steps are of 1024: 1536 bytes read "1.5 KB".
std::string browser_download_size(std::uint64_t bytes)
{
    constexpr std::array<char const*, 4> UNITS { "B", "KB", "MB", "GB" };
    if (bytes < 1024)
        return fmt::format("{} B", bytes);
    double value = double(bytes);
    std::size_t unit = 0;
    // GB is the last unit, so larger values just grow: 2048 GB stays "2048.0 GB".
    while (value >= 1024 && unit + 1 < UNITS.size()) {
        value /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, UNITS[unit]);
}

std::optional<BrowserDownloadIndicator> browser_download_indicator(std::vector<BrowserRunningDownload> const& running)
{
    if (running.empty())
        return std::nullopt;
    auto const& newest = running.back();
    BrowserDownloadIndicator out;
    auto const size = browser_download_size(newest.downloaded_bytes);
    out.text = newest.file_name + " \u00b7 " + size;
    out.brief = size;
    // An unknown or zero total leaves only the size and no fraction, which also avoids dividing by
    // zero.
    if (newest.total_bytes && *newest.total_bytes > 0) {
        auto const total = *newest.total_bytes;
        // Capped, so more bytes than announced never read above 100%.
        auto const done = std::min(newest.downloaded_bytes, total);
        // Whole percents, rounded down: 100% only once every byte is there.
        auto const percent = fmt::format("{}%", done * 100 / total);
        out.text += fmt::format(" / {} \u00b7 {}", browser_download_size(total), percent);
        out.brief = percent;
        // With 1536 of 4096 bytes the fraction is 0.375 and the brief text "37%"; two more
        // downloads make it "37% +2".
        out.fraction = double(done) / double(total);
    }
    if (running.size() > 1) {
        out.text += fmt::format(" \u00b7 +{}", running.size() - 1);
        out.brief += fmt::format(" +{}", running.size() - 1);
    }
    return out;
}

std::optional<BrowserDownloadIndicator> browser_ended_download_indicator(BrowserEndedDownload const& ended,
    std::string_view failed_pattern)
{
    BrowserDownloadIndicator out;
    out.ended = ended.end;
    switch (ended.end) {
    case BrowserDownloadEnd::Completed:
        out.brief = "\u2713";
        out.text = out.brief + " " + ended.file_name;
        return out;
    case BrowserDownloadEnd::Failed:
        out.brief = "\u2715";
        out.text = out.brief + " " + ended.file_name;
        if (!ended.reason.empty())
            out.text += " \u00b7 " + l10n::format(failed_pattern, ended.reason);
        return out;
    // Neither of these endings is announced.
    case BrowserDownloadEnd::Paused:
    case BrowserDownloadEnd::Canceled:
        break;
    }
    return std::nullopt;
}

}
