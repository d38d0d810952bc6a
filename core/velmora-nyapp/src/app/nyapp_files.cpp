// Path resolution of a running mini-app: every path its code names, plain or ny://, becomes a
// real path inside one of the app's own folders or a transient grant it was given. Symbolic
// links count by where they lead: a path that leaves the folder through one is refused whether
// or not its last component exists yet.

#include <velmora/nyapp/app/nyapp.h>

#include <velmora/app_context/service_env.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>


#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <tuple>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

// --- the process-wide grant stores -------------------------------------------------------

using GrantKey = std::tuple<std::string, std::uint64_t, std::string>; // app id, session id, token

// Map split into 16 parts, each with its own reader-writer lock, so calls whose keys fall in
// different parts don't wait for each other. The locking stays inside the methods: callers get
// values, not references into a part.
template<typename V>
class ShardedMap {
public:
    void insert(GrantKey key, V value)
    {
        // The shard has to be picked before the key is moved into its map. A second insert under
        // the same key replaces the earlier value.
        auto& s = shard(key);
        std::unique_lock lock(s.mutex);
        s.entries.insert_or_assign(std::move(key), std::move(value));
    }
    std::optional<V> find(GrantKey const& key) const
    {
        auto& s = shard(key);
        std::shared_lock lock(s.mutex);
        auto entry = s.entries.find(key);
        if (entry == s.entries.end())
            return std::nullopt;
        // Returns a copy made while the shared lock is still held, so the caller's value stays
        // valid if the entry is removed right afterwards.
        return entry->second;
    }
    // Drops every entry of one app session, whatever its token. The token takes part in the shard
    // choice, so one session's entries may lie in any shard and all of them have to be swept. The
    // shards are locked one after another, not together.
    void remove_session(std::string const& app_id, std::uint64_t session_id)
    {
        for (auto& s : m_shards) {
            std::unique_lock lock(s.mutex);
            std::erase_if(s.entries, [&](auto const& entry) {
                return std::get<0>(entry.first) == app_id && std::get<1>(entry.first) == session_id;
            });
        }
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::map<GrantKey, V> entries;
    };
    Shard& shard(GrantKey const& key) const
    {
        // All three key parts feed the hash, and the remainder picks the shard: a hash of 35 gives
        // 35 % 16 = shard 3. find() must land where insert() did, so any change here applies to
        // both at once.
        auto const hash = std::hash<std::string> {}(std::get<0>(key)) ^ std::hash<std::string> {}(std::get<2>(key))
            ^ (std::hash<std::uint64_t> {}(std::get<1>(key)) << 1);
        return m_shards[hash % m_shards.size()];
    }
    // Mutable because find() is const yet needs a shard whose mutex it can lock.
    mutable std::array<Shard, 16> m_shards;
};

// What a temp token stands for. The path must be stored in canonical form, since resolve_temp_uri
// compares the canonical form of a child against it component by component.
struct TransientGrant {
    fs::path path; // canonical
    // Decides whether a URI may name something below the token: File grants refuse that.
    TransientPathKind kind;
};

// One store for the whole process, built on first use. Entries of different apps and sessions
// share it and are kept apart only by the app id and session id in the key.
ShardedMap<TransientGrant>& transient_file_grants()
{
    static ShardedMap<TransientGrant> grants;
    return grants;
}

// The value is a mere marker: has_transient_file_reference asks whether the key is present and
// does not look at the bool.
ShardedMap<bool>& transient_file_reference_grants()
{
    static ShardedMap<bool> references;
    return references;
}

// --- path helpers ------------------------------------------------------------------------

