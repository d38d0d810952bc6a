// A package archive from the network: a tar stream (compressed here unless it already is a zstd
// frame) unpacked into a fresh folder. Whatever the stream holds, nothing may appear or change
// outside that folder, and a refused archive leaves no folder behind.

#include "fuzz_support.h"

#include <velmora/nyapp/store/archive.h>

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Built once per process and shared by all inputs; a folder left under the same process id is
// wiped first. The exit handler works the path out again because std::atexit takes a plain
// function pointer, so its lambda cannot capture.
fs::path const& sandbox()
{
    static fs::path const root = [] {
        auto path = fs::temp_directory_path() / ("velmora-fuzz-archive-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "outer");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("velmora-fuzz-archive-" + std::to_string(::getpid())), ignored);
        });
        return path;
    }();
    return root;
}

// Sorted because directory iteration has no fixed order, and callers compare the lists with ==. A
// folder that cannot be opened gives an empty list, not an exception.
std::vector<std::string> listing(fs::path const& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Restores owner access so that remove_all can empty the tree. The top folder comes first, since
// it must be readable before the walk can start. Symlinks are skipped because fs::permissions
// follows them and would change a target that may lie outside.
void make_writable(fs::path const& dir)
{
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<char const*>(data), size);
    // Input with the zstd magic goes in as it is, so damaged frames reach the extractor too;
    // anything else is compressed, so its raw bytes arrive as the tar stream.
    bool const framed = size >= 4 && data[0] == 0x28 && data[1] == 0xB5 && data[2] == 0x2F && data[3] == 0xFD;
    if (!framed) {
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        auto const length = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
        if (ZSTD_isError(length))
            return 0;
        out.resize(length);
        bytes = std::move(out);
    }
    auto const& root = sandbox();
    auto const outer = root / "outer";
    auto const archive = outer / "pkg.tar.zst";
    auto const target = outer / "inner" / "target";
    {
        // The temporary stream closes at the end of this statement, so the archive is fully on
        // disk before it is extracted.
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Taken after the archive is written, so pkg.tar.zst is in both the before and after lists.
    auto const root_before = listing(root);
    auto const outer_before = listing(outer);

    auto const result = nyapp::extract_tar_zst(archive, target);

    FUZZ_CHECK(listing(root) == root_before, "something was written beside the sandbox's folders");
    auto outer_after = listing(outer);
    std::erase(outer_after, "inner");
    std::vector<std::string> expected_outer = outer_before;
    std::erase(expected_outer, "inner");
    FUZZ_CHECK(outer_after == expected_outer, "something was written beside the target");
    auto const inner = listing(outer / "inner");
    FUZZ_CHECK(inner.empty() || inner == std::vector<std::string> { "target" },
        "something was written beside the target in its parent");
    // symlink_status does not follow links: a dangling link left at the target counts as left
    // behind, and a link to a folder does not pass as one.
    if (!result)
        FUZZ_CHECK(!fs::exists(fs::symlink_status(target)), "a refused archive left its folder behind");
    else
        FUZZ_CHECK(fs::is_directory(fs::symlink_status(target)), "an extracted archive has no folder");
    // Each input must start without "inner", or leftovers would spoil the next run's checks.
    make_writable(outer / "inner");
    std::error_code ignored;
    fs::remove_all(outer / "inner", ignored);
    return 0;
}
