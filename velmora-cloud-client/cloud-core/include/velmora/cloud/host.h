#pragma once

// The host adapter: where the cloud client keeps its state, secrets and metadata, how it shows
// the sign-in page and how it drains the other mini-apps around an identity switch. The desktop
// host keeps each key as one owner-only file.

#include <velmora/cloud/errors.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cloud {

template<typename T>
using Result = std::expected<T, Error>;

// A pending sign-in surface: `wait` blocks until the page reached the redirect (its full URL),
// the person closed the surface (an error) or `cancelled` turns true (then the surface closes).
class LoginPresentation {
public:
    virtual ~LoginPresentation() = default;
    virtual Result<std::string> wait(std::function<bool()> const& cancelled) = 0;
};

class CloudAppHost {
public:
    virtual ~CloudAppHost() = default;

    virtual Result<std::optional<std::string>> read_state(std::string const& key) = 0;
    virtual Result<void> write_state(std::string const& key, std::string_view bytes) = 0;
    virtual Result<void> delete_state(std::string const& key) = 0;
    virtual Result<std::optional<std::string>> read_auth_secret(std::string const& key) = 0;
    virtual Result<void> write_auth_secret(std::string const& key, std::string_view bytes) = 0;
    virtual Result<void> delete_auth_secret(std::string const& key) = 0;
    virtual Result<std::optional<std::string>> read_auth_meta(std::string const& key) = 0;
    virtual Result<void> write_auth_meta(std::string const& key, std::string_view bytes) = 0;
    virtual Result<void> delete_auth_meta(std::string const& key) = 0;

    virtual Result<std::unique_ptr<LoginPresentation>> present_login(
        std::string const& url, std::string const& redirect, double ratio)
        = 0;
    virtual Result<void> block_non_home_admission() = 0;
    virtual Result<void> drain_non_home_nyapps() = 0;
    virtual Result<void> resume_non_home_nyapps() = 0;
    virtual Result<std::string> fingerprint() = 0;
    virtual void on_auth_language(std::string const& language) = 0;
    virtual Result<std::optional<std::string>> home_nyapp_id() = 0;
    virtual Result<std::filesystem::path> app_state_dir() = 0;
    virtual std::filesystem::path app_cache_dir() = 0;
    // An address through which the pages of mini-app `app_id` may load this one cached file.
    virtual Result<std::string> grant_cached_asset(std::string const& app_id, std::filesystem::path const& file) = 0;
};

// The desktop host's three channels as files of one owner-only directory. The directory must
// be a real directory of the calling user (mode 0700), each file a regular file of that user
// (mode 0600); anything else, a link above all, is refused rather than followed.
class FileChannels {
public:
    explicit FileChannels(std::filesystem::path dir);
    Result<std::optional<std::string>> read(std::string const& key) const;
    Result<void> write(std::string const& key, std::string_view bytes) const;
    Result<void> remove(std::string const& key) const;
    std::filesystem::path path_of(std::string const& key) const;
    std::filesystem::path const& dir() const { return m_dir; }

private:
    Result<void> ensure_dir() const;
    std::filesystem::path m_dir;
};

// The sign-in surface of the user interface, installed by it once it runs; without one the
// interactive sign-in is not available.
using LoginSurfacePresenter = std::function<Result<std::unique_ptr<LoginPresentation>>(
    std::string const& url, std::string const& redirect, double ratio)>;
void install_login_surface_presenter(LoginSurfacePresenter presenter);
LoginSurfacePresenter login_surface_presenter();

// The parts of the desktop host that reach beyond files, handed in by start-up.
struct DesktopHostHooks {
    std::function<Result<std::unique_ptr<LoginPresentation>>(std::string const& url, std::string const& redirect, double ratio)>
        present_login;
    std::function<Result<void>()> block_non_home_admission;
    std::function<Result<void>()> drain_non_home_nyapps;
    std::function<Result<void>()> resume_non_home_nyapps;
    std::function<Result<std::string>()> fingerprint;
    std::function<void(std::string const&)> on_auth_language;
    std::function<std::optional<std::string>()> home_nyapp_id;
    std::function<Result<std::string>(std::string const& app_id, std::filesystem::path const& file)> grant_cached_asset;
};

class PlatformCloudAppHost final : public CloudAppHost {
public:
    PlatformCloudAppHost(std::filesystem::path state_dir, std::filesystem::path cache_dir, DesktopHostHooks hooks);

    Result<std::optional<std::string>> read_state(std::string const& key) override { return m_files.read(key); }
    Result<void> write_state(std::string const& key, std::string_view bytes) override { return m_files.write(key, bytes); }
    Result<void> delete_state(std::string const& key) override { return m_files.remove(key); }
    Result<std::optional<std::string>> read_auth_secret(std::string const& key) override { return m_files.read(key); }
    Result<void> write_auth_secret(std::string const& key, std::string_view bytes) override { return m_files.write(key, bytes); }
    Result<void> delete_auth_secret(std::string const& key) override { return m_files.remove(key); }
    Result<std::optional<std::string>> read_auth_meta(std::string const& key) override { return m_files.read(key); }
    Result<void> write_auth_meta(std::string const& key, std::string_view bytes) override { return m_files.write(key, bytes); }
    Result<void> delete_auth_meta(std::string const& key) override { return m_files.remove(key); }

    Result<std::unique_ptr<LoginPresentation>> present_login(
        std::string const& url, std::string const& redirect, double ratio) override;
    Result<void> block_non_home_admission() override;
    Result<void> drain_non_home_nyapps() override;
    Result<void> resume_non_home_nyapps() override;
    Result<std::string> fingerprint() override;
    void on_auth_language(std::string const& language) override;
    Result<std::optional<std::string>> home_nyapp_id() override;
    Result<std::filesystem::path> app_state_dir() override { return m_files.dir(); }
    std::filesystem::path app_cache_dir() override { return m_cache_dir; }
    Result<std::string> grant_cached_asset(std::string const& app_id, std::filesystem::path const& file) override;

private:
    FileChannels m_files;
    std::filesystem::path m_cache_dir;
    DesktopHostHooks m_hooks;
};

}
