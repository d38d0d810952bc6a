#include <velmora/cloud/host.h>

#include <velmora/base/ids/uuid.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cloud {

namespace {

std::string file_name_of(std::string const& key)
{
    std::string name = key;
    for (auto& c : name) {
        bool const keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
        if (!keep)
            c = '_';
    }
    return name;
}

std::string errno_text(int code) { return std::strerror(code); }

// Refuses what another user could have put there: a link, or anything not owned by us.
std::optional<std::string> foreign(struct stat const& info, bool directory)
{
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return directory ? "is not a directory" : "is not a regular file";
    if (info.st_uid != geteuid())
        return "is owned by another user";
    return std::nullopt;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

namespace {

struct PresenterSlot {
    std::mutex mutex;
    LoginSurfacePresenter presenter;
};

PresenterSlot& presenter_slot()
{
    static PresenterSlot slot;
    return slot;
}

}

void install_login_surface_presenter(LoginSurfacePresenter presenter)
{
    std::lock_guard lock(presenter_slot().mutex);
    presenter_slot().presenter = std::move(presenter);
}

LoginSurfacePresenter login_surface_presenter()
{
    std::lock_guard lock(presenter_slot().mutex);
    return presenter_slot().presenter;
}

FileChannels::FileChannels(std::filesystem::path dir)
    : m_dir(std::move(dir))
{
}

std::filesystem::path FileChannels::path_of(std::string const& key) const { return m_dir / file_name_of(key); }

Result<void> FileChannels::ensure_dir() const
{
    auto const text = m_dir.string();
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return std::unexpected(internal_error(fmt::format("create cloud state dir '{}' failed: {}", text, errno_text(errno))));
        std::error_code ec;
        std::filesystem::create_directories(m_dir.parent_path(), ec);
        if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(internal_error(fmt::format("create cloud state dir '{}' failed: {}", text, errno_text(errno))));
        if (::lstat(text.c_str(), &info) != 0)
            return std::unexpected(internal_error(fmt::format("create cloud state dir '{}' failed: {}", text, errno_text(errno))));
    }
    if (auto why = foreign(info, true))
        return std::unexpected(internal_error(fmt::format("secure cloud state dir '{}' failed: {}", text, *why)));
    if ((info.st_mode & 07777) != 0700 && ::chmod(text.c_str(), 0700) != 0)
        return std::unexpected(internal_error(fmt::format("secure cloud state dir '{}' failed: {}", text, errno_text(errno))));
    return {};
}

Result<std::optional<std::string>> FileChannels::read(std::string const& key) const
{
    auto const path = path_of(key).string();
    auto fail = [&](std::string why) {
        return std::unexpected(internal_error(fmt::format("read cloud state '{}' failed: {}", path, why)));
    };
    struct stat dir_info {};
    if (::lstat(m_dir.c_str(), &dir_info) != 0)
        return errno == ENOENT ? Result<std::optional<std::string>>(std::nullopt) : fail(errno_text(errno));
    if (auto why = foreign(dir_info, true))
        return fail("its directory " + *why);
    Fd file { ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) };
    if (file.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return fail(errno == ELOOP ? std::string("is a symbolic link") : errno_text(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return fail(errno_text(errno));
    if (auto why = foreign(info, false))
        return fail(*why);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        auto const got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<void> FileChannels::write(std::string const& key, std::string_view bytes) const
{
    auto const name = file_name_of(key);
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(internal_error("cloud state path has no valid file name"));
    if (auto ready = ensure_dir(); !ready)
        return ready;
    auto const path = (m_dir / name).string();
    auto fail = [&](std::string why) {
        return std::unexpected(internal_error(fmt::format("write cloud state '{}' failed: {}", path, why)));
    };
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0)
        if (auto why = foreign(existing, false))
            return fail(*why);
    auto uuid = base::random_uuid_v4();
    std::erase(uuid, '-');
    auto const temp = (m_dir / fmt::format(".{}.{}.tmp", name, uuid)).string();
    Fd file { ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) };
    if (file.fd < 0)
        return fail(errno_text(errno));
    auto discard = [&](std::string why) {
        ::unlink(temp.c_str());
        return fail(std::move(why));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto const put = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return discard(errno_text(errno));
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(file.fd) != 0)
        return discard(errno_text(errno));
    ::close(file.fd);
    file.fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return discard(errno_text(errno));
    Fd dir { ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return {};
}

Result<void> FileChannels::remove(std::string const& key) const
{
    auto const path = path_of(key).string();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(internal_error(fmt::format("delete cloud state '{}' failed: {}", path, errno_text(errno))));
    return {};
}

PlatformCloudAppHost::PlatformCloudAppHost(
    std::filesystem::path state_dir, std::filesystem::path cache_dir, DesktopHostHooks hooks)
    : m_files(std::move(state_dir))
    , m_cache_dir(std::move(cache_dir))
    , m_hooks(std::move(hooks))
{
}

Result<std::unique_ptr<LoginPresentation>> PlatformCloudAppHost::present_login(
    std::string const& url, std::string const& redirect, double ratio)
{
    if (!m_hooks.present_login)
        return std::unexpected(cloud_error("E_NOT_SUPPORTED", "Interactive sign-in is not available in this host."));
    return m_hooks.present_login(url, redirect, ratio);
}

Result<void> PlatformCloudAppHost::block_non_home_admission()
{
    if (!m_hooks.block_non_home_admission)
        return std::unexpected(internal_error("NyApps manager not initialized"));
    return m_hooks.block_non_home_admission();
}

Result<void> PlatformCloudAppHost::drain_non_home_nyapps()
{
    if (!m_hooks.drain_non_home_nyapps)
        return std::unexpected(internal_error("NyApps manager not initialized"));
    return m_hooks.drain_non_home_nyapps();
}

Result<void> PlatformCloudAppHost::resume_non_home_nyapps()
{
    if (!m_hooks.resume_non_home_nyapps)
        return std::unexpected(internal_error("NyApps manager not initialized"));
    return m_hooks.resume_non_home_nyapps();
}

Result<std::string> PlatformCloudAppHost::fingerprint()
{
    if (!m_hooks.fingerprint)
        return std::unexpected(internal_error("Fingerprint unavailable: no fingerprint source"));
    return m_hooks.fingerprint();
}

void PlatformCloudAppHost::on_auth_language(std::string const& language)
{
    if (m_hooks.on_auth_language)
        m_hooks.on_auth_language(language);
}

Result<std::optional<std::string>> PlatformCloudAppHost::home_nyapp_id()
{
    if (!m_hooks.home_nyapp_id)
        return std::optional<std::string> {};
    return m_hooks.home_nyapp_id();
}

}

namespace velmora::cloud {

Result<std::string> PlatformCloudAppHost::grant_cached_asset(std::string const& app_id, std::filesystem::path const& file)
{
    if (!m_hooks.grant_cached_asset)
        return std::unexpected(internal_error("Cached asset presentation requires an nyapp context."));
    return m_hooks.grant_cached_asset(app_id, file);
}

}
