#include <velmora/platform/update_install.h>

#include "update_install_archive.h"

#include <velmora/base/text/strings.h>
#include <velmora/platform/person_launch.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>

extern char** environ;

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

constexpr auto TARGET = "velmora::platform::update";

fs::path updates_dir(fs::path const& root) { return root / "Velmora" / "app_updates"; }

void clear_directory(fs::path const& dir)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

std::string path_text(fs::path const& path) { return base::utf8_lossy(path.native()); }

// A directory only this user can reach: created 0700, never a symlink, owned by us, and not
// writable by anyone else, so nobody can swap the helper before it runs.
std::expected<void, PlatformError> ensure_private_dir(fs::path const& dir, std::string_view what)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to create {} {}: {}", what, path_text(dir), ec.message())));
    struct stat st { };
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(PlatformError::platform(fmt::format("Failed to create {} {}: not a private directory", what, path_text(dir))));
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to create {} {}: cannot make it private", what, path_text(dir))));
    return {};
}

struct ElfIdentity {
    unsigned char elf_class;
    unsigned char data;
    std::uint16_t machine;
    bool operator==(ElfIdentity const&) const = default;
};

std::optional<ElfIdentity> read_elf_identity(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[20] {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return std::nullopt;
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return std::nullopt;
    if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2))
        return std::nullopt;
    std::uint16_t machine = header[5] == 1 ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
    return ElfIdentity { header[4], header[5], machine };
}

struct Resolved {
    fs::path install_dir;
    std::string executable_name;
    fs::path reference_elf;
    std::uint32_t pid;
    std::vector<std::string> relaunch_args_quoted;
};

std::expected<Resolved, PlatformError> resolve(InstallationInfo const& info)
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    if ((info.install_dir.empty() || info.executable_name.empty()) && ec)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to resolve current executable path: {}", ec.message())));
    Resolved r;
    r.install_dir = info.install_dir.empty() ? self.parent_path() : info.install_dir;
    r.executable_name = info.executable_name.empty() ? self.filename().string() : info.executable_name;
    r.reference_elf = info.reference_elf.empty() ? fs::path("/proc/self/exe") : info.reference_elf;
    r.pid = info.pid.value_or(static_cast<std::uint32_t>(::getpid()));
    auto canonical = fs::canonical(r.install_dir, ec);
    if (ec)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to resolve current installation path {}: {}", path_text(r.install_dir), ec.message())));
    r.install_dir = canonical;
    return r;
}

// The update's directory: the package itself, or the unpacked archive (its top level, or the
// one directory inside it) holding the executable.
std::expected<fs::path, PlatformError> find_source_dir(fs::path const& expanded, std::string const& executable)
{
    auto has_executable = [&](fs::path const& dir) {
        std::error_code ec;
        return fs::is_regular_file(fs::symlink_status(dir / executable, ec));
    };
    if (has_executable(expanded))
        return expanded;
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::directory_iterator(expanded, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], ec)) && has_executable(entries[0]))
        return entries[0];
    return std::unexpected(PlatformError::invalid_parameter(fmt::format("Update does not contain the application executable {}: {}", executable, path_text(expanded))));
}

std::expected<void, PlatformError> check_executable(fs::path const& source, Resolved const& r)
{
    auto update = read_elf_identity(source / r.executable_name);
    if (!update)
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("Update executable is not ELF: {}", path_text(source / r.executable_name))));
    auto running = read_elf_identity(r.reference_elf);
    if (!running || *running != *update)
        return std::unexpected(PlatformError::not_supported(fmt::format("Update {} is not built for this machine; keeping the installed version", path_text(source))));
    return {};
}

