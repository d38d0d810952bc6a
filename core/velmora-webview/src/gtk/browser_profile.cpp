// The browser's web context: one per process, whose website data and HTTP cache live in folders
// that only the person's own account can enter, and whose cookies outlive the process.

#include "gtk_internal.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/sqlite_statement.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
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

// `dir` as a folder of the owner's alone: one made by an earlier run with a wider mode is
// narrowed, since what it holds is as private as what a new one will. A link to a folder of the
// person's own (set_aside_odd_entry let it stand) is the person's choice and is followed.
std::expected<void, WebViewError> make_private_folder(fs::path const& dir)
{
    if (auto created = base::create_private_directories(dir); !created)
        return std::unexpected(profile_error("cannot create", dir, created.error().value()));
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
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
    // A link here leads to a file of the person's own (set_aside_odd_entry let it stand).
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(profile_error("cannot create", path, errno));
    int const narrowed = ::fchmod(fd, 0600);
    int const error = errno;
    ::close(fd);
    if (narrowed != 0)
        return std::unexpected(profile_error("cannot make private", path, error));
    return {};
}

// Takes group and other access from every folder and file below `root` (and `root` itself), as
// an earlier run or version left them under the usual umask; what the engine makes from now on
// is owner-only from the moment it exists, under brevon's own umask, which its processes
// inherit. Links are left as they are, and not followed.
void narrow_tree(fs::path const& root)
{
    auto const narrow = [](fs::path const& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
            return;
        if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0)
            VELMORA_LOG_WARN(PROFILE_TARGET, "cannot make {} private: {}", path.string(), std::strerror(errno));
    };
    narrow(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        narrow(it->path());
}

// What is wrong with the cookie store when it does not read as a database; nothing when it does.
std::optional<std::string> cookie_store_damage(fs::path const& path)
{
    sqlite3* db = nullptr;
    int const opened = base::sqlite::open(path.c_str(), SQLITE_OPEN_READONLY, &db);
    std::optional<std::string> damage;
    if (opened != SQLITE_OK) {
        if (base::sqlite::is_damage(opened))
            damage = base::sqlite::describe(opened);
    } else {
        base::sqlite::use_extended_codes(db);
        base::sqlite::Statement check(db, "PRAGMA quick_check(1)");
        int const stepped = check.step();
        if (stepped == SQLITE_ROW && check.text(0) != "ok")
            damage = check.text(0);
        else if (stepped != SQLITE_ROW && base::sqlite::is_damage(stepped))
            damage = base::sqlite::last_message(db);
    }
    base::sqlite::close(db);
    return damage;
}

// The copy of the cookie store, or of the profile's folder, last set aside.
base::SetAsideNotice s_set_aside { base::DamagedStore::Cookies };
// The copy of the cache folder last set aside.
base::SetAsideNotice s_cache_aside { base::DamagedStore::Cache };

// A file, FIFO or link where one of the profile's folders belongs, or a FIFO, folder or link
// where its cookie store belongs, is set aside before anything opens it: a FIFO blocks the
// open, and the others keep the profile from being set up at all.
std::expected<void, WebViewError> set_aside_odd_entry(fs::path const& path, base::EntryKind kind, std::string_view then,
    base::SetAsideNotice& notice)
{
    auto aside = base::set_aside_wrong_kind(path, kind, then, notice);
    if (!aside)
        return std::unexpected(WebViewError::generic("browser profile: " + aside.error()));
    if (*aside)
        VELMORA_LOG_ERROR(PROFILE_TARGET, "[BrowserProfile] {}", (*aside)->line);
    return {};
}

