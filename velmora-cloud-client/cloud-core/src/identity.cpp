// What scripts are shown of an identity: the display table, one small record per identity in
// the state directory so that names survive a restart, and the avatar picture cached under the
// cache directory and handed to the calling mini-app through a file grant.

#include <velmora/cloud/state.h>

#include "background.h"
#include "state_inner.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/text/base64.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <thread>

namespace velmora::cloud {

namespace {

constexpr auto IDENTITY_TARGET = "velmora_cloud_client::runtime::identity";
constexpr auto ASSETS_TARGET = "velmora_cloud_client::runtime::identity::assets";
// Applied on both sides: put_identity_display refuses to write a larger record and
// read_cached_display deletes a larger file, so what is written also passes the size check when
// read back. A record of exactly 65536 bytes passes, one of 65537 does not.
constexpr std::uintmax_t DISPLAY_LIMIT = 65536;
constexpr std::uintmax_t AVATAR_LIMIT = 1048576;
// Read in both directions: the extension names the cache file and is recognised in a URL, the
// media type is matched against the answer's Content-Type. The order is also the order in which
// cached_avatar probes the disk.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> IMAGE_TYPES { {
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "webp", "image/webp" },
    { "gif", "image/gif" },
    { "avif", "image/avif" },
    { "heic", "image/heic" },
    { "heif", "image/heif" },
} };

std::string sha256_url64(std::string_view bytes)
{
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return base::base64_encode(std::span(digest.data(), size), base::Base64Alphabet::url, false);
}

// Key of the in-memory display table. The NUL between the parts keeps them apart: without it the
// id "ab" with server "c" would give the same key as "a" with "bc". scope_digest covers the same
// three values for the disk, so a change of scope has to be made in both.
std::string identity_key(CloudAppContext const& ctx, std::string_view tenant_id)
{
    std::string key = ctx.velmora_id;
    key.push_back('\0');
    key += host_config::normalize_server(ctx.server);
    key.push_back('\0');
    key += tenant_id;
    return key;
}

// Writes the object form that parse_record reads back by name, so a key changed here must change
// in KEYS too. Absent optionals go out as null, which the reader takes as absent. display.extra is
// not written, so a display loaded from disk comes without it.
std::string display_record(IdentityDisplay const& display)
{
    auto optional = [](std::optional<std::string> const& text) { return text ? json::Value(*text) : json::Value(); };
    json::Value record = json::Value::object();
    record["version"] = 1;
    record["tenant_name"] = display.tenant_name;
    record["tenant_short_name"] = display.tenant_short_name;
    record["logo_url"] = display.logo_url;
    record["user_id"] = optional(display.user_id);
    record["user_name"] = optional(display.user_name);
    record["user_avatar"] = optional(display.user_avatar);
    return record.dump();
}