// Whether `path` equals `base` or lies below it, compared component by component.
bool lies_within(fs::path const& path, fs::path const& base)
{
    // Both sides are normalized without touching the disk, so links are not followed here; callers
    // that care about them pass resolved paths. Comparing whole components keeps /data/app2 out of
    // /data/app, which a plain string prefix test would let in.
    auto const p = path.lexically_normal();
    auto const b = base.lexically_normal();
    auto pi = p.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        // A base written as /data/app/ ends in an empty component after normalizing. Without this
        // stop, /data/app/x would fail when "x" is compared with that empty name.
        if (bi->empty() && std::next(bi) == b.end())
            break; // a trailing separator of the base
        if (pi == p.end() || *pi != *bi)
            return false;
        ++pi;
    }
    return true;
}

// None when any component is missing or cannot be reached, so a result also tells the caller that
// the path exists.
std::optional<fs::path> canonical_or_none(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical;
}

// Where `path` really leads: links of its existing part followed, the rest taken as written.
fs::path real_target(fs::path const& path)
{
    std::error_code error;
    auto target = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : target;
}

// Whether `path` (which need not exist) stays inside `base` once links are followed.
bool confined_to(fs::path const& path, fs::path const& base)
{
    // The base is resolved as well as the path. Otherwise a base that itself sits behind a link
    // would never match the resolved form of its own files.
    return lies_within(real_target(path), real_target(base));
}

// On Windows these characters can mark a drive or separate components, so a segment that holds one
// is not a plain name there.
bool has_colon_or_backslash(std::string_view text) { return text.find_first_of(":\\") != std::string_view::npos; }

