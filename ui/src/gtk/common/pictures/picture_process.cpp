#include "picture_process.h"

#include "picture_limits.h"

#include <velmora/log/plain.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef VELMORA_PICTURE_DECODER
#define VELMORA_PICTURE_DECODER "velmora-picture-decoder"
#endif

namespace velmora::ui::gtk {

namespace {

constexpr char const* DECODER_NAME = "velmora-picture-decoder";

// The decoder program: the one beside the executable where one is installed so, else the one
// the build made. An installed one that cannot run is the one named when it fails, not passed
// over. Looked for at each start, so that a decoder put back is found without a restart.
std::string decoder_program()
{
    std::error_code error;
    auto const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto beside = self.parent_path() / DECODER_NAME;
        if (std::filesystem::symlink_status(beside, error).type() != std::filesystem::file_type::not_found && !error)
            return beside.string();
    }
    return std::string(VELMORA_PICTURE_DECODER);
}

// Whether the last start failed and was told: a decoder that cannot start fails every heavy
// picture, and the log says so once, not at each, until one starts again.
std::atomic<bool> not_started_told { false };

void tell_not_started(std::string const& program, int error)
{
    if (!not_started_told.exchange(true))
        VELMORA_LOG_ERROR("PictureDecoder", "the picture decoder {} could not be started: {}; pictures it draws are not shown",
            program, std::strerror(error));
}

std::atomic<bool> ended { false };

// Readable once the quit began, and from then on: every decode waits on it besides its process.
// Never closed: a decode may still run while the process's statics go.
int quit_signal()
{
    static int const descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

// The process and its socket, given back whatever came of the decode: killed (a decoder that
// wrote its answer is through anyway) and reaped, so that none is left as a zombie.
struct Child {
    pid_t pid = -1;
    int socket = -1;

    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        }
        if (socket >= 0)
            ::close(socket);
    }
};

// The error of a start that failed, 0 once the decoder runs.
int spawn(Child& child, std::string const& program, std::vector<std::string> const& arguments)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Nothing of ours past the three: no socket, no file, no other decoder's pipe.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // Whatever this process ignores (a broken pipe), the decoder meets as the default.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* environment[] = { nullptr };
    pid_t pid = -1;
    int const spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    child.socket = ends[0];
    if (spawned != 0)
        return spawned;
    child.pid = pid;
    return ::fcntl(child.socket, F_SETFL, O_NONBLOCK) == 0 ? 0 : errno;
}

// Why a decoder that ended without its whole answer ended: it said the bytes hold no picture
// (its exit status), its own processor bound ended it, or it was killed from outside. Waits for
// its end until `deadline` or the quit; one that has not ended by then is killed as too slow.
ProcessRefusal why_it_ended(Child& child, std::chrono::steady_clock::time_point deadline, int quit, long long cpu_seconds)
{
    using Clock = std::chrono::steady_clock;
    // Its output closes as it ends, a moment before it can be reaped. (The C library's own
    // pidfd_open is declared without C linkage in this release.)
    if (int const ending = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)); ending >= 0) {
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd watched[2] = { { ending, POLLIN, 0 }, { quit, POLLIN, 0 } };
            int const ready = ::poll(watched, 2, int(std::min<long long>(left, 60'000)));
            // Ended, or the quit came, or the wait cannot be made.
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        }
        ::close(ending);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(child.pid, &status, WNOHANG, &usage) != child.pid)
        return ProcessRefusal::TooSlow;
    child.pid = -1;
    if (!WIFSIGNALED(status))
        return ProcessRefusal::NotAPicture;
    int const signal = WTERMSIG(status);
    if (signal == SIGXCPU)
        return ProcessRefusal::TooSlow;
    if (signal != SIGKILL && signal != SIGTERM)
        return ProcessRefusal::NotAPicture;
    // At its own processor bound the kernel kills it the same way.
    auto const spent = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1;
    return spent >= cpu_seconds ? ProcessRefusal::TooSlow : ProcessRefusal::Killed;
}

// Takes the answer's words and rows: four words, then width x height x channels bytes, never
// more than `most_pixels` pixels.
struct Answer {
    std::uint32_t head[4] {};
    std::size_t head_got = 0;
    std::vector<unsigned char> pixels;
    std::size_t pixels_got = 0;
    bool broken = false;

    std::size_t expected() const { return std::size_t(head[0]) * head[1] * head[2]; }
    bool complete() const { return head_got == sizeof head && !broken && pixels_got == expected(); }

    void take(unsigned char const* data, std::size_t size, std::int64_t most_pixels)
    {
        while (size > 0 && !broken) {
            if (head_got < sizeof head) {
                auto const part = std::min(size, sizeof head - head_got);
                std::memcpy(reinterpret_cast<unsigned char*>(head) + head_got, data, part);
                head_got += part;
                data += part;
                size -= part;
                if (head_got == sizeof head) {
                    bool const fits = head[0] > 0 && head[1] > 0 && (head[2] == 3 || head[2] == 4)
                        && std::int64_t(head[0]) * head[1] <= most_pixels;
                    if (!fits)
                        broken = true;
                    else
                        pixels.resize(expected());
                }
                continue;
            }
            if (size > pixels.size() - pixels_got) {
                broken = true;
                return;
            }
            std::memcpy(pixels.data() + pixels_got, data, size);
            pixels_got += size;
            size = 0;
        }
    }

    GObjectPtr<GdkPixbuf> picture() const
    {
        int const width = int(head[0]), height = int(head[1]), channels = int(head[2]);
        auto made = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, channels == 4, 8, width, height));
        if (!made)
            return {};
        auto* rows = gdk_pixbuf_get_pixels(made.get());
        int const stride = gdk_pixbuf_get_rowstride(made.get());
        std::size_t const row = std::size_t(width) * std::size_t(channels);
        for (int y = 0; y < height; ++y)
            std::memcpy(rows + std::size_t(y) * std::size_t(stride), pixels.data() + std::size_t(y) * row, row);
        return made;
    }
};

}

