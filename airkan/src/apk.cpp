#include <airkan/apk.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>

namespace airkan::apk {

using error::Error;

namespace {

std::uint16_t u16(std::span<std::uint8_t const> d, std::size_t at) { return std::uint16_t(d[at] | d[at + 1] << 8); }
std::uint32_t u32(std::span<std::uint8_t const> d, std::size_t at)
{
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 | std::uint32_t(d[at + 3]) << 24;
}

std::string pool_string(std::span<std::uint8_t const> area, std::uint32_t offset, bool utf8)
{
    std::size_t p = offset;
    if (utf8) {
        if (p >= area.size())
            return {};
        p += (area[p] & 0x80) ? 2 : 1;
        if (p >= area.size())
            return {};
        std::size_t len = area[p];
        if (len & 0x80) {
            if (p + 1 >= area.size())
                return {};
            len = ((len & 0x7F) << 8) | area[p + 1];
            p += 2;
        } else {
            p += 1;
        }
        if (p + len > area.size())
            return {};
        return velmora::base::utf8_lossy({ reinterpret_cast<char const*>(area.data() + p), len });
    }
    if (p + 2 > area.size())
        return {};
    std::size_t len = u16(area, p);
    p += 2;
    if (len & 0x8000) {
        if (p + 2 > area.size())
            return {};
        len = ((len & 0x7FFF) << 16) | u16(area, p);
        p += 2;
    }
    if (len > (area.size() - p) / 2)
        return {};
    std::string out;
    for (std::size_t i = 0; i < len; ++i) {
        std::uint32_t u = u16(area, p + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < len) {
            std::uint32_t lo = u16(area, p + 2 * (i + 1));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                velmora::base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            u = 0xFFFD;
        velmora::base::append_utf8(out, u);
    }
    return out;
}

struct Attr {
    std::string text;
    std::uint32_t value = 0;
};

bool has_non_digit(std::string const& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return true;
    return false;
}

}

error::Result<ApkManifest> ApkManifest::parse(std::span<std::uint8_t const> data)
{
    if (data.size() < 8)
        return std::unexpected(Error::protocol("AXML data too small"));
    if (u16(data, 0) != 0x0003)
        return std::unexpected(Error::protocol(fmt::format("Invalid AXML header type: 0x{:04x} (expected 0x{:04x})", u16(data, 0), 3)));
    ApkManifest m;
    std::vector<std::string> strings;
    std::optional<std::string> current;
    bool main_seen = false;
    bool launcher_seen = false;
    auto valid = [&](std::uint32_t i) { return i < strings.size(); };
    auto mark_launcher = [&] {
        if (current && !m.launcher_activity)
            m.launcher_activity = current->starts_with('.') ? m.package + *current : *current;
        main_seen = launcher_seen = true;
    };

    std::size_t offset = 8;
    while (data.size() - offset >= 8) {
        std::uint32_t size = u32(data, offset + 4);
        if (size < 8 || size > data.size() - offset)
            break;
        auto chunk = data.subspan(offset, size);
        std::uint16_t type = u16(data, offset);
        if (type == 0x0001 && chunk.size() >= 28) {
            std::uint32_t count = u32(chunk, 8);
            bool utf8 = u32(chunk, 16) & 0x100;
            std::uint32_t start = u32(chunk, 20);
            if (start <= chunk.size() && std::uint64_t(28) + 4ull * count <= chunk.size()) {
                auto area = chunk.subspan(start);
                for (std::uint32_t i = 0; i < count; ++i)
                    strings.push_back(pool_string(area, u32(chunk, 28 + 4 * std::size_t(i)), utf8));
            }
        } else if (type == 0x0102 && chunk.size() >= 36) {
            std::uint32_t name_index = u32(chunk, 20);
            std::string name = valid(name_index) ? strings[name_index] : std::string();
            std::size_t attr_start = u16(chunk, 24);
            std::size_t stride = std::max<std::size_t>(u16(chunk, 26), 20);
            std::size_t count = u16(chunk, 28);
            std::map<std::string, Attr> attrs;
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t at = offset + 16 + attr_start + i * stride;
                if (at + 20 > data.size())
                    break;
                std::uint32_t ni = u32(data, at + 4);
                std::uint32_t raw = u32(data, at + 8);
                std::uint8_t dtype = data[at + 15];
                std::uint32_t word = u32(data, at + 16);
                Attr a;
                a.value = word;
                if (valid(raw))
                    a.text = strings[raw];
                else if (dtype == 0x03 && valid(word))
                    a.text = strings[word];
                else if (dtype == 0x12)
                    a.text = word ? "true" : "false";
                else
                    a.text = std::to_string(word);
                attrs[valid(ni) ? strings[ni] : "attr_" + std::to_string(ni)] = std::move(a);
            }
            auto attr = [&](char const* n) -> Attr const* {
                auto it = attrs.find(n);
                return it == attrs.end() ? nullptr : &it->second;
            };
            bool activity_started = false;
            if (name == "manifest") {
                if (auto a = attr("package"))
                    m.package = a->text;
                if (auto a = attr("versionName"))
                    m.version_name = a->text;
                if (auto a = attr("versionCode"))
                    m.version_code = a->value;
            } else if (name == "uses-sdk") {
                if (auto a = attr("minSdkVersion"))
                    m.min_sdk = a->value;
                if (auto a = attr("targetSdkVersion"))
                    m.target_sdk = a->value;
            } else if (name == "application") {
                if (auto a = attr("label"); a && has_non_digit(a->text) && !a->text.empty())
                    m.label = a->text;
            } else if (name == "uses-permission") {
                if (auto a = attr("name"))
                    m.permissions.push_back(a->text);
            } else if (name == "activity") {
                if (auto a = attr("name")) {
                    current = a->text;
                    m.activities.push_back(a->text);
                    main_seen = launcher_seen = false;
                    activity_started = true;
                }
            } else if (name == "action") {
                if (auto a = attr("name"); a && a->text == "android.intent.action.MAIN") {
                    if (launcher_seen)
                        mark_launcher();
                    else
                        main_seen = true;
                }
            } else if (name == "category") {
                if (auto a = attr("name"); a && (a->text == "android.intent.category.LAUNCHER" || a->text == "android.intent.category.LEANBACK_LAUNCHER")) {
                    if (main_seen)
                        mark_launcher();
                    else
                        launcher_seen = true;
                }
            }
            if (!activity_started && main_seen && launcher_seen)
                mark_launcher();
        } else if (type == 0x0103 && chunk.size() >= 24) {
            std::uint32_t ni = u32(chunk, 20);
            if (valid(ni) && strings[ni] == "activity") {
                current.reset();
                main_seen = launcher_seen = false;
            }
        }
        offset += size;
    }
    return m;
}

error::Result<Apk> Apk::open(std::filesystem::path const& path)
{
    auto shown = path.string();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(Error::invalid_apk(shown, Error::io(errno).message()));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error::invalid_apk(shown, "not a file"));
    Apk apk;
    apk.path = path;
    apk.size = std::uint64_t(st.st_size);
    auto last = path.filename().string();
    bool const utf8_ok = !last.empty() && last != ".." && last != "." && velmora::base::is_valid_utf8(last);
    apk.file_name = utf8_ok ? last : "app.apk";

