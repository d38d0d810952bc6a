// Installing a package: extract_tar_zst of a 50 MB .tar.zst holding 2,000 files into a fresh
// folder, against `tar --zstd -xf` of the same archive in the same run. The checksum and the
// verification of the archive are timed apart. Prints the best of a few rounds and the ratio
// of our throughput to tar's (goal: at least 0.8). `install_bench [files]` installs a package of
// that many files (2,000 by default) instead, to see how the cost grows with the package.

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
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_BYTES = 25 * 1024; // 2,000 x 25 KiB, barely compressible: ~50 MB
constexpr int ROUNDS = 3;

double seconds_of(auto&& work)
{
    auto const start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

int main(int argc, char** argv)
{
    int const FILES = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    auto const root = fs::temp_directory_path() / ("velmora-install-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto const tree = root / "tree";
    std::mt19937_64 random(42);
    for (int i = 0; i < FILES; ++i) {
        auto const dir = tree / ("d" + std::to_string(i % 40));
        fs::create_directories(dir);
        std::string bytes(FILE_BYTES, '\0');
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            auto const value = random();
            std::memcpy(bytes.data() + at, &value, 8);
        }
        std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
    }
    std::ofstream(tree / "nyapp.json") << R"({"appId":"bench","version":"1.0.0","pages":[]})";
    auto const archive = root / "pkg.tar.zst";
    auto const create = "tar --zstd -cf '" + archive.string() + "' -C '" + tree.string() + "' .";
    if (std::system(create.c_str()) != 0) {
        std::fprintf(stderr, "tar --zstd could not create the archive\n");
        return 1;
    }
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
    std::string digest;
    double const checksum = seconds_of([&] { digest = velmora::nyapp::sha256_hex(archive).value(); });
    double const verify = seconds_of([&] {
        if (!velmora::nyapp::verify_sha256(archive, digest))
            std::abort();
    });

    std::printf("archive: %.1f MB, %d files\n", archive_mb, FILES + 1);
    std::printf("extract_tar_zst: %.3f s (%.1f MB/s)\n", ours, archive_mb / ours);
    std::printf("tar --zstd -xf:  %.3f s (%.1f MB/s)\n", theirs, archive_mb / theirs);
    std::printf("ratio (ours/tar throughput): %.2fx\n", theirs / ours);
    std::printf("sha256_hex: %.3f s, verify_sha256: %.3f s\n", checksum, verify);
    fs::remove_all(root);
    return 0;
}