// Trims the ends only: "//a/b//" becomes "a/b", "a//b" stays as it is, and "///" becomes empty.
// The result is a view into the argument, which must outlive it.
std::string_view strip_slashes(std::string_view text)
{
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

NyAppError not_found(std::string_view text) { return NyAppError::resource_not_found(std::string(text)); }

// Encodes one path component, not a whole path, because "/" would turn into %2F. Letters, digits
// and - . _ ~ pass through; any other byte becomes two uppercase hex digits, so a space gives %20
// and the two UTF-8 bytes of é give %C3%A9.
std::string percent_encode_name(std::string_view name)
{
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
            || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}

// --- resolution ----------------------------------------------------------------------------

std::expected<fs::path, NyAppError> NyApp::package_file(fs::path const& root, std::string_view relative,
    std::string_view uri) const
{
    // Joining an absolute path would replace the root altogether, so callers strip leading slashes
    // first, and the confinement test would refuse the result in any case. The answer is the
    // joined path as written, which need not exist yet.
    auto const joined = root / std::string(relative);
    if (!confined_to(joined, root))
        return std::unexpected(not_found(uri));
    return joined;
}

std::expected<fs::path, NyAppError> NyApp::resolve_accessible_path(std::string_view path) const
{
    auto const s = base::trim(path);
    if (s.empty())
        return std::unexpected(not_found("empty path"));
    // This test has to come before the ones below, which would read the text as a file path or as
    // a network URL.
    if (s.starts_with("ny://")) {
        auto uri = NyUri::parse(s);
        if (!uri)
            return std::unexpected(NyAppError::invalid_parameter("invalid ny uri: " + uri.error()));
        return resolve_ny_path_uri(uri->as_str());
    }
    if (auto colon = s.find(':'); colon != std::string_view::npos && s.substr(colon + 1).starts_with("//")) {
        auto const scheme = base::to_ascii_lower(s.substr(0, colon));
        for (std::string_view network : { "http", "https", "ftp", "ftps", "ws", "wss" })
            if (scheme == network)
                return std::unexpected(NyAppError::invalid_parameter(fmt::format(
                    "{} URLs are not supported here: download the file first (for example with ny.downloadFile) and "
                    "pass the returned ny:// path",
                    scheme)));
    }
    // Only a component that is exactly ".." is refused, so "a..b" passes. The refusal holds even
    // where the path would end up inside a folder, because dropping ".." from the text and
    // following it through a link can lead to different places.
    fs::path const given { std::string(s) };
    for (auto const& component : given)
        if (component == "..")
            return std::unexpected(not_found("directory traversal not allowed"));

    if (!s.starts_with('/')) {
        if (has_invalid_segment(s))
            return std::unexpected(not_found("directory traversal not allowed"));
        // A relative path is looked up in one place only: the synced development root if there is
        // one, else the built-in bundle, else the package folder. resolve_ny_path_uri and
        // read_bytes use the same order, so a file is found in the same source whichever way it is
        // named.
        if (auto root = synced_dev_root()) {
            auto joined = *root / given;
            if (!confined_to(joined, *root))
                return std::unexpected(not_found("Access denied: " + std::string(s)));
            return joined;
        }
        // A built-in bundle has no folder to point into, so the resource is copied into the user
        // cache and the path of the copy is returned.
        if (is_builtin_bundle())
            return materialize_builtin_resource(s);
        auto joined = m_nyapp_dir / given;
        if (!confined_to(joined, m_nyapp_dir))
            return std::unexpected(not_found("Access denied: " + std::string(s)));
        return joined;
    }

    // Both the spelling and the real target must lie in the development root. If either does not,
    // the path is not refused yet but still tried against the app's own folders below.
    if (auto root = synced_dev_root(); root && lies_within(given, *root) && confined_to(given, *root))
        return given;

    // NB: an existing path is answered in its canonical form; a path that does not exist yet
    // is answered as given, but only when the part that does exist leads into the folder.
    auto const cs = canonical_or_none(given);
    // The target decides which folder the path belongs to, also for a file about to be created:
    // its existing parents have their links followed and the missing rest is appended.
    auto const target = real_target(given);
    for (auto const* base : { &m_nyapp_dir, &m_user_data_dir, &m_user_cache_dir, &m_temp_dir }) {
        if (base->empty())
            continue;
        // A folder that does not exist on disk has no canonical form and cannot match, so it is
        // skipped.
        auto const canonical_base = canonical_or_none(*base);
        if (!canonical_base)
            continue;
        if (!lies_within(target, *canonical_base))
            continue;
        if (cs)
            return *cs;
        // A path that does not exist yet must also be spelled beneath the folder as the app knows
        // it, since it is handed back unchanged. Otherwise the search moves on to the next folder.
        if (lies_within(given, *base))
            return given;
    }
    return std::unexpected(not_found("Access denied: " + std::string(s)));
}

std::expected<fs::path, NyAppError> NyApp::resolve_ny_path_uri(std::string_view u) const
{
    auto const uri = UriParts::parse(u);
    if (!uri)
        return std::unexpected(NyAppError::invalid_parameter("invalid ny uri"));
    if (uri->scheme != "ny")
        return std::unexpected(NyAppError::invalid_parameter("invalid ny uri scheme"));
    auto const host = uri->host.value_or("");
    if (host == "userdata" || host == "usercache") {
        auto const& dir = host == "userdata" ? m_user_data_dir : m_user_cache_dir;
        // The segment checks below look at the decoded text, which is the same text that is then
        // joined to the folder.
        auto const decoded = decode_ny_path(uri->path);
        auto const rest = strip_slashes(decoded);
        // Naming the user data or cache folder itself is allowed, unlike the nyapp host below,
        // where an empty remainder is refused.
        if (rest.empty())
            return dir;
        if (has_invalid_segment(rest) || has_colon_or_backslash(rest))
            return std::unexpected(not_found(u));
        return package_file(dir, rest, u);
    }
    if (host == "nyapp") {
        auto const decoded = decode_ny_path(uri->path);
        auto path = std::string_view(decoded);
        while (path.starts_with('/'))
            path.remove_prefix(1);
        // The first segment must be this app's own id. With the id "demo", "/demo/img/a.png"
        // splits at 4 and leaves "img/a.png"; another id, or "demo" with nothing after it, is not
        // found.
        auto const slash = path.find('/');
        if (slash == std::string_view::npos || path.substr(0, slash) != m_appid)
            return std::unexpected(not_found(u));
        auto const rest = strip_slashes(path.substr(slash + 1));
        if (rest.empty() || has_invalid_segment(rest) || has_colon_or_backslash(rest))
            return std::unexpected(not_found(u));
        if (auto root = synced_dev_root())
            return package_file(*root, rest, u);
        if (is_builtin_bundle())
            return materialize_builtin_resource(rest);
        return package_file(m_nyapp_dir, rest, u);
    }
    // The path is handed over undecoded, because the token has to be split off before the rest is
    // decoded.
    if (host == "temp")
        return resolve_temp_uri(u, uri->query, uri->path);
    return std::unexpected(not_found("unsupported ny uri host: " + std::string(u)));
}

std::expected<fs::path, NyAppError> NyApp::resolve_temp_uri(std::string_view u, std::optional<std::string> const& query,
    std::string_view raw_path) const
{
    if (query)
        return std::unexpected(not_found(u));
    auto const path = strip_slashes(raw_path);
    auto const slash = path.find('/');
    auto const token = path.substr(0, slash);
    if (token.empty() || token.find('\\') != std::string_view::npos)
        return std::unexpected(not_found(u));
    // The key holds this app's id and current session id, so a token issued to another app or in
    // another session is simply not found.
    auto const grant
        = transient_file_grants().find(GrantKey(m_appid, m_session.id(), std::string(token)));
    if (!grant)
        return std::unexpected(not_found("temporary file grant not found: " + std::string(u)));
    // The token alone names the granted file or directory itself. Trailing slashes were stripped
    // above, so "token/" ends here too.
    if (slash == std::string_view::npos)
        return grant->path;
    if (grant->kind == TransientPathKind::File)
        return std::unexpected(not_found(u));

    // Decoding comes before the segment walk, so a slash that appears only through decoding still
    // splits segments and each piece is checked.
    auto const child = decode_ny_path(path.substr(slash + 1));
    auto const refuse = [&] { return std::unexpected(not_found("temporary grant path: " + child)); };
    if (child.empty() || child.starts_with('/'))
        return refuse();
    // Walks the segments between slashes: for "a/b", start 0 gives "a", then start 2 gives "b" and
    // the loop ends. An empty segment is refused, so "a//b" and a decoded "a/" both fail.
    std::size_t start = 0;
    while (true) {
        auto const next = child.find('/', start);
        auto const segment = std::string_view(child).substr(start, next == std::string::npos ? std::string::npos : next - start);
        if (segment.empty() || segment == "." || segment == ".." || has_colon_or_backslash(segment))
            return refuse();
        if (next == std::string::npos)
            break;
        start = next + 1;
    }
    // The child must exist, as canonical_or_none fails otherwise. Its real location is then
    // compared with the granted directory, which refuses a link inside the grant that leads out of
    // it.
    auto const canonical = canonical_or_none(grant->path / child);
    if (!canonical || !lies_within(*canonical, grant->path))
        return refuse();
    return *canonical;
}

std::expected<fs::path, NyAppError> NyApp::resolve_plugin_resource_path(std::string_view plugin_id,
    std::string_view path) const
{
    auto plugins = config_snapshot().plugins;
    return plugin_paths::resolve_plugin_resource_path(app_data_dir(), plugins, plugin_id, path);
}

// --- package files -------------------------------------------------------------------------

std::expected<std::string, NyAppError> NyApp::read_bytes(std::string_view path) const
{
    // Such a host has no files at all, so it is turned away before any root is worked out.
    if (m_bundle_source.kind() == NyAppBundleSource::Kind::Synthetic)
        return std::unexpected(
            not_found(fmt::format("{}: synthetic nyapp host {} has no on-disk content", path, m_appid)));

    // Package paths are relative: a leading "/" is dropped, and nothing may climb out.
    auto relative = path;
    while (relative.starts_with('/'))
        relative.remove_prefix(1);
    auto const outside = [&](fs::path const& resolved) {
        return std::unexpected(not_found(fmt::format("{}:path leaves the package (resolved: {})", path, resolved.string())));
    };

    // Plugin pages are recognized before the package is consulted, so a path of that form is
    // answered by the plugin and never by a package file of the same name.
    if (auto plugin = plugin_paths::parse_plugin_page_path(relative)) {
        auto plugins = config_snapshot().plugins;
        return plugin_paths::read_plugin_resource(app_data_dir(), plugins, plugin->first, plugin->second);
    }
    // No root means that the bundle is built in and its bytes come from the runtime's assets
    // instead of a folder.
    auto const root = [&]() -> std::optional<fs::path> {
        if (auto dev = synced_dev_root())
            return dev;
        if (is_builtin_bundle())
            return std::nullopt;
        return m_nyapp_dir;
    }();
    if (!root) {
        std::string appid = m_appid;
        // Trailing slashes of the id are dropped so that exactly one separator is added when the
        // asset name is built.
        while (appid.ends_with('/'))
            appid.pop_back();
        auto const asset = appid + "/" + std::string(relative);
        if (has_invalid_segment(relative))
            return std::unexpected(not_found(fmt::format("{}:path leaves the package (asset: {})", path, asset)));
        auto bytes = m_runtime->read_asset(asset);
        if (!bytes)
            return std::unexpected(not_found(fmt::format("{}:{} (asset: {})", path, bytes.error().to_string(), asset)));
        return std::move(*bytes);
    }
    // Opened beneath the package folder, so that no link in the package, however it chains,
    // reads a file outside it.
    auto const file = *root / std::string(relative);
    if (has_invalid_segment(relative))
        return outside(file);
    auto bytes = base::read_file_beneath(*root, std::string(relative));
    // Leaving the root gets the same answer as the textual check above; other failures, such as a
    // missing file, carry their own description. The joined file path serves only these messages,
    // since the read itself takes the root and the relative path separately.
    if (!bytes && base::leaves_root(bytes.error()))
        return outside(file);
    if (!bytes)
        return std::unexpected(not_found(
            fmt::format("{}:{} (resolved: {})", path, base::describe_beneath_error(bytes.error()), file.string())));
    return std::move(*bytes);
}

// Gives a built-in resource a real path by copying it to native-resources in the user cache. Each
// call reads and writes the resource again, so an existing copy is replaced. clear_user_cache
// deletes these copies, after which a path returned earlier no longer leads to a file.
std::expected<fs::path, NyAppError> NyApp::materialize_builtin_resource(std::string_view path) const
{
    auto bytes = VELMORA_TRY(read_bytes(path));
    auto relative = path;
    while (relative.starts_with('/'))
        relative.remove_prefix(1);
    auto const base = m_user_cache_dir / "native-resources";
    auto const destination = base / std::string(relative);
    if (has_invalid_segment(relative) || !confined_to(destination, base))
        return std::unexpected(not_found("Access denied: " + destination.string()));
    auto const parent = destination.parent_path();
    if (parent.empty())
        return std::unexpected(NyAppError::invalid_parameter("native resource has no parent: " + destination.string()));
    if (auto made = base::create_private_directories(parent); !made)
        return std::unexpected(NyAppError::io(fmt::format("failed to create {}: {}", parent.string(), made.error().message())));
    // Written beside and renamed into place, so that a reader of an earlier copy never sees a
    // half-written file.
    base::AtomicWriteOptions options;
    options.temp_path = destination;
    // The temporary name is the destination plus a random suffix, so "a.png" is written as
    // "a.png.tmp-" and a UUID in the same folder. Staying in that folder keeps the rename within
    // one file system, and the suffix keeps two simultaneous calls from writing to the same
    // temporary file.
    options.temp_path += ".tmp-" + base::random_uuid_v4();
    if (auto written = base::write_file_atomically(destination, bytes, options); !written)
        return std::unexpected(
            NyAppError::io(fmt::format("failed to write {}: {}", destination.string(), written.error().message())));
    return destination;
}

// --- transient grants ----------------------------------------------------------------------

std::expected<NyUri, NyAppError> NyApp::grant_transient_path_access(fs::path const& path, TransientPathKind kind) const
{
    std::error_code error;
    // Resolved once at grant time: the token then stands for the real location, and changing a
    // link on the original path later does not redirect it.
    auto const canonical = fs::canonical(path, error);
    if (error)
        return std::unexpected(not_found(fmt::format("transient path {}: {}", path.string(), error.message())));
    auto const status = fs::status(canonical, error);
    if (error)
        return std::unexpected(NyAppError::io(error.message()));
    // The kind must match what is on disk. A socket or a device is neither a regular file nor a
    // directory and cannot be granted.
    bool const matches = kind == TransientPathKind::File ? fs::is_regular_file(status) : fs::is_directory(status);
    if (!matches)
        return std::unexpected(NyAppError::invalid_parameter("invalid transient path kind: " + canonical.string()));
    // Each call makes a fresh token, so granting one path twice yields two URIs, both usable until
    // the session's grants are cleared.
    auto token = base::random_uuid_v4();
    transient_file_grants().insert(GrantKey(m_appid, m_session.id(), token), TransientGrant { canonical, kind });
    auto uri = NyUri::parse("ny://temp/" + token);
    if (!uri)
        return std::unexpected(NyAppError::invalid_parameter(uri.error()));
    return std::move(*uri);
}

std::optional<std::string> NyApp::to_uri(fs::path const& path) const
{
    // Temp files are tried first and get a token instead of a URI that spells out their path. The
    // emptiness test matters because an empty base has no components to compare, so lies_within
    // would accept any path.
    if (!m_temp_dir.empty() && lies_within(path, m_temp_dir)) {
        std::error_code error;
        // A directory counts as size 0, while a file that is missing or cannot be measured sets
        // the error and gets no URI. The host's quota hook then has its say before a grant is
        // made.
        auto const size = fs::is_directory(path, error) ? 0 : fs::file_size(path, error);
        if (error || !nyapp_host_hooks().temp_quota_allows(m_temp_dir, path, size))
            return std::nullopt;
        auto granted = grant_transient_file_access(path);
        if (!granted)
            return std::nullopt;
        return granted->as_str();
    }
    // Finds the folder and the path relative to it in two passes. The first compares the spelling
    // only and needs no existing file; the second compares canonical forms, which catches an
    // existing path that reaches the folder by way of a link.
    auto const remainder = [&]() -> std::optional<std::pair<std::string_view, fs::path>> {
        for (auto const& [host, dir] : { std::pair<std::string_view, fs::path const*> { "usercache", &m_user_cache_dir },
                 { "userdata", &m_user_data_dir } })
            if (lies_within(path, *dir))
                return std::pair { host, path.lexically_normal().lexically_relative(dir->lexically_normal()) };
        auto const canonical = canonical_or_none(path);
        if (!canonical)
            return std::nullopt;
        for (auto const& [host, dir] : { std::pair<std::string_view, fs::path const*> { "usercache", &m_user_cache_dir },
                 { "userdata", &m_user_data_dir } }) {
            auto const canonical_dir = canonical_or_none(*dir);
            if (canonical_dir && lies_within(*canonical, *canonical_dir))
                return std::pair { host, canonical->lexically_relative(*canonical_dir) };
        }
        return std::nullopt;
    }();
    if (!remainder)
        return std::nullopt;
    std::string joined;
    std::size_t names = 0;
    for (auto const& component : remainder->second) {
        auto const name = component.string();
        // The folder itself has "." as its relative path, so it gets no URI; nor does a remainder
        // that climbs or carries a root.
        if (name.empty() || name == "." || name == ".." || component.has_root_path())
            return std::nullopt;
        if (!joined.empty())
            joined += '/';
        // Encoding runs component by component and the slashes are added separately, so they stay
        // separators: "my dir/a.png" becomes "my%20dir/a.png".
        joined += percent_encode_name(base::utf8_lossy(name));
        ++names;
    }
    if (names == 0)
        return std::nullopt;
    auto text = fmt::format("ny://{}/{}", remainder->first, joined);
    if (!NyUri::parse(text))
        return std::nullopt;
    return text;
}

std::expected<std::string, NyAppError> normalize_transient_file_reference(std::string_view reference)
{
    auto const invalid = [] { return std::unexpected(NyAppError::invalid_parameter("invalid transient file reference")); };
    auto const trimmed = base::trim(reference);
    if (trimmed.empty())
        return invalid();
    // Control characters: C0, DEL, and C1 (U+0080..U+009F, written C2 80..C2 9F in UTF-8).
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        auto const c = static_cast<unsigned char>(trimmed[i]);
        if (c < 0x20 || c == 0x7F)
            return invalid();
        if (c == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) >= 0x80
            && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F)
            return invalid();
    }
    auto const colon = trimmed.find(':');
    if (colon == std::string_view::npos)
        return invalid();
    // Lowercased for the comparison only. The returned text keeps its case, so "FILE:x" and
    // "file:x" are both valid but count as two different references.
    auto const scheme = base::to_ascii_lower(trimmed.substr(0, colon));
    if (scheme != "content" && scheme != "datashare" && scheme != "file")
        return invalid();
    return std::string(trimmed);
}

