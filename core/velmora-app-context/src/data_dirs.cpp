#include <velmora/app_context/data_dirs.h>

#include <velmora/base/try.h>
#include <velmora/json/error.h>

#include <velmora/base/files/atomic_file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::app_context {

DataDirsError DataDirsError::no_home_directory()
{
    return { Kind::NoHomeDirectory, "no home directory: HOME is not set to an absolute path" };
}

namespace {

std::optional<std::string> variable(char const* name)
{
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::string> account_home()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

bool is_absolute(std::optional<std::string> const& value)
{
    return value && !value->empty() && value->front() == '/';
}

bool is_plain_folder_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// The folder, or the nearest one above it that is there: what brevon makes goes into it.
std::filesystem::path nearest_there(std::filesystem::path const& folder, struct stat& info)
{
    auto at = folder.lexically_normal();
    while (::stat(at.c_str(), &info) != 0 && at.has_relative_path())
        at = at.parent_path();
    return at;
}

std::expected<std::filesystem::path, DataDirsError> base_dir(
    std::optional<std::string> const& xdg, DataDirsEnvironment const& env, std::string_view fallback)
{
    if (is_absolute(xdg))
        return std::filesystem::path(*xdg);
    if (!is_absolute(env.home))
        return std::unexpected(DataDirsError::no_home_directory());
    return std::filesystem::path(*env.home) / fallback;
}

}

DataDirsEnvironment DataDirsEnvironment::current()
{
    DataDirsEnvironment env {
        .xdg_data_home = variable("XDG_DATA_HOME"),
        .xdg_cache_home = variable("XDG_CACHE_HOME"),
        .xdg_runtime_dir = variable("XDG_RUNTIME_DIR"),
        .home = variable("HOME"),
        .runner_instance = variable("VELMORA_RUNNER_INSTANCE"),
    };
    if (!is_absolute(env.home))
        env.home = account_home();
    return env;
}

std::expected<DataDirs, DataDirsError> resolve_data_dirs(std::string_view bundle_id, DataDirsEnvironment const& env)
{
    if (!is_plain_folder_name(bundle_id))
        return std::unexpected(DataDirsError::invalid_name(
            fmt::format("bundle identifier {} is not a plain folder name", json::quote(bundle_id))));
    auto data = VELMORA_TRY(base_dir(env.xdg_data_home, env, ".local/share"));
    auto cache = VELMORA_TRY(base_dir(env.xdg_cache_home, env, ".cache"));

    DataDirs dirs { .data = data / bundle_id, .cache = cache / bundle_id };
    // An empty instance name means no instance, as if the variable were unset.
    if (env.runner_instance && !env.runner_instance->empty()) {
        std::string const& instance = *env.runner_instance;
        if (!is_plain_folder_name(instance))
            return std::unexpected(DataDirsError::invalid_name(
                fmt::format("VELMORA_RUNNER_INSTANCE {} is not a plain folder name", json::quote(instance))));
        dirs.data = dirs.data / "instances" / instance;
        dirs.cache = dirs.cache / "instances" / instance;
    }
    return dirs;
}

std::expected<void, DataDirsError> create_data_dirs(DataDirs const& dirs)
{
    // Another owner's data or cache folder (a run as root left it) is named with its remedy
    // before the other is made, where the start met a bare "Permission denied" further on.
    for (auto const* dir : { &dirs.data, &dirs.cache })
        if (auto refused = base::not_ours(*dir, base::EntryKind::Folder))
            return std::unexpected(DataDirsError::io(*refused));
    for (auto const* dir : { &dirs.data, &dirs.cache }) {
        if (auto created = base::create_private_directories(*dir); !created) {
            auto says = fmt::format("create {}: {}", dir->string(), created.error().message());
            // A folder above it whose own mode keeps brevon out (a ~/.cache of the person's at
            // 0555) is named with its mode and the chmod that lets brevon in.
            struct stat info {};
            if (auto named = base::not_ours(nearest_there(dir->parent_path(), info), base::EntryKind::Folder))
                says += "; " + *named;
            return std::unexpected(DataDirsError::io(std::move(says)));
        }
        // One made open to others before the first start (by hand, or by an earlier version)
        // is narrowed: what it holds is as private as what a new one will.
        std::error_code error;
        std::filesystem::permissions(*dir, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
            std::filesystem::perm_options::remove, error);
    }
    // The state folder every start needs: another owner's (a run as root left it) is named with
    // its remedy, where the start met "Permission denied" further on.
    if (auto refused = base::not_ours(dirs.data / "app_state", base::EntryKind::Folder))
        return std::unexpected(DataDirsError::io(*refused));
    // The same for the folders within that an earlier version, or the person, made open to
    // others: the state, the cloud client's and the package downloads'. Left where they are not,
    // and where they are not the person's.
    for (auto const& dir : { dirs.data / "app_state", dirs.data / "velmora-cloud", dirs.cache / "velmora" / "nyapps" / "download" }) {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(dir, error)) && !base::not_ours(dir, base::EntryKind::Folder))
            std::filesystem::permissions(dir, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                std::filesystem::perm_options::remove, error);
    }
    return {};
}