// The record's display, none for another version, or the reader's error.
std::expected<std::optional<IdentityDisplay>, std::string> parse_record(std::string_view bytes)
{
    // Two shapes are accepted, an object with named fields and an array with the same fields in
    // the order of KEYS. Both are spread into f, so the checks after that see no difference
    // between them.
    auto parsed = json::parse(bytes);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    static constexpr std::array<std::string_view, 7> KEYS { "version", "tenant_name", "tenant_short_name", "logo_url",
        "user_id", "user_name", "user_avatar" };
    std::array<std::optional<json::Value>, 7> f;
    if (parsed->is_array()) {
        if (parsed->size() < 7)
            return std::unexpected(fmt::format("invalid length {}, expected struct CachedIdentityDisplay with 7 elements", parsed->size()));
        for (std::size_t i = 0; i < 7; ++i)
            f[i] = (*parsed)[i];
    } else if (parsed->is_object()) {
        for (std::size_t i = 0; i < 7; ++i)
            if (auto it = parsed->find(std::string(KEYS[i])); it != parsed->end())
                f[i] = *it;
    } else {
        return std::unexpected("invalid type, expected struct CachedIdentityDisplay");
    }
    if (!f[0] || !f[0]->is_number_unsigned() || f[0]->get<std::uint64_t>() > 255)
        return std::unexpected(f[0] ? "invalid type for `version`" : "missing field `version`");
    IdentityDisplay display;
    std::array<std::string*, 3> texts { &display.tenant_name, &display.tenant_short_name, &display.logo_url };
    for (std::size_t i = 1; i <= 3; ++i) {
        if (!f[i])
            return std::unexpected(fmt::format("missing field `{}`", KEYS[i]));
        if (!f[i]->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`", KEYS[i]));
        *texts[i - 1] = f[i]->get<std::string>();
    }
    std::array<std::optional<std::string>*, 3> optionals { &display.user_id, &display.user_name, &display.user_avatar };
    for (std::size_t i = 4; i <= 6; ++i) {
        if (!f[i] || f[i]->is_null())
            continue;
        if (!f[i]->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`", KEYS[i]));
        *optionals[i - 4] = f[i]->get<std::string>();
    }
    // The version is compared only after all fields were checked. A version 2 record with
    // well-formed fields yields an empty optional, while one that lacks tenant_name yields an
    // error; read_cached_display deletes the file in both cases, but only the second is reported.
    if (f[0]->get<std::uint64_t>() != 1)
        return std::optional<IdentityDisplay> {};
    return std::optional<IdentityDisplay>(std::move(display));
}

// Has three results: a display, an empty optional when there is no usable record, and an error
// text for the caller to log. A file that is too large, does not parse or has another version is
// deleted, so that it does not fail again at the next read; one that could not be read is kept.
std::expected<std::optional<IdentityDisplay>, std::string> read_cached_display(CloudAppContext const& ctx, std::string_view tenant_id)
{
    auto path = identity::display_cache_path(ctx, tenant_id);
    if (!path)
        return std::unexpected(path.error().message);
    std::error_code ec;
    auto const size = std::filesystem::file_size(*path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory)
            return std::optional<IdentityDisplay> {};
        return std::unexpected(fmt::format("read '{}' metadata failed: {}", path->string(), ec.message()));
    }
    std::error_code ignored;
    if (size > DISPLAY_LIMIT) {
        std::filesystem::remove(*path, ignored);
        return std::unexpected(fmt::format("'{}' exceeds the display cache limit", path->string()));
    }
    std::ifstream in(*path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof())
        return std::unexpected(fmt::format("read '{}' failed: {}", path->string(), "read error"));
    auto display = parse_record(bytes);
    if (!display) {
        std::filesystem::remove(*path, ignored);
        return std::unexpected(fmt::format("parse '{}' failed: {}", path->string(), display.error()));
    }
    if (!*display)
        std::filesystem::remove(*path, ignored);
    return display;
}

// Takes away pictures of earlier addresses and temporary files left by a broken-off write;
// subdirectories stay. Errors are ignored, since a leftover only costs space: lookups go by the
// key of the current address and do not find it.
void prune_avatar_dir(std::filesystem::path const& dir, std::filesystem::path const& keep)
{
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code kind;
        if (entry.path() != keep && !entry.is_directory(kind))
            std::filesystem::remove(entry.path(), kind);
    }
}

void cache_avatar(CloudAppContext const& ctx, std::string const& tenant_id, std::string const& url,
    std::optional<std::filesystem::path> const& anchors)
{
    auto warn = [](std::string const& error) { VELMORA_LOG_WARN(ASSETS_TARGET, "[velmora-cloud] {}", error); };
    auto dir = identity::avatar_dir(ctx, tenant_id);
    if (!dir)
        return warn(dir.error().message);
    auto const key = identity::avatar_key(url);
    // A hit is decided by the address alone, so a picture is not downloaded again while its
    // address stays the same. Pruning on a hit too removes what an earlier address left behind.
    if (auto cached = identity::cached_avatar(*dir, key, identity::source_extension(url))) {
        prune_avatar_dir(*dir, *cached);
        return;
    }
    auto fetched = identity::fetch_avatar(url, anchors);
    if (!fetched)
        return warn(fetched.error());
    if (auto created = base::create_private_directories(*dir); !created)
        return warn("create avatar cache failed: " + created.error().message());
    auto const file = *dir / (key + "." + fetched->second);
    if (auto written = identity::write_file_atomic(file, fetched->first); !written)
        return warn(written.error());
    // Pruning waits until the new file is in place; a failed download or write has returned before
    // this and leaves the older files alone.
    prune_avatar_dir(*dir, file);
}

}

