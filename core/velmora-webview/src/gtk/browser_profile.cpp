// The browser's web context: one per process, whose website data and HTTP cache live in folders
// that only the person's own account can enter, and whose cookies outlive the process.

#include "gtk_internal.h"

#include <velmora/base/atomic_file.h>
#include <velmora/log/plain.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/webview/gtk_backend.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::webview::gtk {

namespace {

namespace fs = std::filesystem;

constexpr char const* PROFILE_TARGET = "velmora_webview::gtk::profile";

// The engine's own cookie store, a database of its making in the data folder.
constexpr char const* COOKIE_FILE = "cookies.sqlite";

std::optional<BrowserProfileFolders> s_folders;
WebKitWebContext* s_context = nullptr;

WebViewError profile_error(std::string_view what, fs::path const& path, int error)
{
    return WebViewError::generic(fmt::format("browser profile: {} {}: {}", what, path.string(), std::strerror(error)));
}

// `dir` as a folder of the owner's alone. The engine makes the folders and files inside with
// modes of its own (0644 files under the usual umask), so it is this folder that keeps others
// out: one made by an earlier run with a wider mode is narrowed, since what it holds is as
// private as what a new one will.
std::expected<void, WebViewError> make_private_folder(fs::path const& dir)
{
    if (auto created = base::create_private_directories(dir); !created)
        return std::unexpected(profile_error("cannot create", dir, created.error().value()));
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(profile_error("cannot read", dir, errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(profile_error("not a folder:", dir, ENOTDIR));
    if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(profile_error("cannot make private", dir, errno));
    return {};
}

// The cookie store file, there before the engine opens it and readable by the owner alone: the
// database opens an existing file as it is, and gives its journal the file's own mode.
std::expected<void, WebViewError> make_private_file(fs::path const& path)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(profile_error("cannot create", path, errno));
    int const narrowed = ::fchmod(fd, 0600);
    int const error = errno;
    ::close(fd);
    if (narrowed != 0)
        return std::unexpected(profile_error("cannot make private", path, error));
    return {};
}

WebKitWebContext* make_context(BrowserProfileFolders const& folders)
{
    auto const manager = platform::GObjectPtr<WebKitWebsiteDataManager>::adopt(
        WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new("base-data-directory", folders.data.c_str(),
            "base-cache-directory", folders.cache.c_str(), nullptr)));
    auto const cookies = folders.data / COOKIE_FILE;
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The context takes a reference of its own.
    return webkit_web_context_new_with_website_data_manager(manager.get());
}

}

std::expected<void, WebViewError> set_up_browser_profile(BrowserProfileFolders const& folders)
{
    if (s_context || s_folders)
        return std::unexpected(WebViewError::generic("browser profile: the browser's web context is set up already"));
    if (folders.data.empty() || folders.cache.empty() || !folders.data.is_absolute() || !folders.cache.is_absolute())
        return std::unexpected(WebViewError::generic("browser profile: its folders must be absolute paths"));
    if (auto made = make_private_folder(folders.data); !made)
        return made;
    if (auto made = make_private_folder(folders.cache); !made)
        return made;
    if (auto made = make_private_file(folders.data / COOKIE_FILE); !made)
        return made;
    s_folders = folders;
    VELMORA_LOG_INFO(PROFILE_TARGET, "Browser website data in {}, cache in {}", folders.data.string(), folders.cache.string());
    return {};
}

WebKitWebContext* browser_context()
{
    // NB: made with its first use, so a set-up after that would name folders nobody reads.
    if (!s_context)
        s_context = s_folders ? make_context(*s_folders) : webkit_web_context_get_default();
    return s_context;
}

void* browser_web_context() { return browser_context(); }

}
