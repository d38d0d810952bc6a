#include <velmora/control_runtime/local_control.h>

#include <velmora/base/accept_retry.h>
#include <velmora/base/strings.h>
#include <velmora/base/thread.h>
#include <velmora/base/try.h>
#include <velmora/control_protocol/message.h>
#include <velmora/control_protocol/paths.h>
#include <velmora/control_runtime/activity.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/log/plain.h>
#include <velmora/platform/control_session.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora::control_runtime::local_control {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "velmora_control_runtime::local_control";

IoError errno_error(std::string const& what)
{
    auto const code = std::error_code(errno, std::system_category());
    return { code, fmt::format("{}: {}", what, code.message()) };
}

IoError io_error(std::error_code code, std::string message) { return { code, std::move(message) }; }

// The accept thread's listening socket; closing it removes the socket file.
struct Listener {
    std::string path;
    int fd = -1;
    ~Listener()
    {
        if (fd >= 0) {
            ::unlink(path.c_str());
            ::close(fd);
        }
    }
};

struct Running {
    std::string endpoint;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<Listener> listener;
    std::unique_ptr<base::Thread> accept;
};

struct Server {
    std::mutex control_dir_lock;
    std::optional<fs::path> control_dir;
    std::mutex running_lock;
    std::optional<Running> running;
    std::atomic<std::uint64_t> epoch { 0 };
    std::atomic<std::uint64_t> next_temporary { 0 };
    std::once_flag indicator;
};

Server& server()
{
    static auto* instance = new Server;
    return *instance;
}

std::optional<fs::path> installed_dir()
{
    auto& s = server();
    std::lock_guard guard(s.control_dir_lock);
    return s.control_dir;
}

bool is_live(std::optional<Running> const& running)
{
    return running && running->running->load() && running->accept && !running->finished->load();
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void answer(int fd, ControlResponse const& response, bool& open)
{
    std::string line;
    line.reserve(128);
    line = control_protocol::write_message(response);
    line.push_back('\n');
    open = send_all(fd, line);
}

ControlResponse oversized()
{
    return ControlResponse::error_response({}, "bad_request", fmt::format("request line longer than {} bytes", MAX_LINE_BYTES));
}

// Each JSON value of a line becomes a node of its own when the line is read, many times the
// bytes it took on the line; counting the values (roughly: every array, object and separator
// outside strings) before reading bounds that growth.
bool too_many_values(std::string_view line)
{
    std::size_t values = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if ((c == ',' || c == '[' || c == '{') && ++values > MAX_LINE_VALUES) {
            return true;
        }
    }
    return false;
}

ControlResponse overfull()
{
    return ControlResponse::error_response({}, "bad_request", fmt::format("request line holds more than {} values", MAX_LINE_VALUES));
}

void serve_connection(int fd, std::uint64_t epoch)
{
    auto& s = server();
    std::string pending;
    char buffer[8192];
    bool open = true;
    bool skipping = false; // inside a line that outgrew MAX_LINE_BYTES
    bool at_end = false;
    while (open) {
        auto const newline = pending.find('\n');
        std::string line;
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line.ends_with('\r'))
                line.pop_back();
        } else if (at_end) {
            if (pending.empty() || skipping)
                break;
            line = std::move(pending);
            pending.clear();
        } else {
            if (pending.size() > MAX_LINE_BYTES) {
                // A line this long is not a request any client means to send; answer it once
                // and throw the rest of it away rather than hold it all in memory.
                if (!skipping) {
                    if (s.epoch.load() != epoch)
                        break;
                    answer(fd, oversized(), open);
                }
                skipping = true;
                pending.clear();
            }
            auto const got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                VELMORA_LOG_DEBUG(TARGET, "control connection closed: {}", std::strerror(errno));
                break;
            }
            if (got == 0)
                at_end = true;
            else
                pending.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (skipping) {
            skipping = false;
            continue;
        }
        if (line.size() > MAX_LINE_BYTES) {
            if (s.epoch.load() != epoch)
                break;
            answer(fd, oversized(), open);
            continue;
        }
        if (!base::is_valid_utf8(line)) {
            VELMORA_LOG_DEBUG(TARGET, "control connection closed: {}", "stream did not contain valid UTF-8");
            break;
        }
        if (base::trim(line).empty())
            continue;
        if (s.epoch.load() != epoch)
            break;
        if (too_many_values(line)) {
            answer(fd, overfull(), open);
            continue;
        }
        answer(fd, dispatch_line(line), open);
    }
    ::close(fd);
}

void accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<std::atomic<bool>> running,
    std::shared_ptr<std::atomic<bool>> finished, std::uint64_t epoch)
{
    struct MarkStopped {
        std::shared_ptr<std::atomic<bool>> running;
        std::shared_ptr<std::atomic<bool>> finished;
        ~MarkStopped()
        {
            running->store(false);
            finished->store(true);
        }
    } mark { running, finished };

    base::AcceptRetry retry;
    while (running->load()) {
        int const fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int const error = errno;
            if (!running->load())
                break;
            auto const failure = retry.failed(error);
            if (failure.then == base::AcceptFailure::Then::Retry)
                continue;
            if (failure.report && failure.shortage)
                VELMORA_LOG_WARN(TARGET, "control socket accept failed: {}; waiting for connections to close", std::strerror(error));
            else if (failure.report)
                VELMORA_LOG_WARN(TARGET, "control socket accept failed: {}", std::strerror(error));
            if (failure.then == base::AcceptFailure::Then::GiveUp) {
                VELMORA_LOG_ERROR(TARGET, "control socket giving up after repeated accept failures.");
                break;
            }
            std::this_thread::sleep_for(failure.pause);
            continue;
        }
        retry.accepted();
        if (!running->load()) {
            ::close(fd);
            break;
        }
        auto connection = base::Thread::spawn({ .name = "velmora-control-conn" }, [fd, epoch] { serve_connection(fd, epoch); });
        if (connection)
            connection->detach();
        else
            ::close(fd);
    }
    // The listener goes with the last reference, removing the socket file.
    listener.reset();
}

void wake(std::string const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::close(fd);
}

void stop_accepting(Running& running)
{
    auto& s = server();
    running.running->store(false);
    s.epoch.fetch_add(1);
    if (!running.accept)
        return;
    for (int attempt = 0; attempt < 100 && !running.finished->load(); ++attempt) {
        wake(running.endpoint);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!running.finished->load()) {
        VELMORA_LOG_WARN(TARGET, "control accept thread took longer than two seconds to stop");
        // The socket file is gone, so no wake-up connection reaches the accept: shutting the
        // listening socket down ends it.
        if (running.listener)
            ::shutdown(running.listener->fd, SHUT_RDWR);
    }
    running.accept->join();
    running.accept.reset();
}

IoError not_private(fs::path const& dir)
{
    return io_error(std::make_error_code(std::errc::permission_denied),
        fmt::format("control directory {} is not private to this user", dir.string()));
}

// Creates the directory and makes it ours alone. The directory itself is opened without
// following a link and changed through that handle: a symbolic link in its place, or a
// directory another user owns, is refused before anything about it or its target changes.
std::expected<void, IoError> make_private_directory(fs::path const& dir)
{
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(io_error(error, fmt::format("failed to create {}: {}", dir.string(), error.message())));
    int const fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::unexpected(not_private(dir));
        return std::unexpected(errno_error(fmt::format("failed to inspect {}", dir.string())));
    }
    struct stat info {};
    std::optional<IoError> failure;
    if (::fstat(fd, &info) != 0)
        failure = errno_error(fmt::format("failed to inspect {}", dir.string()));
    else if (info.st_uid != ::geteuid())
        failure = not_private(dir);
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        failure = errno_error(fmt::format("failed to protect {}", dir.string()));
    ::close(fd);
    if (failure)
        return std::unexpected(std::move(*failure));
    return {};
}

