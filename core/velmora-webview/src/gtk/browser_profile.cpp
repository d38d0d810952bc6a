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

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>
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
// narrowed, since what it holds is as private as what a new one will.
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

// Makes whatever is created in `dir` the owner's alone from the moment it exists: a default
// access list naming the owner alone is what a new file or folder inside takes its group and
// other bits from, in place of the creating process's umask, and a folder made inside inherits
// the list. The engine's processes are brevon's children and take its umask, the person's (0644
// files under the usual one), which stays as it is for the programs brevon starts for the
// person and for the files it saves for them (a download). False where the file system keeps no
// access lists.
bool keep_new_entries_private(fs::path const& dir)
{
    // The kernel's form of an access list: a version, then entries of a tag, the permissions
    // and an id, little-endian. The owner may do everything; the group and others nothing.
    constexpr std::uint32_t VERSION = 2;
    constexpr std::uint16_t USER_OBJ = 0x01, GROUP_OBJ = 0x04, OTHER = 0x20;
    constexpr std::uint32_t UNDEFINED_ID = 0xffffffff;
    std::array<unsigned char, 4 + 3 * 8> list {};
    std::size_t at = 0;
    auto const put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            list[at++] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(VERSION, 4);
    for (auto const& [tag, permissions] : { std::pair { USER_OBJ, 07 }, std::pair { GROUP_OBJ, 0 }, std::pair { OTHER, 0 } }) {
        put(tag, 2);
        put(static_cast<std::uint32_t>(permissions), 2);
        put(UNDEFINED_ID, 4);
    }
    return ::setxattr(dir.c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0;
}

// Takes group and other access from every folder and file below `root` (and `root` itself), and
// gives every folder the default list above, so that what is made in it later is private too;
// entries an earlier run or version made are met that way. Links are left as they are, and not
// followed. False when a folder's default list could not be set.
bool narrow_tree(fs::path const& root)
{
    bool kept = true;
    auto const narrow = [&](fs::path const& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
            return;
        if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0)
            VELMORA_LOG_WARN(PROFILE_TARGET, "cannot make {} private: {}", path.string(), std::strerror(errno));
        if (S_ISDIR(info.st_mode) && !keep_new_entries_private(path))
            kept = false;
    };
    narrow(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        narrow(it->path());
    return kept;
}

// Where the file system keeps no access lists: narrows what the engine makes in the profile's
// folders while it runs, as soon as inotify tells of it. Its processes make their files 0644 and
// folders 0755 under the usual umask (cache records, the hosts kept to HTTPS), which the
// folder's own mode keeps from others only until the folder is copied or backed up. The
// process's umask cannot be narrowed instead: every program brevon starts for the person (an
// editor it opens a file in) would take it. New entries are met through inotify, read on the
// main thread in the turn its descriptor wakes.
class ProfileNarrowing {
public:
    static ProfileNarrowing& instance()
    {
        static ProfileNarrowing narrowing;
        return narrowing;
    }

    void start(std::vector<fs::path> roots)
    {
        if (m_fd >= 0)
            return;
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            VELMORA_LOG_WARN(PROFILE_TARGET, "cannot watch the browser profile's folders: {}", std::strerror(errno));
            return;
        }
        m_roots = std::move(roots);
        for (auto const& root : m_roots)
            watch_tree(root);
        // Woken by the engine's new entries alone: nothing looks at the descriptor while the
        // engine writes nothing.
        m_watch.emplace(m_fd, [this] { drain(); });
    }

private:

    void watch(fs::path const& dir)
    {
        int const wd = ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd >= 0)
            m_watched[wd] = dir;
    }

    // Watches `root` and every folder below it, and narrows what they hold: entries made before
    // their folder's watch began are met that way.
    void watch_tree(fs::path const& root)
    {
        watch(root);
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                watch(it->path());
        }
        narrow_tree(root);
        narrow(root);
    }

    static void narrow(fs::path const& path)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && (info.st_mode & 077) != 0)
            ::chmod(path.c_str(), info.st_mode & 0700);
    }

    void drain()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            auto const n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto const& root : m_roots)
                        watch_tree(root);
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    m_watched.erase(event->wd);
                    continue;
                }
                auto const dir = m_watched.find(event->wd);
                if (dir == m_watched.end() || event->len == 0)
                    continue;
                auto const path = dir->second / event->name;
                if (event->mask & IN_ISDIR)
                    watch_tree(path);
                else
                    narrow(path);
            }
        }
    }

    int m_fd = -1;
    std::vector<fs::path> m_roots;
    std::map<int, fs::path> m_watched;
    std::optional<platform::FdWatch> m_watch;
};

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
    if (auto made = make_private_folder(folders.data); !made)
        return made;
    if (auto made = make_private_folder(folders.cache); !made)
        return made;
    if (auto checked = check_cookie_store(folders.data / COOKIE_FILE); !checked)
        return checked;
    if (auto made = make_private_file(folders.data / COOKIE_FILE); !made)
        return made;
    move_earlier_folders(folders);
    bool const data_kept = narrow_tree(folders.data);
    bool const cache_kept = narrow_tree(folders.cache);
    if (!data_kept || !cache_kept) {
        VELMORA_LOG_INFO(PROFILE_TARGET, "The browser profile's file system keeps no access lists: its new files are narrowed as they come");
        ProfileNarrowing::instance().start({ folders.data, folders.cache });
    }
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

void narrow_browser_profile()
{
    if (!s_folders)
        return;
    narrow_tree(s_folders->data);
    narrow_tree(s_folders->cache);
}

}
