#include "devtool_internal.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace velmora::devtool {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr char const* SYNC_TARGET = "velmora::devtool::sync";
// Longer distHash values could not name the staging folder on common file systems.
constexpr std::size_t MAX_DIST_HASH_LENGTH = 200;

bool is_valid_relative_path(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    // The cache keeps its own record of the bundle under this name at the root.
    if (path == LOCAL_MANIFEST_NAME)
        return false;
    while (true) {
        auto const slash = path.find('/');
        auto const component = path.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

// A distHash names the staging folder, so it must stay one plain name.
bool is_valid_dist_hash(std::string_view hash)
{
    return hash.size() <= MAX_DIST_HASH_LENGTH && hash.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string_view> sha256_hex_of(std::string_view hash)
{
    hash = base::trim_ascii(hash);
    for (std::string_view prefix : { "sha256:", "sha256-", "SHA256:", "SHA256-" })
        if (hash.starts_with(prefix)) {
            hash.remove_prefix(prefix.size());
            break;
        }
    if (hash.size() != 64)
        return std::nullopt;
    for (char c : hash)
        if (base::hex_digit_value(c) < 0)
            return std::nullopt;
    return hash;
}

std::string error_text(std::error_code const& error) { return error.message(); }

fs::path app_cache_dir(fs::path const& data_dir, std::string_view appid)
{
    return data_dir / "velmora" / "dev-nyapps" / cache_dir_name(appid);
}

std::optional<DevManifest> read_local_manifest(fs::path const& current)
{
    std::ifstream in(current / LOCAL_MANIFEST_NAME, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    auto manifest = parse_dev_manifest(text);
    if (!manifest)
        return std::nullopt;
    return std::move(*manifest);
}

std::expected<void, std::string> write_bytes(fs::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out)
        out.close();
    if (!out)
        return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    return {};
}

// Two synchronisations of one app would build and publish the same folders at once.
std::shared_ptr<std::mutex> app_sync_lock(std::string const& appid)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard lock(mutex);
    auto& entry = locks[appid];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

std::expected<void, std::string> place_file(DevManifestFile const& file, std::string const& file_url,
    DevManifest const* old_manifest, std::map<std::string_view, DevManifestFile const*> const& old_files,
    fs::path const& current, fs::path const& staging)
{
    auto const target = staging / file.path;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return std::unexpected(fmt::format("failed to create {}: {}", target.parent_path().string(), error_text(error)));

    auto const cached = current / file.path;
    auto const old = old_manifest ? old_files.find(file.path) : old_files.end();
    if (old != old_files.end() && old->second->hash == file.hash && old->second->size == file.size
        && fs::is_regular_file(cached, error)) {
        fs::copy_file(cached, target, fs::copy_options::overwrite_existing, error);
        if (error)
            return std::unexpected(fmt::format("failed to copy cached dev file {} to {}: {}", cached.string(),
                target.string(), error_text(error)));
        auto const length = fs::file_size(target, error);
        if (error)
            return std::unexpected(fmt::format("failed to inspect {}: {}", target.string(), error_text(error)));
        if (length != file.size)
            return std::unexpected(
                fmt::format("cached dev file size mismatch for {}: expected {}, got {}", file.path, file.size, length));
        return {};
    }

    auto response = VELMORA_TRY(sync::http_get(file_url, file.size));
    if (response.status != 200)
        return std::unexpected(fmt::format("GET {} returned HTTP {}", file_url, response.status));
    if (response.body.size() != file.size)
        return std::unexpected(fmt::format(
            "dev file size mismatch for {}: expected {}, got {}", file.path, file.size, response.body.size()));
    if (matches_hash(file.hash, response.body) != true)
        return std::unexpected(fmt::format("dev file hash mismatch for {}: expected {}", file.path, file.hash));
    if (auto written = write_bytes(target, response.body); !written)
        return std::unexpected(fmt::format("failed to write {}: {}", target.string(), written.error()));
    return {};
}

// Replaces "current" with the staging folder. "current" is never missing afterwards: when the
// second rename fails, the former bundle is moved back.
std::expected<void, std::string> publish(fs::path const& cache_dir, fs::path const& staging)
{
    auto const current = cache_dir / "current";
    auto const previous = cache_dir / "previous";
    std::error_code ignored;
    fs::remove_all(previous, ignored);
    bool const had_current = fs::exists(current, ignored);
    if (had_current) {
        std::error_code error;
        fs::rename(current, previous, error);
        if (error)
            return std::unexpected(
                fmt::format("failed to move {} to {}: {}", current.string(), previous.string(), error_text(error)));
    }
    std::error_code error;
    fs::rename(staging, current, error);
    if (error) {
        if (had_current)
            fs::rename(previous, current, ignored);
        return std::unexpected(
            fmt::format("failed to publish {} to {}: {}", staging.string(), current.string(), error_text(error)));
    }
    fs::remove_all(previous, ignored);
    return {};
}

}

json::Result decode(json::Value const& value, DevManifestFile& out)
{
    json::RecordReader record(value, "struct DevManifestFile");
    record.required("path", out.path);
    record.required("hash", out.hash);
    record.required("size", out.size);
    return record.finish();
}

json::Result decode(json::Value const& value, DevManifest& out)
{
    json::RecordReader record(value, "struct DevManifest");
    record.required("appId", out.app_id);
    record.required("version", out.version);
    record.required("distHash", out.dist_hash);
    record.required("files", out.files, [](json::Value const& files, std::vector<DevManifestFile>& list) {
        list.clear();
        if (!files.is_array())
            return json::Result(std::unexpected(json::Error::invalid_type(files, "a sequence")));
        for (auto const& entry : files)
            if (auto result = decode(entry, list.emplace_back()); !result)
                return result;
        return json::Result {};
    });
    return record.finish();
}

std::expected<DevManifest, std::string> parse_dev_manifest(std::string_view text)
{
    auto manifest = json::parse_as<DevManifest>(text);
    if (!manifest)
        return std::unexpected(manifest.error().text());
    return std::move(*manifest);
}

std::string write_dev_manifest(DevManifest const& manifest)
{
    json::Value files = json::Value::array();
    for (auto const& file : manifest.files)
        files.push_back(json::Value { { "path", file.path }, { "hash", file.hash }, { "size", file.size } });
    json::Value value = json::Value::object();
    value["appId"] = manifest.app_id;
    value["version"] = manifest.version;
    value["distHash"] = manifest.dist_hash;
    value["files"] = std::move(files);
    return json::write_pretty(value);
}

std::expected<void, std::string> check_dev_manifest(DevManifest const& manifest, std::string_view requested_appid)
{
    if (manifest.app_id != requested_appid)
        return std::unexpected(fmt::format(
            "dev manifest appId '{}' does not match requested appId '{}'", manifest.app_id, requested_appid));
    if (base::is_blank(manifest.version) || base::is_blank(manifest.dist_hash))
        return std::unexpected(std::string("dev manifest missing version or distHash"));
    if (!is_valid_dist_hash(manifest.dist_hash))
        return std::unexpected(fmt::format("invalid dev manifest distHash: {}", manifest.dist_hash));
    std::set<std::string_view> seen;
    bool has_nyapp_json = false;
    for (auto const& file : manifest.files) {
        if (!is_valid_relative_path(file.path))
            return std::unexpected(fmt::format("invalid relative dev file path: {}", file.path));
        if (base::is_blank(file.hash))
            return std::unexpected(fmt::format("dev manifest file missing hash: {}", file.path));
        if (!sha256_hex_of(file.hash))
            return std::unexpected(fmt::format("unsupported dev file hash for {}: {}", file.path, file.hash));
        if (file.size > sync::MAX_FILE_BYTES)
            return std::unexpected(fmt::format(
                "dev file {} is too large: {} bytes (at most {})", file.path, file.size, sync::MAX_FILE_BYTES));
        if (!seen.insert(file.path).second)
            return std::unexpected(fmt::format("duplicate dev manifest file: {}", file.path));
        has_nyapp_json = has_nyapp_json || file.path == "nyapp.json";
    }
    if (!has_nyapp_json)
        return std::unexpected(std::string("dev manifest does not include nyapp.json"));
    return {};
}

bool is_plain_app_id(std::string_view appid)
{
    return !appid.empty() && appid != "." && appid != ".."
        && appid.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string cache_dir_name(std::string_view appid)
{
    std::string name;
    // One character each, whole: its first byte is plain or not.
    for (std::size_t i = 0; i < appid.size(); i += base::utf8_character_offset(appid.substr(i), 1)) {
        auto const c = static_cast<unsigned char>(appid[i]);
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_';
        name += plain ? static_cast<char>(c) : '_';
    }
    return name;
}

std::optional<bool> matches_hash(std::string_view hash, std::string_view content)
{
    auto const expected = sha256_hex_of(hash);
    if (!expected)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return false;
    for (unsigned int i = 0; i < length; ++i) {
        auto const high = base::hex_digit_value((*expected)[2 * i]);
        auto const low = base::hex_digit_value((*expected)[2 * i + 1]);
        if (digest[i] != static_cast<unsigned char>(high * 16 + low))
            return false;
    }
    return true;
}

std::expected<DevBundleSync, std::string> sync_dev_bundle_at(SyncTarget const& target, std::string_view requested)
{
    // 1. Configured at all?
    auto const appid = std::string(base::trim(requested));
    if (!target.base_url || base::is_blank(*target.base_url) || appid.empty())
        return DevBundleSync::not_configured();
    if (!is_plain_app_id(appid))
        return std::unexpected(fmt::format("invalid dev app id: {}", appid));
    auto const base_url = std::string(base::trim(*target.base_url));

    auto const guard = app_sync_lock(appid);
    std::lock_guard lock(*guard);

    // 2-4. The manifest, checked in full before anything is written.
    auto const encoded_id = sync::encode_path_component(appid);
    auto const manifest_url = sync::dev_bundle_url(base_url, fmt::format("nyapp/{}/manifest.json", encoded_id));
    auto response = VELMORA_TRY(sync::http_get(manifest_url, sync::MAX_MANIFEST_BYTES));
    if (response.status == 404)
        return DevBundleSync::not_published();
    if (response.status != 200)
        return std::unexpected(fmt::format("GET {} returned HTTP {}", manifest_url, response.status));
    auto manifest = parse_dev_manifest(response.body);
    if (!manifest)
        return std::unexpected(fmt::format("invalid dev manifest from {}: {}", manifest_url, manifest.error()));
    VELMORA_TRY_VOID(check_dev_manifest(*manifest, appid));

    // 5. An unchanged build is served from the cache as it is.
    auto const cache_dir = app_cache_dir(target.data_dir, appid);
    auto const current = cache_dir / "current";
    auto const old_manifest = read_local_manifest(current);
    std::error_code error;
    if (old_manifest && old_manifest->dist_hash == manifest->dist_hash && fs::is_regular_file(current / "nyapp.json", error)) {
        nyapp::register_nyapp_bundle_source(appid, nyapp::NyAppBundleSource::dev_root(current));
        VELMORA_LOG_INFO(SYNC_TARGET, "Using cached dev nyapp bundle for {}", appid);
        return DevBundleSync::synced(current);
    }

    // 6. A fresh staging folder for this build.
    fs::create_directories(cache_dir, error);
    if (error)
        return std::unexpected(fmt::format("failed to create {}: {}", cache_dir.string(), error_text(error)));
    auto const staging = cache_dir / ("staging-" + manifest->dist_hash);
    if (fs::exists(staging, error)) {
        fs::remove_all(staging, error);
        if (error)
            return std::unexpected(fmt::format("failed to clear {}: {}", staging.string(), error_text(error)));
    }
    fs::create_directory(staging, error);
    if (error)
        return std::unexpected(fmt::format("failed to create {}: {}", staging.string(), error_text(error)));

    // 7. Every file: copied from the cache when unchanged, else downloaded and verified.
    std::map<std::string_view, DevManifestFile const*> old_files;
    if (old_manifest)
        for (auto const& file : old_manifest->files)
            old_files.emplace(file.path, &file);
    for (auto const& file : manifest->files) {
        auto const file_url = sync::dev_bundle_url(base_url,
            fmt::format("nyapp/{}/files/{}", encoded_id, sync::encode_path_component(file.path)));
        VELMORA_TRY_VOID(place_file(file, file_url, old_manifest ? &*old_manifest : nullptr, old_files, current, staging));
    }

    // 8-9. The record of the build, then the switch.
    if (auto written = write_bytes(staging / LOCAL_MANIFEST_NAME, write_dev_manifest(*manifest)); !written)
        return std::unexpected(fmt::format("failed to write local dev manifest: {}", written.error()));
    VELMORA_TRY_VOID(publish(cache_dir, staging));

    // 10.
    nyapp::register_nyapp_bundle_source(appid, nyapp::NyAppBundleSource::dev_root(current));
    VELMORA_LOG_INFO(SYNC_TARGET, "Synced dev nyapp bundle for {} ({})", appid, manifest->dist_hash);
    return DevBundleSync::synced(current);
}

}

namespace sync {

std::string encode_path_component(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        bool const plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_';
        if (plain)
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

std::string dev_bundle_url(std::string_view base, std::string_view path)
{
    std::string_view query;
    if (auto const mark = base.find('?'); mark != std::string_view::npos) {
        query = base.substr(mark + 1);
        base = base.substr(0, mark);
    }
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::string url = fmt::format("{}/{}", base, path);
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    return url;
}

std::expected<DevBundleSync, std::string> sync_dev_bundle(platform::Platform const& platform, std::string_view appid)
{
    detail::SyncTarget target { .data_dir = platform.data_dir() };
    // A development server replaces a mini-app's code over plain HTTP, so only a development
    // build may name one: a production configuration that carries the key is not followed.
    if (auto const* config = app_context::app_config(); config && config->env == app_context::AppEnv::Dev)
        target.base_url = config->dev_bundle_base_url;
    return detail::sync_dev_bundle_at(target, appid);
}

}

}
