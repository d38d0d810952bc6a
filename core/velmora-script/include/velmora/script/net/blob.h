#pragma once

// Blob, File and FormData, and their native side: fetch bodies, uploads and file pickers build
// and read them from native code. Bytes travel as std::string (any byte values, not text).
// Everything here runs on the thread of the runtime that owns the context.

#include <velmora/script/engine/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's handle types, declared here so that this header needs no engine header.
typedef struct OpaqueJSContext const* JSContextRef;
typedef struct OpaqueJSValue const* JSValueRef;
typedef struct OpaqueJSValue* JSObjectRef;

namespace velmora::script {

class Context;

// Defines Blob, File and FormData. Blob's stream() needs the streams module as well.
std::expected<void, ScriptError> install_blob(Context& context);

// A Blob (or a File, when `name` is set) with a copy of the bytes. `type` is kept when it is
// printable ASCII and lower-cased, as the Blob constructor does; other types become "".
struct FileInfo {
    std::string name;
    std::int64_t last_modified_ms = 0;
};
std::expected<JSObjectRef, ScriptError> make_blob(JSContextRef ctx, std::string_view bytes, std::string_view type,
    std::optional<FileInfo> file = std::nullopt);

// The bytes and type of a Blob or File; none for any other value.
struct BlobData {
    std::string bytes;
    std::string type;
    std::optional<FileInfo> file;
};
std::optional<BlobData> blob_data(JSContextRef ctx, JSValueRef value);

// The entries of a FormData, in order; none for any other value. A text entry has `blob`
// empty; a file entry carries the File's bytes, type and name.
struct FormDataEntry {
    std::string name;
    std::string value; // the text, for text entries
    std::optional<BlobData> blob;
};
std::optional<std::vector<FormDataEntry>> form_data_entries(JSContextRef ctx, JSValueRef value);
// A new FormData with these entries (file entries become Files).
std::expected<JSObjectRef, ScriptError> make_form_data(JSContextRef ctx, std::vector<FormDataEntry> const& entries);

// The multipart/form-data encoding of the entries, with the given boundary, as form submission
// sends it: names and text values normalise line breaks to CRLF; names and file names then
// escape LF, CR and '"' as %0A, %0D and %22. A file without a type is sent as
// "application/octet-stream". `content_type` is "multipart/form-data; boundary=" followed by
// the boundary.
struct MultipartBody {
    std::string bytes;
    std::string content_type;
};
MultipartBody encode_multipart_form_data(std::vector<FormDataEntry> const& entries, std::string_view boundary);
// A fresh boundary of the form browsers use ("----VelmoraFormBoundary" and random letters).
std::string make_multipart_boundary();

}