std::expected<void, IoError> switch_on_locked(fs::path const& dir, std::optional<Running>& slot)
{
    auto& s = server();
    if (is_live(slot))
        return {};
    if (slot) {
        stop_accepting(*slot);
        slot.reset();
    }
    auto const epoch = s.epoch.load();
    auto const path = endpoint_name(dir);
    if (auto parent = fs::path(path).parent_path(); !parent.empty())
        VELMORA_TRY_VOID(make_private_directory(parent));
    // The directory must be ours alone: a directory that another user owns, or a symbolic
    // link in its place, would hand the socket to someone else.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(errno_error(fmt::format("failed to inspect {}", dir.string())));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(not_private(dir));
    ::unlink(path.c_str());

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(io_error(std::make_error_code(std::errc::filename_too_long),
            fmt::format("control socket path is too long: {}", path)));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    auto listener = std::make_shared<Listener>();
    listener->path = path;
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno_error("failed to create the control socket"));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto error = errno_error(fmt::format("failed to bind {}", path));
        ::close(fd);
        return std::unexpected(error);
    }
    listener->fd = fd;
    if (::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(errno_error(fmt::format("failed to listen on {}", path)));
    if (::chmod(path.c_str(), 0600) != 0)
        return std::unexpected(errno_error(fmt::format("failed to protect {}", path)));
    VELMORA_LOG_INFO(TARGET, "control socket listening on {}", path);

    Running running;
    running.endpoint = path;
    running.running = std::make_shared<std::atomic<bool>>(true);
    running.finished = std::make_shared<std::atomic<bool>>(false);
    running.listener = listener;
    running.accept = base::Thread::spawn({ .name = "velmora-control" },
        [listener, flag = running.running, finished = running.finished, epoch]() mutable {
            accept_loop(std::move(listener), std::move(flag), std::move(finished), epoch);
        });
    if (!running.accept)
        return std::unexpected(io_error(std::make_error_code(std::errc::resource_unavailable_try_again),
            "failed to start the control accept thread"));
    // The accept thread holds the listener now; ours would keep the socket file alive.
    listener.reset();
    if (auto published = publish_endpoint(dir, path); !published) {
        stop_accepting(running);
        clear_published_endpoint(dir);
        return std::unexpected(published.error());
    }
    slot = std::move(running);
    return {};
}

void indicator_listener(activity::ControlEvent const& event)
{
    bool visible = false;
    if (std::holds_alternative<activity::SessionStarted>(event))
        visible = true;
    else if (!std::holds_alternative<activity::SessionEnded>(event))
        return;
    if (!platform::ui_callbacks_installed()) {
        VELMORA_LOG_DEBUG(TARGET, "control session indicator unavailable: {}", "no user interface is installed");
        return;
    }
    platform::ui_callbacks().set_control_session_indicator(visible);
}

void show_sessions_in_shell()
{
    std::call_once(server().indicator, [] {
        platform::set_control_session_stop_handler([] { stop_sessions(); });
        activity::subscribe(std::make_shared<std::function<void(activity::ControlEvent const&)>>(indicator_listener));
    });
}

void remove_file(fs::path const& path, std::optional<std::error_code>& first_error)
{
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory && !first_error)
        first_error = error;
}

}

std::string IoError::text() const { return message; }

std::string endpoint_name(fs::path const& dir) { return control_protocol::endpoint(dir); }

fs::path control_dir() { return installed_dir().value_or(fs::path()); }

std::uint64_t next_temporary_endpoint_number() { return server().next_temporary.load(); }

