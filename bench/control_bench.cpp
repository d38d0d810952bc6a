// Requests per second and median latency of "echo" over the control socket, against the floor
// for that work: a raw Unix-domain socket server in the same process that reads each line and
// writes it straight back. Both serve one client that sends one request line and waits for its
// answer before the next, over one connection; the rounds interleave and the figures are the
// medians over the rounds. Reported: each side's throughput and median latency, and the
// control socket's throughput as a ratio of the raw echo's (1 is as fast as the floor).
//
// Usage: control_bench [rounds [requests per round]]

#include "bench_measure.h"

#include <velmora/control_runtime/local_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int connect_to(std::string const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line into `pending`'s front; false when the peer closed.
bool read_line(int fd, std::string& pending, std::string& line)
{
    char buffer[8192];
    while (true) {
        if (auto end = pending.find('\n'); end != std::string::npos) {
            line.assign(pending, 0, end);
            pending.erase(0, end + 1);
            return true;
        }
        auto const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// The floor: one thread per connection echoing each line as it came.
struct RawEcho {
    std::string path;
    int listener = -1;
    std::thread accept;

    explicit RawEcho(std::string socket_path)
        : path(std::move(socket_path))
    {
        ::unlink(path.c_str());
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
            std::perror("raw echo");
            std::exit(1);
        }
        accept = std::thread([this] {
            while (true) {
                int const fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                std::thread([fd] {
                    std::string pending, line;
                    while (read_line(fd, pending, line) && send_all(fd, line + "\n")) { }
                    ::close(fd);
                }).detach();
            }
        });
    }
    ~RawEcho()
    {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        accept.join();
        ::unlink(path.c_str());
    }
};

struct Figures {
    double per_second;
    double p50_us;
};

Figures measure(std::string const& path, int requests)
{
    int const fd = connect_to(path);
    std::string const request = R"({"type":"request","id":"b","method":"echo","params":{"n":1,"text":"ping"}})" "\n";
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    std::string pending, line;
    auto const start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        auto const sent = Clock::now();
        if (!send_all(fd, request) || !read_line(fd, pending, line)) {
            std::fprintf(stderr, "connection lost\n");
            std::exit(1);
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    auto const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    return { requests / seconds, latencies[latencies.size() / 2] };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    int const requests = argc > 2 ? std::atoi(argv[2]) : 5000;

    auto const root = fs::temp_directory_path() / ("control-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "state");
    namespace local_control = velmora::control_runtime::local_control;
    if (!local_control::install(root / "state") || !local_control::switch_server(true)) {
        std::fprintf(stderr, "control socket did not start\n");
        return 1;
    }
    auto const control = local_control::endpoint_name(local_control::control_dir());
    RawEcho raw((root / "raw.sock").string());

    std::vector<double> control_rate, control_p50, raw_rate, raw_p50;
    for (int round = 0; round < rounds; ++round) {
        auto const r = measure(raw.path, requests);
        auto const c = measure(control, requests);
        raw_rate.push_back(r.per_second);
        raw_p50.push_back(r.p50_us);
        control_rate.push_back(c.per_second);
        control_p50.push_back(c.p50_us);
    }
    std::printf("raw unix-socket line echo: %10.0f requests/s, p50 %7.1f us\n", median(raw_rate), median(raw_p50));
    std::printf("control socket echo:       %10.0f requests/s, p50 %7.1f us\n", median(control_rate), median(control_p50));
    std::printf("throughput ratio (control / raw): %s\n",
        velmora::bench::judged(median(control_rate) / median(raw_rate), velmora::bench::at_least(0.5)).c_str());
    std::printf("p50 latency ratio (control / raw): %.2f\n", median(control_p50) / median(raw_p50));

    (void)local_control::switch_server(false);
    fs::remove_all(root);
    return 0;
}