std::expected<GObjectPtr<GdkPixbuf>, ProcessRefusal> decode_in_own_process(
    std::string_view bytes, std::optional<PictureFit> const& fit, std::chrono::milliseconds budget)
{
    using Clock = std::chrono::steady_clock;
    auto const deadline = Clock::now() + budget * MOST_BUDGETS_WAITED;
    int const quit = quit_signal();
    if (ended.load() || quit < 0)
        return std::unexpected(ProcessRefusal::TooSlow);
    // Seconds of CPU past which the decoder's own bound ends it should the kill not come: the
    // budget's on every processor, since a vector picture is drawn by a thread on each.
    auto const cpu = (std::chrono::duration_cast<std::chrono::seconds>(budget).count() + 1)
        * std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> arguments { DECODER_NAME, std::to_string(::getpid()), std::to_string(cpu) };
    std::int64_t most_pixels = std::int64_t { nyapp::gtk::MAX_DECODED_SIDE } * nyapp::gtk::MAX_DECODED_SIDE;
    if (fit) {
        if (fit->width <= 0 || fit->height <= 0 || bytes.size() > fit->most_bytes)
            return std::unexpected(ProcessRefusal::NotAPicture);
        arguments.insert(arguments.end(), { "fit", std::to_string(fit->width), std::to_string(fit->height),
            std::to_string(fit->most_side), fit->photo ? "1" : "0", std::to_string(fit->most_bytes) });
        most_pixels = std::int64_t(fit->width) * fit->height;
    } else {
        arguments.insert(arguments.end(), { "whole", std::to_string(bytes.size()) });
    }
    Child child;
    auto const program = decoder_program();
    if (int const failed = spawn(child, program, arguments); failed != 0) {
        tell_not_started(program, failed);
        return std::unexpected(ProcessRefusal::NoDecoder);
    }
    not_started_told.store(false);
    // The decoder may have begun as the quit came, before it was counted among those to end.
    if (ended.load())
        return std::unexpected(ProcessRefusal::TooSlow);
    // The processor time the decoder spent, its start's included; the time since its start where
    // its clock cannot be read.
    clockid_t decoder_clock {};
    bool const clocked = ::clock_getcpuclockid(child.pid, &decoder_clock) == 0;
    auto const started = Clock::now();
    auto const spent = [&] {
        timespec now {};
        if (clocked && ::clock_gettime(decoder_clock, &now) == 0)
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    };

    std::size_t sent = 0;
    bool sending = true;
    Answer answer;
    unsigned char buffer[65536];
    for (;;) {
        if (sending && sent == bytes.size()) {
            ::shutdown(child.socket, SHUT_WR);
            sending = false;
        }
        // A decoder spends its processor time no faster than the clock runs on each of its
        // threads, so the wait ends at the budget's end at the earliest and is looked at again.
        auto const left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), budget - spent()).count();
        if (left <= 0)
            return std::unexpected(ProcessRefusal::TooSlow);
        pollfd watched[2] = { { child.socket, short(POLLIN | (sending ? POLLOUT : 0)), 0 }, { quit, POLLIN, 0 } };
        int const ready = ::poll(watched, 2, int(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR)
            return std::unexpected(ProcessRefusal::NotAPicture);
        if (ready <= 0)
            continue;
        if (watched[1].revents)
            return std::unexpected(ProcessRefusal::TooSlow);
        if (sending && (watched[0].revents & POLLOUT)) {
            auto const wrote = ::send(child.socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote > 0)
                sent += std::size_t(wrote);
            else if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                return std::unexpected(ProcessRefusal::NotAPicture);
        }
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            auto const got = ::recv(child.socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0)
                break;
            answer.take(buffer, std::size_t(got), most_pixels);
            if (answer.broken)
                return std::unexpected(ProcessRefusal::NotAPicture);
        }
    }
    if (!answer.complete())
        return std::unexpected(why_it_ended(child, deadline, quit, static_cast<long long>(cpu)));
    auto picture = answer.picture();
    if (!picture)
        return std::unexpected(ProcessRefusal::NotAPicture);
    return picture;
}

void end_decode_processes()
{
    ended.store(true);
    std::uint64_t const one = 1;
    if (int const quit = quit_signal(); quit >= 0) {
        auto const wrote = ::write(quit, &one, sizeof one);
        static_cast<void>(wrote);
    }
}

bool decode_processes_ended() { return ended.load(); }

}