std::expected<void, IoError> publish_endpoint(fs::path const& dir, std::string const& endpoint)
{
    if (auto made = make_private_directory(dir); !made)
        return made;
    auto const target = control_protocol::endpoint_file(dir);
    for (int attempt = 0; attempt < 32; ++attempt) {
        auto const n = server().next_temporary.fetch_add(1);
        auto temporary = target;
        temporary.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), n));
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(errno_error(fmt::format("failed to create {}", temporary.string())));
        }
        bool ok = true;
        std::string_view rest = endpoint;
        while (ok && !rest.empty()) {
            auto const written = ::write(fd, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            if (ok)
                rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ok = ok && ::fsync(fd) == 0;
        auto failure = ok ? IoError {} : errno_error(fmt::format("failed to write {}", temporary.string()));
        ::close(fd);
        if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
            ok = false;
            failure = errno_error(fmt::format("failed to rename {}", temporary.string()));
        }
        if (!ok) {
            ::unlink(temporary.c_str());
            return std::unexpected(failure);
        }
        return {};
    }
    return std::unexpected(io_error(std::make_error_code(std::errc::file_exists),
        fmt::format("cannot reserve a temporary endpoint file for {}", target.string())));
}

void clear_published_endpoint(fs::path const& dir)
{
    std::error_code ignored;
    fs::remove(control_protocol::endpoint_file(dir), ignored);
}

namespace legacy {

bool is_launcher_name(std::string_view name)
{
    std::string normal;
    bool gap = false;
    for (char c : name) {
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool const digit = c >= '0' && c <= '9';
        if (letter || digit) {
            if (gap && !normal.empty())
                normal.push_back('-');
            gap = false;
            normal.push_back(letter ? static_cast<char>(c | 0x20) : c);
        } else {
            gap = true;
        }
    }
    if (normal.empty())
        normal = "app";
    return normal == name;
}

void clean_up(fs::path const& state_dir)
{
    std::optional<std::error_code> first_error;
    std::ifstream in(state_dir / ".velmora-launcher-name", std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        auto const text = content.str();
        auto const name = base::trim(text);
        if (!name.empty() && is_launcher_name(name))
            remove_file(state_dir / "bin" / std::string(name), first_error);
    }
    remove_file(state_dir / ".velmora-launcher-name", first_error);
    remove_file(state_dir / "control.sock", first_error);
    std::error_code error;
    fs::remove(state_dir / "bin", error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::directory_not_empty && !first_error)
        first_error = error;
    if (first_error)
        VELMORA_LOG_WARN(TARGET, "legacy product launcher cleanup failed: {}", first_error->message());
}

}

std::expected<void, IoError> install(fs::path const& state_dir)
{
    auto const base = state_dir.parent_path();
    if (base.empty() || base == state_dir)
        return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument), "app state directory has no parent"));
    {
        auto& s = server();
        std::lock_guard guard(s.control_dir_lock);
        if (!s.control_dir)
            s.control_dir = control_protocol::directory(base);
    }
    // Earlier launchers left their files in the state folder or in the data folder above it;
    // neither set is in use any more.
    legacy::clean_up(state_dir);
    legacy::clean_up(base);
    show_sessions_in_shell();
    if (auto off = switch_server(false); !off)
        return off;
    activity::end(activity::SessionEndReason::Reset);
    return {};
}

std::expected<void, IoError> switch_server(bool on)
{
    auto const dir = installed_dir();
    if (!dir)
        return std::unexpected(io_error(std::make_error_code(std::errc::not_connected), "control socket is not installed"));
    auto& s = server();
    std::lock_guard guard(s.running_lock);
    if (on)
        return switch_on_locked(*dir, s.running);
    if (s.running) {
        stop_accepting(*s.running);
        s.running.reset();
    }
    clear_published_endpoint(*dir);
    ::unlink(endpoint_name(*dir).c_str());
    VELMORA_LOG_INFO(TARGET, "control socket switched off");
    return {};
}

bool listener_is_live()
{
    auto& s = server();
    std::lock_guard guard(s.running_lock);
    return is_live(s.running);
}

void stop_sessions()
{
    if (!listener_is_live()) {
        activity::end(activity::SessionEndReason::Stopped);
        return;
    }
    auto restarted = switch_server(false);
    if (restarted)
        restarted = switch_server(true);
    if (restarted)
        activity::end(activity::SessionEndReason::Stopped);
    else
        VELMORA_LOG_WARN(TARGET, "stopping the agent session failed: {}", restarted.error().text());
}

}