std::expected<void, NyAppError> record_transient_file_reference(std::string_view app_id, std::uint64_t session_id,
    std::string_view reference)
{
    auto normalized = VELMORA_TRY(normalize_transient_file_reference(reference));
    // Stored under the normalized text, the same form that has_transient_file_reference looks up,
    // so surrounding white space makes no difference. Recording a reference twice has no further
    // effect.
    transient_file_reference_grants().insert(GrantKey(std::string(app_id), session_id, std::move(normalized)), true);
    return {};
}

bool NyApp::has_transient_file_reference(std::string_view reference) const
{
    auto normalized = normalize_transient_file_reference(reference);
    // An invalid reference can never have been recorded, so it is answered as absent and not as an
    // error.
    if (!normalized)
        return false;
    return transient_file_reference_grants().find(GrantKey(m_appid, m_session.id(), std::move(*normalized))).has_value();
}

// Ends all transient access of this session: tokens and references stop resolving, then the temp
// folder is deleted. Granted files outside that folder stay on disk. Deletion errors are ignored,
// and the folder is not recreated here.
void NyApp::clear_transient_files() const
{
    transient_file_grants().remove_session(m_appid, m_session.id());
    transient_file_reference_grants().remove_session(m_appid, m_session.id());
    if (!m_temp_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_temp_dir, ignored);
    }
}

std::expected<void, NyAppError> NyApp::clear_user_cache() const
{
    std::error_code error;
    // Looks at the entry itself without following a link, so a dangling link in the folder's place
    // also counts as present. remove_all then deletes such a link and leaves its target alone.
    if (fs::exists(fs::symlink_status(m_user_cache_dir, error))) {
        fs::remove_all(m_user_cache_dir, error);
        if (error)
            return std::unexpected(
                NyAppError::io(fmt::format("failed to remove {}: {}", m_user_cache_dir.string(), error.message())));
    }
    // Runs also when there was nothing to remove, so on success the cache folder exists and is
    // empty.
    if (auto made = base::create_private_directories(m_user_cache_dir); !made)
        return std::unexpected(
            NyAppError::io(fmt::format("failed to recreate {}: {}", m_user_cache_dir.string(), made.error().message())));
    return {};
}

}