namespace identity {

// Names both the record file and the avatar directory, so identities that differ in velmora id,
// normalized server or tenant do not share files. Changing the parts or their order makes the
// files already on disk unreachable, and they would stay behind.
std::string scope_digest(CloudAppContext const& ctx, std::string_view tenant_id)
{
    auto const environment = host_config::normalize_server(ctx.server);
    return auth_store::digest_parts({ ctx.velmora_id, environment, tenant_id });
}

std::string avatar_key(std::string_view url) { return sha256_url64(trim_unicode(url)); }

// Cuts off query and fragment and takes what follows the last dot: a path ending in
// Photo.JPEG?s=64 gives photo.jpeg, then jpeg, then jpg. If the last dot belongs to the host name,
// the rest is something like com/avatar, which is not in the table and gives nullopt.
std::optional<std::string> source_extension(std::string_view url)
{
    auto const cut = url.find_first_of("?#");
    auto part = base::to_ascii_lower(url.substr(0, cut));
    auto const dot = part.rfind('.');
    auto extension = dot == std::string::npos ? part : part.substr(dot + 1);
    if (extension == "jpeg")
        extension = "jpg";
    for (auto const& [known, type] : IMAGE_TYPES)
        if (extension == known)
            return extension;
    return std::nullopt;
}

std::optional<std::filesystem::path> cached_avatar(
    std::filesystem::path const& dir, std::string const& key, std::optional<std::string> const& preferred)
{
    std::vector<std::string> candidates;
    if (preferred)
        candidates.push_back(*preferred);
    for (auto const& [known, type] : IMAGE_TYPES)
        if (!preferred || known != *preferred)
            candidates.emplace_back(known);
    for (auto const& extension : candidates) {
        auto const path = dir / (key + "." + extension);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        auto const size = std::filesystem::file_size(path, ec);
        // An empty or oversized file counts as missing, so the search goes on and cache_avatar
        // fetches the picture again.
        if (!ec && size >= 1 && size <= AVATAR_LIMIT)
            return path;
    }
    return std::nullopt;
}

Result<std::filesystem::path> display_cache_path(CloudAppContext const& ctx, std::string_view tenant_id)
{
    auto state = ctx.host->app_state_dir();
    if (!state)
        return std::unexpected(internal_error("resolve app state directory failed: " + state.error().message));
    return *state / "velmora" / "cloud" / "identity-display" / (scope_digest(ctx, tenant_id) + ".json");
}

Result<std::filesystem::path> avatar_dir(CloudAppContext const& ctx, std::string_view tenant_id)
{
    auto cache = ctx.host->app_cache_dir();
    // Has to stop here, as an empty path joined with the parts below would become a path relative
    // to the working directory.
    if (cache.empty())
        return std::unexpected(internal_error("resolve identity asset cache failed: no cache directory"));
    return cache / "velmora" / "cloud" / "identity-assets" / "avatar" / scope_digest(ctx, tenant_id);
}

std::expected<void, std::string> write_file_atomic(std::filesystem::path const& path, std::string_view bytes)
{
    auto const parent = path.parent_path();
    if (parent.empty())
        return std::unexpected(fmt::format("'{}' has no parent", path.string()));
    // Who the person is signed in as, and their picture, are theirs alone.
    if (auto created = base::create_private_directories(parent); !created)
        return std::unexpected(fmt::format("create '{}' failed: {}", parent.string(), created.error().message()));
    auto uuid = base::random_uuid_v4();
    std::erase(uuid, '-');
    base::AtomicWriteOptions options;
    // The random name keeps two writers of the same path from sharing one temporary file.
    options.temp_path = parent / ("." + uuid + ".tmp");
    if (auto written = base::write_file_atomically(path, bytes, options); !written)
        return std::unexpected(fmt::format("write '{}' failed: {}", path.string(), written.error().message()));
    return {};
}

namespace {

struct Download {
    std::string body;
    std::string content_type;
    std::string location;
    bool too_large = false;
};

// Returning 0 for a non-empty piece makes curl break off the transfer, so no more than 1048576
// bytes are gathered in memory; too_large tells fetch_avatar why. With 1048570 bytes gathered, a
// piece of 6 is still taken and one of 7 is refused.
std::size_t on_avatar_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    auto const bytes = size * count;
    if (download->body.size() + bytes > AVATAR_LIMIT) {
        download->too_large = true;
        return 0;
    }
    download->body.append(data, bytes);
    return bytes;
}

// Gets one header line per call, also the status line and the closing blank line, which have no
// colon and are passed over. If a header repeats, the last one counts. The full size is returned
// even for an announced length over the limit, and fetch_avatar turns the download down
// afterwards.
std::size_t on_avatar_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    std::string_view line(data, size * count);
    auto const colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto const name = base::to_ascii_lower(line.substr(0, colon));
        auto value = std::string(base::trim(line.substr(colon + 1)));
        // The length test depends on its order: only digits get as far as std::stoull, and more
        // than seven of them already count as too large. A value such as 99999999999999999999 is
        // therefore never converted, where std::stoull would throw.
        if (name == "content-type")
            download->content_type = value;
        else if (name == "location")
            download->location = value;
        else if (name == "content-length" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos
            && (value.size() > 7 || std::stoull(value) > AVATAR_LIMIT))
            download->too_large = true;
    }
    return size * count;
}