    struct Archive {
        archive* a = archive_read_new();
        ~Archive() { archive_read_free(a); }
    } ar;
    archive_read_support_format_zip_seekable(ar.a);
    if (archive_read_open_filename(ar.a, path.c_str(), 65536) != ARCHIVE_OK) {
        char const* why = archive_error_string(ar.a);
        int code = archive_errno(ar.a);
        if (code == ENOENT || code == EACCES)
            return std::unexpected(Error::invalid_apk(shown, Error::io(code).message()));
        return std::unexpected(Error::invalid_apk(shown, fmt::format("not a zip archive: {}", why ? why : "unreadable archive")));
    }
    std::set<std::string> abis;
    std::optional<std::vector<std::uint8_t>> manifest;
    bool first = true;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(ar.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (first) {
                char const* why = archive_error_string(ar.a);
                return std::unexpected(Error::invalid_apk(shown, fmt::format("not a zip archive: {}", why ? why : "unreadable archive")));
            }
            break;
        }
        first = false;
        char const* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        if (name.starts_with("lib/")) {
            auto rest = std::string_view(name).substr(4);
            auto slash = rest.find('/');
            if (slash != std::string_view::npos)
                abis.insert(std::string(rest.substr(0, slash)));
        }
        if (name == "AndroidManifest.xml" && !manifest && !archive_entry_is_encrypted(entry)) {
            std::vector<std::uint8_t> bytes;
            auto declared = archive_entry_size_is_set(entry) ? std::uint64_t(archive_entry_size(entry)) : 0;
            bytes.reserve(std::size_t(std::min<std::uint64_t>(declared, MAX_MANIFEST)));
            std::uint8_t buffer[65536];
            bool failed = false;
            while (bytes.size() < MAX_MANIFEST) {
                auto n = archive_read_data(ar.a, buffer, std::min<std::size_t>(sizeof buffer, MAX_MANIFEST - bytes.size()));
                if (n < 0) {
                    failed = true;
                    break;
                }
                if (n == 0)
                    break;
                bytes.insert(bytes.end(), buffer, buffer + n);
            }
            if (!failed)
                manifest = std::move(bytes);
        }
    }
    apk.abis.assign(abis.begin(), abis.end());
    if (manifest)
        if (auto parsed = ApkManifest::parse(*manifest))
            apk.manifest = std::move(*parsed);
    return apk;
}

}