std::string helper_script(Resolved const& r, fs::path const& source, fs::path const& backup, fs::path const& cleanup, fs::path const& script)
{
    std::string relaunch = "\"$TARGET_DIR/$EXECUTABLE\"";
    for (auto const& arg : r.relaunch_args_quoted)
        relaunch += " " + arg;
    return fmt::format(R"SH(#!/bin/sh
set -eu
PID={pid}
TARGET_DIR={target}
SOURCE_DIR={source}
BACKUP_DIR={backup}
CLEANUP_PATH={cleanup}
HELPER_PATH={helper}
EXECUTABLE={executable}
MODE="${{1:-}}"

wait_for_target_exit() {{
    attempts=0
    while kill -0 "$PID" 2>/dev/null; do
        attempts=$((attempts + 1))
        if [ "$attempts" -eq 120 ]; then kill -TERM "$PID" 2>/dev/null || true; fi
        if [ "$attempts" -eq 160 ]; then kill -KILL "$PID" 2>/dev/null || true; fi
        sleep 0.5
    done
}}

apply_update() {{
    if [ -e "$BACKUP_DIR" ] || [ -L "$BACKUP_DIR" ]; then rm -rf "$BACKUP_DIR"; fi
    if [ -d "$TARGET_DIR" ]; then mv "$TARGET_DIR" "$BACKUP_DIR"; fi
    if ! cp -a "$SOURCE_DIR" "$TARGET_DIR"; then
        rm -rf "$TARGET_DIR"
        if [ -d "$BACKUP_DIR" ]; then mv "$BACKUP_DIR" "$TARGET_DIR"; fi
        return 1
    fi
    rm -rf "$BACKUP_DIR"
}}

cleanup_update_artifacts() {{
    if [ -n "$CLEANUP_PATH" ] && [ -e "$CLEANUP_PATH" ]; then rm -rf "$CLEANUP_PATH"; fi
}}

finish_success() {{
    (cd "$TARGET_DIR" && nohup {relaunch} </dev/null >/dev/null 2>&1 &)
    cleanup_update_artifacts
    rm -f "$HELPER_PATH"
}}

echo "update helper started $(date) mode=$MODE"
if [ "$MODE" != "--no-wait" ]; then wait_for_target_exit; fi
apply_update
finish_success
echo "update applied"
exit 0
)SH",
        fmt::arg("pid", r.pid), fmt::arg("target", shell_quote(r.install_dir)), fmt::arg("source", shell_quote(source)),
        fmt::arg("backup", shell_quote(backup)), fmt::arg("cleanup", cleanup.empty() ? std::string("''") : shell_quote(cleanup)),
        fmt::arg("helper", shell_quote(script)), fmt::arg("executable", shell_quote_str(r.executable_name)), fmt::arg("relaunch", relaunch));
}

std::expected<void, PlatformError> write_private_file(fs::path const& path, std::string const& text, mode_t mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to write update helper script {}: {}", path_text(path), std::strerror(errno))));
    std::size_t written = 0;
    while (written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return std::unexpected(PlatformError::platform(fmt::format("Failed to write update helper script {}: {}", path_text(path), std::strerror(errno))));
        }
        written += static_cast<std::size_t>(n);
    }
    bool marked = ::fchmod(fd, mode) == 0;
    bool closed = ::close(fd) == 0;
    if (!marked || !closed)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to mark update helper script executable {}: {}", path_text(path), std::strerror(errno))));
    return {};
}

std::mutex SLOTS_MUTEX;
std::optional<UpdateReadyInfo> PENDING_STORE_UPDATE;
std::optional<StagedUpdate> STAGED_UPDATE;

bool open_uri_default(std::string const& uri)
{
    GError* error = nullptr;
    bool opened = launch_uri_for_person(uri.c_str(), &error);
    if (!opened) {
        VELMORA_LOG_WARN(TARGET, "[velmora] could not open store listing: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    return opened;
}

}

std::string unique_update_stamp()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return fmt::format("{}-{}", std::max<long long>(ms, 0), ::getpid());
}

std::string shell_quote_str(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string shell_quote(fs::path const& path) { return shell_quote_str(path_text(path)); }

bool installed_from_store(fs::path const& install_dir)
{
    auto text = path_text(install_dir.lexically_normal());
    return text == "/usr" || text.starts_with("/usr/");
}

bool installed_from_store()
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return !ec && installed_from_store(self.parent_path());
}

std::expected<StagedUpdate, PlatformError> stage_update(fs::path const& root, fs::path const& package, InstallationInfo const& info)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(package, ec)))
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("Update package does not exist: {}", path_text(package))));

    auto const base = updates_dir(root);
    clear_directory(base / "staged");
    clear_directory(base / "helper");

    auto r = VELMORA_TRY(resolve(info));
    r.relaunch_args_quoted.clear();
    for (auto const& arg : info.relaunch_args)
        r.relaunch_args_quoted.push_back(shell_quote_str(arg));
    // The helper never runs with raised privileges: an installation this user cannot replace
    // is left to the system's package tools.
    if (installed_from_store(r.install_dir) || ::access(r.install_dir.parent_path().c_str(), W_OK) != 0)
        return std::unexpected(PlatformError::not_supported(fmt::format("Installation {} cannot be replaced by this user; keeping the installed version", path_text(r.install_dir))));

    fs::path source;
    fs::path cleanup;
    if (fs::is_directory(fs::symlink_status(package, ec))) {
        auto canonical = fs::canonical(package, ec);
        if (ec)
            return std::unexpected(PlatformError::platform(fmt::format("Failed to resolve update directory {}: {}", path_text(package), ec.message())));
        source = VELMORA_TRY(find_source_dir(canonical, r.executable_name));
    } else {
        VELMORA_TRY_VOID(ensure_private_dir(base / "staged", "update staging directory"));
        cleanup = base / "staged" / unique_update_stamp();
        auto expanded = cleanup / "expanded";
        VELMORA_TRY_VOID(ensure_private_dir(expanded, "update staging directory"));
        auto extracted = extract_update_archive(package, expanded);
        auto found = extracted ? find_source_dir(expanded, r.executable_name) : std::unexpected(extracted.error());
        if (!found) {
            fs::remove_all(cleanup, ec);
            return std::unexpected(found.error());
        }
        source = *found;
    }

    if (auto checked = check_executable(source, r); !checked) {
        if (!cleanup.empty())
            fs::remove_all(cleanup, ec);
        return std::unexpected(checked.error());
    }

    auto helper_dir = base / "helper";
    VELMORA_TRY_VOID(ensure_private_dir(helper_dir, "update helper directory"));
    auto stamp = unique_update_stamp();
    StagedUpdate staged {
        .script_path = helper_dir / fmt::format("apply-update-{}.sh", stamp),
        .log_path = helper_dir / fmt::format("apply-update-{}.log", stamp),
        .pid = r.pid,
    };
    auto target_name = r.install_dir.filename().empty() ? std::string("app") : r.install_dir.filename().string();
    auto backup = r.install_dir.parent_path() / fmt::format("{}.velmora-updating-{}", target_name, stamp);
    VELMORA_TRY_VOID(write_private_file(staged.script_path, helper_script(r, source, backup, cleanup, staged.script_path), 0700));
    return staged;
}