// The URL as parsed (scheme, authority, path, query) for the exact-address comparison.
std::optional<std::string> canonical_url(std::string const& url)
{
    // No default scheme is allowed for, so a relative address fails to parse and gives nullopt.
    // The unique_ptr frees the handle on all paths, while text is owned by the caller and needs
    // curl_free.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    if (auto hash = out.find('#'); hash != std::string::npos)
        out.resize(hash);
    return out;
}

}

std::expected<std::pair<std::string, std::string>, std::string> fetch_avatar(
    std::string const& url, std::optional<std::filesystem::path> const& trust_anchors)
{
    auto const exact = canonical_url(url);
    if (!exact)
        return std::unexpected(std::string("invalid avatar URL: not an absolute URL"));
    if (url.rfind("https://", 0) != 0)
        return std::unexpected("identity avatar must use HTTPS");
    // Redirects are followed only back to the very same address: an avatar request never
    // reaches anything the identity answer did not name.
    std::string target = url;
    // Each pass has a new handle and a new Download, so nothing of a redirect's answer is mixed
    // into the next one. Five requests of up to ten seconds each are the most this call makes, and
    // it blocks for that time.
    for (int hop = 0; hop < 5; ++hop) {
        base::curl::Easy curl;
        if (!curl)
            return std::unexpected("build avatar request failed: no HTTP client");
        Download download;
        curl.add_header("Accept: image/*");
        auto* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, target.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_avatar_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_avatar_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &download);
        if (trust_anchors)
            curl_easy_setopt(h, CURLOPT_CAINFO, trust_anchors->c_str());
        auto const code = curl.perform();
        // Tested before the result code, because a transfer refused by on_avatar_body also ends in
        // a curl error, whose text would hide the cause.
        if (download.too_large)
            return std::unexpected("identity avatar exceeds 1 MiB");
        if (code != CURLE_OK)
            return std::unexpected(std::string("download avatar failed: ") + curl_easy_strerror(code));
        long const status = curl.response_code();
        // A 3xx answer without Location falls through to the status error. A relative Location
        // does not parse on its own and is treated as leaving the address.
        if (status >= 300 && status <= 399 && !download.location.empty()) {
            auto next = canonical_url(download.location);
            if (!next || *next != *exact)
                return std::unexpected("download avatar failed: Identity asset request left its IdInfo-provided URL");
            continue;
        }
        if (status < 200 || status > 299)
            return std::unexpected(fmt::format("download avatar returned HTTP {}", status));
        // Drops parameters and case: "Image/JPG; q=1" becomes image/jpg, then image/jpeg, which
        // the table maps to jpg. Without a semicolon, find gives npos and the whole value is used.
        auto type = base::to_ascii_lower(base::trim(std::string_view(download.content_type).substr(0, download.content_type.find(';'))));
        if (type == "image/jpg")
            type = "image/jpeg";
        std::optional<std::string> extension;
        for (auto const& [known, content] : IMAGE_TYPES)
            if (type == content)
                extension = std::string(known);
        // An answer with a generic type such as application/octet-stream still passes if the URL
        // ends in a known extension.
        if (!extension)
            extension = source_extension(url);
        if (!extension)
            return std::unexpected("identity avatar is not a supported image type");
        return std::make_pair(std::move(download.body), std::move(*extension));
    }
    return std::unexpected("download avatar failed: too many redirects");
}

}

// Writes the disk record, then the table, then starts the avatar download. The table is updated
// even when the disk write failed, so the names are right until the next restart. The avatar
// address has to be taken out before display is moved into the table.
void CloudState::put_identity_display(CloudAppContext const& ctx, std::string const& tenant_id, IdentityDisplay display) const
{
    auto persisted = [&]() -> std::expected<void, std::string> {
        auto path = identity::display_cache_path(ctx, tenant_id);
        if (!path)
            return std::unexpected(path.error().message);
        auto record = display_record(display);
        if (record.size() > DISPLAY_LIMIT)
            return std::unexpected("identity display exceeds the cache limit");
        return identity::write_file_atomic(*path, record);
    }();
    if (!persisted)
        VELMORA_LOG_WARN(IDENTITY_TARGET, "[velmora-cloud] persist identity display cache failed: {}", persisted.error());
    auto avatar = display.user_avatar ? trim_unicode(*display.user_avatar) : std::string();
    {
        std::lock_guard lock(m_inner->display_mutex);
        m_inner->displays[identity_key(ctx, tenant_id)] = std::move(display);
    }
    if (avatar.rfind("https://", 0) != 0)
        return;
    // The run can outlast this call, so it holds copies of the arguments and of m_inner and does
    // not capture this.
    run_in_background([inner = m_inner, ctx, tenant_id, avatar] {
        cache_avatar(ctx, tenant_id, avatar, inner->options.avatar_trust_anchors);
    });
}

