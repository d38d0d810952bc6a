// Adding one bookmark to a store that already holds 100, 1,000 and 10,000, each add a change of
// its own as a click on the star makes it; and merging an imported file of 5,000 and 50,000
// links into a store of as many. The add at 100 is the floor the others are measured against
// in the same run (goal: an add at 10,000 within 2x of one at 100); the merge prints its time
// per link at both sizes (a linear merge keeps it flat). The time the writer then takes to put
// the store in its file is printed too: it is once per batch of changes, off the caller.
//
// Usage: bookmark_bench [adds per size] (default 300)

#include "bench_measure.h"

#include <velmora/browser_shell/bookmarks.h>
#include <velmora/browser_shell/bookmarks_html.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace bookmarks = velmora::browser_shell::bookmarks;
namespace bookmarks_html = velmora::browser_shell::bookmarks_html;
using velmora::bench::Clock;

std::filesystem::path fresh_dir(std::string const& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("velmora-{}-XXXXXX", name)).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

std::string url_of(std::string_view site, int i)
{
    return fmt::format("https://{}{}.example.test/articles/{}?ref=feed", site, i % 97, i);
}

std::vector<bookmarks_html::ImportedBookmark> links(std::string_view site, int count)
{
    std::vector<bookmarks_html::ImportedBookmark> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.push_back({ 1000u * i, url_of(site, i), fmt::format("Article {}", i), fmt::format("Folder {}", i % 20) });
    return out;
}

// A store filled with `size` bookmarks in one batch, written out.
std::filesystem::path filled(int size)
{
    auto dir = fresh_dir(fmt::format("bookmarks-{}", size));
    auto imported = links("filled", size);
    if (!bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot& s) {
            return std::expected<bookmarks_html::ImportCounts, velmora::nyapp::NyAppError>(bookmarks_html::merge_imported(s, imported));
        }) || !bookmarks::flush())
        std::abort();
    return dir;
}

// The median of `adds` single adds into the store, in microseconds.
double add_us(std::filesystem::path const& dir, int adds, int round)
{
    std::vector<double> times;
    for (int i = 0; i < adds; ++i) {
        auto url = url_of(fmt::format("added{}-", round), i);
        auto start = Clock::now();
        auto added = bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot& s) { return bookmarks::add_entry(s, url, {}, {}); });
        times.push_back(velmora::bench::ms_since(start) * 1000);
        if (!added || !added->created)
            std::abort();
    }
    return velmora::bench::median(times);
}

}

int main(int argc, char** argv)
{
    int const adds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::vector<int> const sizes { 100, 1000, 10000 };
    std::vector<std::filesystem::path> dirs;
    for (int size : sizes)
        dirs.push_back(filled(size));
    // Rounds interleave the sizes, so that each meets the same machine conditions.
    std::vector<std::vector<double>> rounds(sizes.size());
    for (int round = 0; round < 5; ++round)
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            rounds[k].push_back(add_us(dirs[k], adds, round));
            auto start = Clock::now();
            if (!bookmarks::flush())
                std::abort();
            if (round == 4)
                std::printf("write of the store at %d bookmarks: %.2f ms\n", sizes[k], velmora::bench::ms_since(start));
        }
    double const floor = velmora::bench::median(rounds[0]);
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        double const at = velmora::bench::median(rounds[k]);
        std::printf("add at %d bookmarks: %.1f us (%.2fx the add at 100)\n", sizes[k], at, at / floor);
    }

    std::vector<double> per_link;
    for (int size : { 5000, 50000 }) {
        auto dir = filled(size);
        auto imported = links("imported", size);
        auto start = Clock::now();
        auto merged = bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot& s) {
            return std::expected<bookmarks_html::ImportCounts, velmora::nyapp::NyAppError>(bookmarks_html::merge_imported(s, imported));
        });
        double const ms = velmora::bench::ms_since(start);
        if (!merged || merged->imported != std::uint64_t(size) || !bookmarks::flush())
            std::abort();
        per_link.push_back(ms * 1000 / size);
        std::printf("import of %d links into %d bookmarks: %.1f ms (%.2f us a link)\n", size, size, ms, per_link.back());
        std::filesystem::remove_all(dir);
    }
    std::printf("import per link at 50,000 against 5,000: %.2fx\n", per_link[1] / per_link[0]);
    for (auto const& dir : dirs)
        std::filesystem::remove_all(dir);
    return 0;
}
