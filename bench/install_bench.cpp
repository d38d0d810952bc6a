// Installing a package: extract_tar_zst of a .tar.zst of barely compressible 25 KiB files into
// a fresh folder, against `tar --zstd -xf` of the same archive in the same run, at 20, 200 and
// 2,000 files (about 0.5, 5 and 51 MB). At 20 files tar's time is mostly the start of its
// process and of the zstd one it runs, so that line says little of the extraction itself; the
// headline is the 2,000-file one (goal: 1.2x faster than tar, tar's time at least 1.2x ours). The checksum and the
// verification of the largest archive are timed apart. Every size prints the best of a few
// rounds. `install_bench [files]` measures a package of that many files alone.

#include "bench_measure.h"

#include <velmora/nyapp/store/archive.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_BYTES = 25 * 1024;
constexpr int ROUNDS = 3;
constexpr int HEADLINE_FILES = 2000;
// The speed-up over tar: tar's time over ours.
constexpr auto GOAL = velmora::bench::at_least(1.2);

double seconds_of(auto&& work)
{
    auto const start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A package of `files` files in `root`; answers its archive.
fs::path make_package(fs::path const& root, int files)
{
    auto const tree = root / "tree";
    std::mt19937_64 random(42);
    for (int i = 0; i < files; ++i) {
        // Appended, not joined with `+`: GCC 12 warns falsely of an overlapping copy there.
        auto const dir = tree / std::string("d").append(std::to_string(i % 40));
        fs::create_directories(dir);
        std::string bytes(FILE_BYTES, '\0');
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            auto const value = random();
            std::memcpy(bytes.data() + at, &value, 8);
        }
        std::ofstream(dir / std::string("f").append(std::to_string(i)).append(".bin"), std::ios::binary) << bytes;
    }
    std::ofstream(tree / "nyapp.json") << R"({"appId":"bench","version":"1.0.0","pages":[]})";
    auto const archive = root / "pkg.tar.zst";
    auto const create = "tar --zstd -cf '" + archive.string() + "' -C '" + tree.string() + "' .";
    if (std::system(create.c_str()) != 0) {
        std::fprintf(stderr, "tar --zstd could not create the archive\n");
        std::exit(1);
    }
    fs::remove_all(tree);
    return archive;
}

void measure(fs::path const& base, int files)
{
    auto const root = base / std::to_string(files);
    auto const archive = make_package(root, files);
    auto const archive_mb = static_cast<double>(fs::file_size(archive)) / 1e6;
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        auto const our_dest = root / ("ours-" + std::to_string(round));
        ours = std::min(ours, seconds_of([&] {
            if (!velmora::nyapp::extract_tar_zst(archive, our_dest))
                std::abort();
        }));
        auto const tar_dest = root / ("tar-" + std::to_string(round));
        theirs = std::min(theirs, seconds_of([&] {
            fs::create_directories(tar_dest);
            auto const command = "tar --zstd -xf '" + archive.string() + "' -C '" + tar_dest.string() + "'";
            if (std::system(command.c_str()) != 0)
                std::abort();
        }));
        fs::remove_all(our_dest);
        fs::remove_all(tar_dest);
    }
    auto const speed_up = theirs / ours;
    std::printf("install %d files (%.1f MB): extract_tar_zst %.4f s, tar --zstd -xf %.4f s, time ratio %.2fx, speed-up over tar ",
        files + 1, archive_mb, ours, theirs, ours / theirs);
    if (files == HEADLINE_FILES)
        std::printf("%s, the headline\n", velmora::bench::judged(speed_up, GOAL).c_str());
    else if (files < 100)
        std::printf("%.2fx (tar's time here is mostly its process start)\n", speed_up);
    else
        std::printf("%.2fx\n", speed_up);

    if (files == HEADLINE_FILES) {
        std::string digest;
        double const checksum = seconds_of([&] { digest = velmora::nyapp::sha256_hex(archive).value(); });
        double const verify = seconds_of([&] {
            if (!velmora::nyapp::verify_sha256(archive, digest))
                std::abort();
        });
        std::printf("sha256_hex: %.3f s, verify_sha256: %.3f s\n", checksum, verify);
    }
    fs::remove_all(root);
}

}

int main(int argc, char** argv)
{
    std::vector<int> sizes { HEADLINE_FILES / 100, HEADLINE_FILES / 10, HEADLINE_FILES };
    if (argc > 1)
        sizes = { std::max(1, std::atoi(argv[1])) };
    auto const root = fs::temp_directory_path() / ("velmora-install-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (auto const files : sizes)
        measure(root, files);
    fs::remove_all(root);
    return 0;
}
