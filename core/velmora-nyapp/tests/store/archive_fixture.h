#pragma once

// Builds small .tar.zst packages in memory for the store tests: a pax tar stream written with
// libarchive, compressed with zstd.

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::nyapp::test {

struct TarEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice, BlockDevice };
    Kind kind = Kind::File;
    std::string path;
    std::string content; // file bytes, or the link target
    int mode = 0644;
    std::time_t mtime = 1600000000;

    static TarEntry file(std::string path, std::string content, int mode = 0644, std::time_t mtime = 1600000000)
    {
        return { Kind::File, std::move(path), std::move(content), mode, mtime };
    }
    static TarEntry dir(std::string path, int mode = 0755) { return { Kind::Dir, std::move(path), {}, mode }; }
    static TarEntry symlink(std::string path, std::string target)
    {
        return { Kind::Symlink, std::move(path), std::move(target), 0777 };
    }
    static TarEntry hardlink(std::string path, std::string target)
    {
        return { Kind::Hardlink, std::move(path), std::move(target), 0644 };
    }
    static TarEntry special(std::string path, Kind kind) { return { kind, std::move(path), {}, 0644 }; }
};

// The uncompressed tar stream of the entries.
inline std::string make_tar(std::vector<TarEntry> const& entries)
{
    std::string out;
    struct archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1);
    auto write_cb = [](struct archive*, void* client, void const* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<char const*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    if (archive_write_open(writer, &out, nullptr, write_cb, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("tar writer");
    for (auto const& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        archive_entry_set_mtime(entry, e.mtime, 0);
        switch (e.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            archive_entry_set_size(entry, 0);
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case TarEntry::Kind::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdevmajor(entry, 1);
            archive_entry_set_rdevminor(entry, 3);
            break;
        case TarEntry::Kind::BlockDevice:
            archive_entry_set_filetype(entry, AE_IFBLK);
            archive_entry_set_rdevmajor(entry, 8);
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar header: ") + archive_error_string(writer));
        if (e.kind == TarEntry::Kind::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

inline std::string zstd_compress(std::string const& bytes, int level = 3)
{
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    auto const size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd");
    out.resize(size);
    return out;
}

inline std::string make_tar_zst(std::vector<TarEntry> const& entries) { return zstd_compress(make_tar(entries)); }

}
