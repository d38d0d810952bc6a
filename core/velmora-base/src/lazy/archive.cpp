// libarchive, opened on the first package read or written.

#include <archive.h>
#include <archive_entry.h>

#include "forward.h"

#include <cstdarg>
#include <cstdio>

namespace {
// Declaring this opens nothing; the loader runs when one of the functions below is first called.
// The soname is both what dlopen receives and the key its handle is stored under, so all the
// functions here share one handle. It carries the ABI number 13, which has to agree with the
// headers included above: the casts take their types from those headers, and nothing compares them
// with the library at run time.
constexpr velmora::base::lazy::Library LIBARCHIVE { "libarchive.so.13" };
}

// Each line defines a function with libarchive's own name and C linkage, so callers include the
// ordinary headers and link against these definitions. The headers declare the same names, so the
// compiler refuses a signature that disagrees. The last argument must repeat the parameter names
// in order, with () for a function that takes none. The first archive_entry_size(entry), for
// example, asks symbol() for "archive_entry_size" and keeps the address; later calls go straight
// to it. A name the library lacks ends the process on that function's first call, not at start.
VELMORA_LAZY_FORWARD(LIBARCHIVE, mode_t, archive_entry_filetype, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_free, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, const char *, archive_entry_hardlink, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_entry_is_encrypted, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, time_t, archive_entry_mtime, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, long, archive_entry_mtime_nsec, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, struct archive_entry *, archive_entry_new, (void), ())
VELMORA_LAZY_FORWARD(LIBARCHIVE, const char *, archive_entry_pathname, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, mode_t, archive_entry_perm, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_filetype, (struct archive_entry * a0, unsigned int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_hardlink, (struct archive_entry * a0, const char * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_mtime, (struct archive_entry * a0, time_t a1, long a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_pathname, (struct archive_entry * a0, const char * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_perm, (struct archive_entry * a0, mode_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_rdevmajor, (struct archive_entry * a0, dev_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_rdevminor, (struct archive_entry * a0, dev_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_size, (struct archive_entry * a0, la_int64_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_set_symlink, (struct archive_entry * a0, const char * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, la_int64_t, archive_entry_size, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_entry_size_is_set, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, void, archive_entry_sparse_add_entry, (struct archive_entry * a0, la_int64_t a1, la_int64_t a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBARCHIVE, const char *, archive_entry_symlink, (struct archive_entry * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_errno, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, const char *, archive_error_string, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, la_ssize_t, archive_read_data, (struct archive * a0, void * a1, size_t a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_data_block, (struct archive * a0, const void ** a1, size_t * a2, la_int64_t * a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_data_skip, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_free, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, struct archive *, archive_read_new, (void), ())
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_next_header, (struct archive * a0, struct archive_entry ** a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_open, (struct archive * a0, void * a1, archive_open_callback * a2, archive_read_callback * a3, archive_close_callback * a4), (a0, a1, a2, a3, a4))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_open_filename, (struct archive * a0, const char * a1, size_t a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_support_filter_all, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_support_format_gnutar, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_support_format_tar, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_support_format_zip, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_read_support_format_zip_seekable, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_add_filter_gzip, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_close, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, la_ssize_t, archive_write_data, (struct archive * a0, const void * a1, size_t a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBARCHIVE, la_ssize_t, archive_write_data_block, (struct archive * a0, const void * a1, size_t a2, la_int64_t a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBARCHIVE, struct archive *, archive_write_disk_new, (void), ())
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_disk_set_options, (struct archive * a0, int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_finish_entry, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_free, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_header, (struct archive * a0, struct archive_entry * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, struct archive *, archive_write_new, (void), ())
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_open, (struct archive * a0, void * a1, archive_open_callback * a2, archive_write_callback * a3, archive_close_callback * a4), (a0, a1, a2, a3, a4))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_open_filename, (struct archive * a0, const char * a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_set_bytes_in_last_block, (struct archive * a0, int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_set_format_pax, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_set_format_pax_restricted, (struct archive * a0), (a0))
VELMORA_LAZY_FORWARD(LIBARCHIVE, int, archive_write_set_format_zip, (struct archive * a0), (a0))

// The message is formatted here and handed over as text, since a va_list cannot be passed on
// through the library's variadic form.
extern "C" void archive_set_error(struct archive* archive, int number, char const* format, ...)
{
    using Setter = void (*)(struct archive*, int, char const*, ...);
    // This one is written out because the macro can only repeat named parameters. The pointer type
    // keeps the trailing ..., since a variadic function has to be called through a variadic type.
    // As a function-local static, the address is looked up once even when several threads report
    // their first error together. A failed look-up aborts inside symbol(), so the pointer is never
    // null here.
    static auto const real = reinterpret_cast<Setter>(velmora::base::lazy::symbol(LIBARCHIVE, "archive_set_error"));
    // A null format is libarchive's way to set the number without a message. It has to leave
    // before the formatting below, because vsnprintf needs a real format string.
    if (!format)
        return real(archive, number, nullptr);
    // Room for 1023 characters and the terminator: a message of 1500 characters reaches the
    // library as its first 1023. Stack storage is enough, because the library copies the text
    // while real() runs.
    char text[1024];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The text goes in as an argument to "%s", not as the format, since it may itself hold percent
    // signs. With the format "no %s" and the name "50%d" the text is "no 50%d"; used as a format,
    // it would make the library read an int nobody passed.
    real(archive, number, "%s", text);
}
