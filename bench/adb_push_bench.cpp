// Pushing a 100 MB file to the fake debug daemon over loopback: our client's sync push against
// Debian's adb push of the same file to the same daemon, in interleaved rounds of the same run.
// Reported: the median time of each and our throughput as a ratio of adb's (1 is as fast), once
// with the daemon announcing 256 KiB payloads (adb then writes 256 KiB packets, while our client
// keeps to 64 KiB ones with one in flight per stream) and once announcing 64 KiB, where both
// move the same packet sizes.
//
// adb runs with a server of its own (its own port, home and temporary folder) that is ended
// afterwards. Without adb installed the benchmark says so and stops.
//
// Usage: adb_push_bench [rounds]

#include "bench_measure.h"

#include <fake_adbd.h>

#include <pelidu/client.h>
#include <pelidu/crypto.h>
#include <pelidu/device.h>
#include <pelidu/sync.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora::bench;
using namespace std::chrono_literals;

class FileReader final : public pelidu::net::ByteReader {
public:
    explicit FileReader(fs::path const& p)
        : m_fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~FileReader() override { ::close(m_fd); }
    std::expected<std::size_t, pelidu::error::Error> read_some(std::span<std::uint8_t> buffer) override
    {
        auto n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(pelidu::error::Error::from_errno(errno));
        return std::size_t(n);
    }

private:
    int m_fd;
};

std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    auto adb = testing_peers::find_program("adb");
    if (!adb) {
        std::puts("adb_push_bench: Debian's adb is not installed; nothing to compare with");
        return 0;
    }
    std::string pattern = (fs::temp_directory_path() / "adb-push-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    auto file = dir / "payload.bin";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 100; ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    auto size = fs::file_size(file);

    auto key = pelidu::crypto::KeyPair::load_or_create(dir / "adbkey");
    if (!key) {
        std::printf("adb_push_bench: %s\n", key.error().display().c_str());
        return 1;
    }
    auto port = std::to_string(free_port());
    std::map<std::string, std::string> env { { "HOME", dir.string() }, { "ANDROID_SDK_HOME", dir.string() }, { "TMPDIR", dir.string() },
        { "ADB_MDNS", "0" }, { "ADB_LIBUSB", "0" } };
    auto run_adb = [&](std::vector<std::string> args) {
        std::vector<std::string> argv { *adb, "-P", port };
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_peers::run_program(argv, env, 120s);
    };
    int status = 0;
    for (std::uint32_t max_payload : { 256u * 1024, 64u * 1024 }) {
        testing_peers::FakeAdbd::Options options;
        options.max_payload = max_payload;
        testing_peers::FakeAdbd adbd(options);
        pelidu::client::Client client(*key);
        auto device = client.device(adbd.addr());
        auto serial = "127.0.0.1:" + std::to_string(adbd.port());
        run_adb({ "connect", serial });
        run_adb({ "-s", serial, "wait-for-device" });
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds && status == 0; ++r) {
            auto start = Clock::now();
            auto channel = device.sync();
            if (!channel) {
                std::printf("adb_push_bench: %s\n", channel.error().display().c_str());
                status = 1;
                break;
            }
            FileReader reader(file);
            auto pushed = channel->push(reader, "/data/local/tmp/ours.bin", pelidu::sync::MODE_PACKAGE);
            std::move(*channel).quit();
            ours.push_back(ms_since(start));
            if (!pushed) {
                std::printf("adb_push_bench: %s\n", pushed.error().display().c_str());
                status = 1;
                break;
            }
            start = Clock::now();
            auto result = run_adb({ "-s", serial, "push", file.string(), "/data/local/tmp/theirs.bin" });
            theirs.push_back(ms_since(start));
            if (result.status != 0) {
                std::printf("adb_push_bench: adb push failed: %s\n", result.output.c_str());
                status = 1;
                break;
            }
            adbd.put_file("/data/local/tmp/ours.bin", {});
            adbd.put_file("/data/local/tmp/theirs.bin", {});
        }
        run_adb({ "disconnect", serial });
        if (status != 0)
            break;
        double o = median(ours), t = median(theirs);
        std::printf("adb_push_bench: device payload %u KiB, %llu bytes, ours %.1f ms, adb push %.1f ms\n", max_payload / 1024,
            static_cast<unsigned long long>(size), o, t);
        std::printf("adb_push_bench: device payload %u KiB, throughput ours/adb = %.2f (1 is as fast as adb push)\n", max_payload / 1024, t / o);
    }
    run_adb({ "kill-server" });
    fs::remove_all(dir);
    return status;
}