namespace {

// A folder every user may make entries in (sticky and writable by all, like /tmp): no one's.
bool shared_by_all(struct stat const& info) { return (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH); }

// Whether `folder` lies below `home` (the home itself is not below it).
bool below(std::filesystem::path const& folder, std::filesystem::path const& home)
{
    auto const relative = folder.lexically_normal().lexically_relative(home.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string run_as_owner(std::filesystem::path const& at, uid_t owner)
{
    auto const them = base::user_name(owner);
    auto const user = base::user_name(::geteuid());
    return fmt::format("{} belongs to {}, and brevon is running as {}: what it made there would be {}'s, and {} could "
                       "not use it; run brevon as {}",
        at.string(), them, user, user, them, them);
}

// A base folder the person named by its variable, outside the home, that another account owns.
std::string named_base_folder(std::filesystem::path const& at, struct stat const& info, char const* variable, std::string const& usual)
{
    return fmt::format("{} belongs to {} with mode {:04o}, and brevon, running as {}, may not make its folders in it; "
                       "{} names it: set {} to a folder of yours, or unset it to use {}",
        at.string(), base::user_name(info.st_uid), info.st_mode & 07777, base::user_name(::geteuid()), variable, variable,
        usual);
}

}

std::optional<std::string> others_folders(DataDirsEnvironment const& env)
{
    uid_t const us = ::geteuid();
    std::optional<std::filesystem::path> home;
    if (is_absolute(env.home))
        home = std::filesystem::path(*env.home).lexically_normal();
    // The session's own folders say whose session this is: the home, and the runtime folder
    // the desktop made for its account (`su` without `-` keeps the person's, with root's home).
    std::vector<std::filesystem::path> sessions;
    if (home)
        sessions.push_back(*home);
    if (is_absolute(env.xdg_runtime_dir))
        sessions.emplace_back(*env.xdg_runtime_dir);
    for (auto const& folder : sessions) {
        struct stat info {};
        auto const at = nearest_there(folder, info);
        if (info.st_uid == us || shared_by_all(info))
            continue;
        // Above a folder that is not there yet, root's are the system's own (/, /home, /run/user):
        // a person's brevon cannot make anything in them, and says so when it tries.
        if (at != folder.lexically_normal() && info.st_uid == 0)
            continue;
        return run_as_owner(at, info.st_uid);
    }
    // The session is ours. The base folders the start makes its data and cache folders in: one
    // of another account's in our own home is damage (a program run with `sudo` and our HOME
    // made a missing one root's), named with its owner, mode and the chown that gives it back,
    // as a store's entry is; running as its owner would not mend it.
    struct BaseFolder {
        std::optional<std::string> const* xdg;
        char const* variable;
        char const* fallback;
    };
    for (auto const& [xdg, variable, fallback] : { BaseFolder { &env.xdg_data_home, "XDG_DATA_HOME", ".local/share" },
             BaseFolder { &env.xdg_cache_home, "XDG_CACHE_HOME", ".cache" } }) {
        auto const base = base_dir(*xdg, env, fallback);
        if (!base)
            continue;
        struct stat info {};
        auto const at = nearest_there(*base, info);
        if (info.st_uid == us || shared_by_all(info))
            continue;
        bool const in_home = home && below(at, *home);
        if (!in_home && at != base->lexically_normal() && info.st_uid == 0)
            continue;
        if (in_home)
            if (auto named = base::not_ours(at, base::EntryKind::Folder))
                return named;
        // Outside the home, a folder the variable names (/var/cache, /usr/local/share) is its
        // owner's: the person is sent to a folder of their own, never to run brevon as that owner,
        // whose run would then be refused the person's home.
        if (!in_home)
            return named_base_folder(at, info, variable, home ? (*home / fallback).string() : std::string(fallback));
        // In it, one that is no folder of its own (a link to another's folder): the start may not
        // go on either.
        return run_as_owner(at, info.st_uid);
    }
    return std::nullopt;
}

std::expected<DataDirs, DataDirsError> ensure_data_dirs(std::string_view bundle_id)
{
    auto const env = DataDirsEnvironment::current();
    auto dirs = resolve_data_dirs(bundle_id, env);
    if (!dirs)
        return dirs;
    if (auto refused = others_folders(env))
        return std::unexpected(DataDirsError::others_folders(std::move(*refused)));
    VELMORA_TRY_VOID(create_data_dirs(*dirs));
    return dirs;
}

std::expected<DataDirClaim, DataDirsError> DataDirClaim::acquire(std::filesystem::path const& data)
{
    auto const path = data / "instance.lock";
    // The lock holds nothing: a folder, FIFO or link in its place is set aside and the lock
    // made again, where it would otherwise keep brevon from starting (or block its open).
    static base::SetAsideNotice notice { base::DamagedStore::DataLock };
    auto aside = base::set_aside_wrong_kind(path, base::EntryKind::File, "making the lock again", notice);
    if (!aside)
        return std::unexpected(DataDirsError::io(aside.error()));
    // Another owner's lock (a run as root left it) is named with its remedy: it may be the lock
    // of an instance running as that owner, which a lock of our own beside it would not see.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::DataLock, path, base::EntryKind::File))
        return std::unexpected(DataDirsError::io(*refused));
    // A link here leads to a file of the person's own (set_aside_wrong_kind let it stand).
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return std::unexpected(DataDirsError::io(fmt::format("open {}: {}", path.string(), std::strerror(errno))));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int const error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::unexpected(DataDirsError::in_use(fmt::format("another instance is using the data folder {}", data.string())));
        return std::unexpected(DataDirsError::io(fmt::format("lock {}: {}", path.string(), std::strerror(error))));
    }
    DataDirClaim claim(fd);
    if (*aside)
        claim.m_set_aside = std::move((*aside)->line);
    return claim;
}

DataDirClaim::DataDirClaim(DataDirClaim&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_set_aside(std::exchange(other.m_set_aside, std::nullopt))
{
}

DataDirClaim& DataDirClaim::operator=(DataDirClaim&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_set_aside = std::exchange(other.m_set_aside, std::nullopt);
    }
    return *this;
}

DataDirClaim::~DataDirClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

}