// A damaged cookie store is set aside before the engine opens it: left in place, it would make
// the engine keep cookies in memory only, signing the person out of every site at every start.
std::expected<void, WebViewError> check_cookie_store(fs::path const& path)
{
    VELMORA_TRY_VOID(set_aside_odd_entry(path, base::EntryKind::File, "starting with no cookies", s_set_aside));
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::Cookies, path, base::EntryKind::File))
        return std::unexpected(WebViewError::generic("browser profile: " + *refused));
    auto const damage = cookie_store_damage(path);
    if (!damage)
        return {};
    auto aside = base::set_aside_damaged(path, *damage, "starting with no cookies", s_set_aside);
    if (!aside)
        return std::unexpected(WebViewError::generic("browser profile: " + aside.error()));
    VELMORA_LOG_ERROR(PROFILE_TARGET, "[BrowserProfile] {}", aside->line);
    return {};
}

// Whether the profile's data folder holds site data of its own yet: its cookie store, which
// set-up makes, is none.
bool holds_site_data(fs::path const& data)
{
    std::error_code error;
    for (auto it = fs::directory_iterator(data, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (!it->path().filename().string().starts_with(COOKIE_FILE))
            return true;
    return false;
}

// Moves the site data an earlier version's engine kept in `earlier` (local storage, databases,
// the hosts it knows to reach over HTTPS only) into the profile while the profile has none,
// then removes the earlier folder and its cache, once: both were open to every account.
void move_earlier_folders(BrowserProfileFolders const& folders)
{
    std::error_code error;
    if (!folders.earlier_data.empty() && fs::is_directory(folders.earlier_data, error)) {
        if (!holds_site_data(folders.data)) {
            for (auto it = fs::directory_iterator(folders.earlier_data, error); !error && it != fs::directory_iterator();
                 it.increment(error)) {
                auto const name = it->path().filename();
                if (name.string().starts_with(COOKIE_FILE))
                    continue;
                std::error_code moved;
                fs::rename(it->path(), folders.data / name, moved);
                if (moved)
                    VELMORA_LOG_WARN(PROFILE_TARGET, "cannot move {} into the browser profile: {}", it->path().string(),
                        moved.message());
            }
        }
        fs::remove_all(folders.earlier_data, error);
        if (error)
            VELMORA_LOG_WARN(PROFILE_TARGET, "cannot remove {}: {}", folders.earlier_data.string(), error.message());
        else
            VELMORA_LOG_INFO(PROFILE_TARGET, "Moved the browser's site data from {} into its profile",
                folders.earlier_data.string());
    }
    error.clear();
    if (!folders.earlier_cache.empty() && fs::is_directory(folders.earlier_cache, error)) {
        fs::remove_all(folders.earlier_cache, error);
        if (error)
            VELMORA_LOG_WARN(PROFILE_TARGET, "cannot remove {}: {}", folders.earlier_cache.string(), error.message());
    }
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
    VELMORA_TRY_VOID(set_aside_odd_entry(folders.data, base::EntryKind::Folder, "starting with no site data", s_set_aside));
    VELMORA_TRY_VOID(set_aside_odd_entry(folders.cache, base::EntryKind::Folder, "making it again", s_cache_aside));
    // Another owner's folder (a run as root left it) is named with its owner, mode and remedy and
    // left as it is, where the start met a bare "Permission denied" at the site data, and the
    // engine went on in silence without its cache (or, run as root, filled it with root's files).
    for (auto const& [dir, store] : { std::pair { &folders.data, base::DamagedStore::Cookies },
             std::pair { &folders.cache, base::DamagedStore::Cache } })
        if (auto refused = base::refuse_if_not_ours(store, *dir, base::EntryKind::Folder))
            return std::unexpected(WebViewError::generic("browser profile: " + *refused));
    if (auto made = make_private_folder(folders.data); !made)
        return made;
    if (auto made = make_private_folder(folders.cache); !made)
        return made;
    if (auto checked = check_cookie_store(folders.data / COOKIE_FILE); !checked)
        return checked;
    if (auto made = make_private_file(folders.data / COOKIE_FILE); !made)
        return made;
    move_earlier_folders(folders);
    narrow_tree(folders.data);
    narrow_tree(folders.cache);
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