std::expected<void, PlatformError> spawn_and_exit_update(StagedUpdate const& staged, std::function<void()> quit)
{
    int log = ::open(staged.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log < 0)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to create update helper log {}: {}", path_text(staged.log_path), std::strerror(errno))));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawnattr_init(&attributes);
    // Its own session: the helper outlives the application and must not get its signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string script = staged.script_path.string();
    char const* argv[] = { "/bin/sh", script.c_str(), nullptr };
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(log);
    if (spawned != 0)
        return std::unexpected(PlatformError::platform(fmt::format("Failed to launch update helper {}: {}", path_text(staged.script_path), std::strerror(spawned))));

    auto pid = staged.pid;
    auto shared_quit = std::make_shared<std::function<void()>>(std::move(quit));
    auto exit = base::Thread::spawn({ .name = "velmora-update-exit" }, [shared_quit, pid] {
        if (*shared_quit)
            (*shared_quit)();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    });
    if (exit) {
        exit->detach();
        return {};
    }
    // The helper already runs and waits for this process to end, so the update still goes ahead:
    // the application is asked to quit from here, and the helper itself ends a process that
    // stays, in place of the signal this thread would have sent.
    VELMORA_LOG_WARN(TARGET, "update exit thread could not be started; quitting without it");
    if (*shared_quit)
        (*shared_quit)();
    return {};
}

std::expected<void, PlatformError> install_update(fs::path const& root, fs::path const& package, UpdateReadyInfo const& update,
    std::shared_ptr<UpdatePresenter> ui, InstallationInfo const& info)
{
    auto staged = VELMORA_TRY(stage_update(root, package, info));
    set_pending_store_update(std::nullopt);
    if (ui->notify_app_update_ready(update)) {
        std::lock_guard lock(SLOTS_MUTEX);
        STAGED_UPDATE = std::move(staged);
        return {};
    }
    return spawn_and_exit_update(staged, [ui] { ui->exit_app(); });
}

void set_pending_store_update(std::optional<UpdateReadyInfo> update)
{
    std::lock_guard lock(SLOTS_MUTEX);
    PENDING_STORE_UPDATE = std::move(update);
}

std::optional<UpdateReadyInfo> pending_store_update()
{
    std::lock_guard lock(SLOTS_MUTEX);
    return PENDING_STORE_UPDATE;
}

std::optional<StagedUpdate> staged_update()
{
    std::lock_guard lock(SLOTS_MUTEX);
    return STAGED_UPDATE;
}

bool open_store_listing(UpdateReadyInfo const& update, std::function<bool(std::string const&)> open_uri)
{
    std::string const url(base::trim(update.store_url));
    if (url.empty()) {
        VELMORA_LOG_WARN(TARGET, "[velmora] store update has no listing URL");
        return false;
    }
    return open_uri ? open_uri(url) : open_uri_default(url);
}

bool on_update_restart_click(std::shared_ptr<UpdatePresenter> ui, std::function<bool(std::string const&)> open_uri)
{
    std::optional<UpdateReadyInfo> store;
    std::optional<StagedUpdate> staged;
    {
        std::lock_guard lock(SLOTS_MUTEX);
        store = PENDING_STORE_UPDATE;
        if (!store)
            staged = std::exchange(STAGED_UPDATE, std::nullopt);
    }
    if (store)
        return open_store_listing(*store, std::move(open_uri));
    if (!staged)
        return false;
    // The quit thread keeps the presenter alive for as long as it needs it.
    if (auto spawned = spawn_and_exit_update(*staged, [ui] { ui->exit_app(); }); !spawned) {
        VELMORA_LOG_WARN(TARGET, "Failed to apply staged update: {}", spawned.error().to_string());
        return false;
    }
    return true;
}

}
