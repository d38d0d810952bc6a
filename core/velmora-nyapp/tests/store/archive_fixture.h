/*
 * Turns a list of TarEntry descriptions into archive bytes that a test can write to disk and hand
 * to the extractor. make_tar feeds the entries, in the order given, through a libarchive writer
 * whose callback appends to a string; zstd_compress then packs that string, and make_tar_zst
 * chains the two. zstd_frame_with_window takes the compressor's place where a test must pick the
 * window size itself. Paths and link targets go in unchecked, so a test can describe entries that
 * an extractor has to refuse.
 */
#pragma once

// Builds small .tar.zst packages in memory for the store tests: a pax tar stream written with
// libarchive, compressed with zstd.

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::nyapp::test {

// The factories below fill this aggregate by position, so the order of the fields matters: a new
// one belongs at the end, or each braced list must change. Fields a list leaves out keep their
// defaults, so dir() gets the fixed mtime and a sparse_size of 0.
struct TarEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice, BlockDevice, Sparse };
    Kind kind = Kind::File;
    std::string path;
    std::string content; // file bytes, or the link target; a sparse file's only data, at its start
    int mode = 0644;
    std::time_t mtime = 1600000000;
    std::int64_t sparse_size = 0; // a sparse file's full size; the rest is one hole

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
    // `size` counts the data as well. sparse("hole.bin", "data", 65536) describes 4 bytes of data
    // followed by a hole of 65532.
    static TarEntry sparse(std::string path, std::string data, std::int64_t size)
    {
        return { Kind::Sparse, std::move(path), std::move(data), 0644, 1600000000, size };
    }
};

// The uncompressed tar stream of the entries.
inline std::string make_tar(std::vector<TarEntry> const& entries)
{
    std::string out;
    struct archive* writer = archive_write_new();
    // Sparse files need the full pax format; everything else is written as plainly as it can.
    bool const sparse = std::any_of(entries.begin(), entries.end(), [](auto const& e) { return e.kind == TarEntry::Kind::Sparse; });
    if (sparse)
        archive_write_set_format_pax(writer);
    else
        archive_write_set_format_pax_restricted(writer);
    // A last-block size of 1 keeps libarchive from padding the final write to a full output block.
    archive_write_set_bytes_in_last_block(writer, 1);
    // A lambda without captures converts to the C callback type, so the string travels through the
    // client pointer. Returning the full length tells libarchive that nothing is left to write
    // again.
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
            // The size has to be known before archive_write_header, because a tar header precedes
            // its data and states its length.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::Sparse:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.sparse_size);
            // Declares the range from 0 to the content's length as the one region with data; the
            // rest of sparse_size then counts as a hole.
            archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            // A hard link has no body of its own: its bytes belong to the entry it names, and no
            // data is written for it below.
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
        // A mere warning from libarchive throws too, so a test does not go on with an entry that
        // was written differently from its description.
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar header: ") + archive_error_string(writer));
        if (e.kind == TarEntry::Kind::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        if (e.kind == TarEntry::Kind::Sparse) {
            // The writer takes the whole file and skips the hole's bytes.
            archive_write_data(writer, e.content.data(), e.content.size());
            // One buffer of 1 MiB serves for the whole hole, so memory use does not follow the
            // declared size. For 4 GiB with 4 bytes of data the loop runs 4096 times, the last
            // time with 1048572 bytes.
            std::string const zeros(1 << 20, '\0');
            for (auto left = e.sparse_size - static_cast<std::int64_t>(e.content.size()); left > 0;) {
                auto const step = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
                archive_write_data(writer, zeros.data(), static_cast<std::size_t>(step));
                left -= step;
            }
        }
        archive_entry_free(entry);
    }
    // Closing pushes the end-of-archive marker and any buffered bytes through write_cb, so it has
    // to come before `out` is returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

inline std::string zstd_compress(std::string const& bytes, int level = 3)
{
    // ZSTD_compressBound gives the worst-case size, so the single call below has room even for
    // data that does not shrink.
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    auto const size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    // zstd reports errors through the same size_t as the length, so the check must come before the
    // value is used to resize.
    if (ZSTD_isError(size))
        throw std::runtime_error("zstd");
    out.resize(size);
    return out;
}

inline std::string make_tar_zst(std::vector<TarEntry> const& entries) { return zstd_compress(make_tar(entries)); }

// A zstd frame that declares a window of 2^window_log bytes (no content size, so a decoder
// must allocate the whole window) and carries `bytes` in raw blocks.
inline std::string zstd_frame_with_window(std::string const& bytes, int window_log)
{
    std::string out("\x28\xb5\x2f\xfd", 4);
    out += '\0';                                         // no content size, one segment per window
    // The exponent sits in the upper five bits and counts from 2^10: a window_log of 27 gives 17
    // << 3 = 0x88. Values under 10 cannot be expressed, and under 17 a full block below would be
    // larger than the window, which the format forbids.
    out += static_cast<char>((window_log - 10) << 3);   // window exponent, no mantissa
    constexpr std::size_t BLOCK = 128 * 1024;
    std::size_t at = 0;
    // The body runs at least once, so empty input still yields the final block that a frame needs.
    do {
        auto const size = std::min(BLOCK, bytes.size() - at);
        bool const last = at + size == bytes.size();
        // Bit 0 marks the last block, bits 1 and 2 hold the type (0 for raw) and the size starts
        // at bit 3. A full block that is not the last gives 131072 << 3 = 0x100000, stored low
        // byte first as 00 00 10.
        std::uint32_t const header = (static_cast<std::uint32_t>(size) << 3) | (last ? 1u : 0u); // raw block
        out += static_cast<char>(header & 0xff);
        out += static_cast<char>((header >> 8) & 0xff);
        out += static_cast<char>((header >> 16) & 0xff);
        out.append(bytes, at, size);
        at += size;
    } while (at < bytes.size());
    return out;
}

}
