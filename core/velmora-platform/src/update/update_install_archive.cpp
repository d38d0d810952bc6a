#include "update_install_archive.h"

#include <velmora/base/text/strings.h>

#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace velmora::platform {

namespace fs = std::filesystem;


namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Splits a relative path into its components, dropping "." and empty ones; none when it is
// absolute or climbs with "..".
std::optional<std::vector<std::string>> safe_components(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A symlink may point only at something inside the unpacked tree.
bool symlink_stays_inside(std::vector<std::string> const& entry, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    long depth = static_cast<long>(entry.size()) - 1; // the link's own directory
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        auto part = target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

}

std::expected<void, PlatformError> extract_update_archive(fs::path const& archive_path, fs::path const& destination)
{
    auto const archive_text = base::utf8_lossy(archive_path.native());
    auto failed = [&](std::string_view why) {
        return std::unexpected(PlatformError::platform(fmt::format("Failed to extract update archive {}: {}", archive_text, why)));
    };
    auto unsafe = [&](std::string_view entry, std::string_view why) {
        return std::unexpected(PlatformError::invalid_parameter(
            fmt::format("Update archive {} has an unsafe entry {}: {}", archive_text, base::utf8_lossy(entry), why)));
    };

    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        // libarchive reports an unrecognised format with EILSEQ; anything else is damage.
        if (archive_errno(reader.get()) == EILSEQ)
            return std::unexpected(PlatformError::invalid_parameter(fmt::format("Unsupported update package {}: {}", archive_text, archive_error_string(reader.get()))));
        return failed(archive_error_string(reader.get()));
    }

    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    // libarchive's own guards as well: no writing through a symlink, no "..". (Entries are
    // rewritten to absolute paths under the destination, so its absolute-path guard cannot be
    // used; absolute entry names are refused above.)
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
            | ARCHIVE_EXTRACT_NO_OVERWRITE);

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return failed(archive_error_string(reader.get()));

        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        auto parts = safe_components(name);
        if (!parts)
            return unsafe(name, "its path leaves the update");
        if (parts->empty())
            continue; // "./" itself
        if (archive_entry_hardlink(entry))
            return unsafe(name, "hard links are not accepted");
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            char const* target = archive_entry_symlink(entry);
            if (!target || !symlink_stays_inside(*parts, target))
                return unsafe(name, "its link points outside the update");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return unsafe(name, "only files, directories and links are accepted");
        }

        fs::path full = destination;
        for (auto const& part : *parts)
            full /= part;
        archive_entry_set_pathname(entry, full.c_str());
        // Never set-id bits, never writable by others.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return failed(archive_error_string(writer.get()));
        if (type == AE_IFREG) {
            void const* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                status = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (status == ARCHIVE_EOF)
                    break;
                if (status < ARCHIVE_WARN)
                    return failed(archive_error_string(reader.get()));
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    return failed(archive_error_string(writer.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return failed(archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return failed(archive_error_string(writer.get()));
    return {};
}



}