void CloudState::wait_for_avatar_runs() const { (void)wait_for_background_runs(std::chrono::seconds(30)); }

// Memory and disk both have to be cleared: with the record left on disk, the next
// snapshot_identity would miss in the table and load the old names back. Each part is tried even
// if the one before it failed.
void CloudState::remove_identity_display(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    {
        std::lock_guard lock(m_inner->display_mutex);
        m_inner->displays.erase(identity_key(ctx, tenant_id));
    }
    if (auto path = identity::display_cache_path(ctx, tenant_id); !path) {
        VELMORA_LOG_WARN(IDENTITY_TARGET, "[velmora-cloud] remove identity display cache failed: {}", path.error().message);
    } else {
        std::error_code ec;
        if (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory)
            VELMORA_LOG_WARN(IDENTITY_TARGET, "[velmora-cloud] remove identity display cache failed: remove '{}' failed: {}",
                path->string(), ec.message());
    }
    if (auto dir = identity::avatar_dir(ctx, tenant_id)) {
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            VELMORA_LOG_WARN(IDENTITY_TARGET,
                "[velmora-cloud] remove identity asset cache failed: remove identity asset directory '{}' failed: {}",
                dir->string(), ec.message());
    }
}

// Looks for the names in the table, then on disk, then in the tenant itself. What comes from disk
// is put in the table; the fallback from the tenant is not, so a later snapshot looks at the disk
// again. The table's lock is not held while the file is read.
IdentitySnapshot CloudState::snapshot_identity(CloudAppContext const& ctx, StoredTenant const& tenant, bool active) const
{
    auto const key = identity_key(ctx, tenant.id);
    std::optional<IdentityDisplay> cached;
    {
        std::lock_guard lock(m_inner->display_mutex);
        if (auto it = m_inner->displays.find(key); it != m_inner->displays.end())
            cached = it->second;
    }
    if (!cached) {
        auto loaded = read_cached_display(ctx, tenant.id);
        if (!loaded) {
            VELMORA_LOG_WARN(IDENTITY_TARGET, "[velmora-cloud] read identity display cache failed: {}", loaded.error());
        } else if (*loaded) {
            cached = **loaded;
            std::lock_guard lock(m_inner->display_mutex);
            m_inner->displays[key] = **loaded;
        }
    }
    IdentityDisplay const display = cached ? *cached : IdentityDisplay::from_tenant(tenant);
    std::optional<std::string> resolved;
    auto const stored_avatar = display.user_avatar ? display.user_avatar : tenant.user_avatar;
    if (auto address = stored_avatar ? trim_unicode(*stored_avatar) : std::string(); !address.empty()) {
        // The stored address is the answer until a cached file with a grant replaces it, so a
        // picture not yet downloaded or a refused grant still leaves an address to show.
        resolved = address;
        if (address.rfind("https://", 0) == 0)
            if (auto dir = identity::avatar_dir(ctx, tenant.id))
                if (auto file = identity::cached_avatar(*dir, identity::avatar_key(address), identity::source_extension(address))) {
                    std::lock_guard lock(m_inner->grants_mutex);
                    // Drops what the same app was granted under other sessions, so the table
                    // keeps, for each app, only the grants of the session that asked last.
                    std::erase_if(m_inner->grants, [&](auto const& entry) {
                        return std::get<0>(entry.first) == ctx.app_id && std::get<1>(entry.first) != ctx.session_id;
                    });
                    auto const grant_key = std::make_tuple(ctx.app_id, ctx.session_id, file->string());
                    // Lookup and grant happen under one lock, so two snapshots at the same time do
                    // not ask the host twice for the same file.
                    if (auto it = m_inner->grants.find(grant_key); it != m_inner->grants.end()) {
                        resolved = it->second;
                    } else if (auto granted = ctx.host->grant_cached_asset(ctx.app_id, *file)) {
                        m_inner->grants[grant_key] = *granted;
                        resolved = *granted;
                    }
                }
    }
    IdentitySnapshot snapshot;
    snapshot.tenant_id = tenant.id;
    snapshot.name = display.tenant_name;
    snapshot.short_name = display.tenant_short_name;
    snapshot.logo_url = display.logo_url;
    snapshot.active = active;
    snapshot.user_id = display.user_id;
    snapshot.user_name = display.user_name.value_or("");
    snapshot.user_avatar = resolved ? *resolved : display.user_avatar.value_or("");
    snapshot.extra = display.extra;
    return snapshot;
}

}
