#pragma once

// The members of the mini-app file API: `ny.fs`, the NyFile class and `ny.getStorage`.

#include <velmora/script/engine/engine.h>

#include <memory>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::fs {

struct FileStats;

// A FileStats as a new plain object; absent times are no property at all.
std::expected<JSValueRef, script::ScriptError> stats_value(JSContextRef ctx, FileStats const& stats);
// The queries `ny.fs.exists`/`NyFile.exists` and `ny.fs.stat`/`NyFile.stat` under the api name.
std::expected<JSValueRef, script::ScriptError> exists_in(JSContextRef ctx, nyapp::NyApp const& app,
    std::string const& path, std::string_view api);
std::expected<JSValueRef, script::ScriptError> stat_in(JSContextRef ctx, nyapp::NyApp const& app,
    std::string const& path, std::string_view api);

// A file's path or name as a script gives it: the engine's string conversion, with a lone
// surrogate refused ("{api} {field} must not contain lone surrogates", 1002), since the
// conversion would make it U+FFFD and two different names would reach the same file.
std::expected<std::string, script::ScriptError> path_text(JSContextRef ctx, JSValueRef value, std::string_view api,
    std::string_view field);

// A "file:", "content:" or "datashare:" reference of the platform (scheme in any case).
bool is_platform_file_reference(std::string_view text);

script::NativeFunction fs_file();
script::NativeFunction fs_exists();
script::NativeFunction fs_stat();
script::NativeFunction fs_read_dir();
script::NativeFunction fs_mkdir();
script::NativeFunction fs_write();
script::NativeFunction fs_copy();
script::NativeFunction fs_rename();
script::NativeFunction fs_remove();

script::NativeFunction file_text();
script::NativeFunction file_json();
script::NativeFunction file_base64();
script::NativeFunction file_bytes();
script::NativeFunction file_array_buffer();
script::NativeFunction file_exists();
script::NativeFunction file_stat();
script::NativeFunction file_path();
// The NyFile constructor a script may call: it refuses.
std::expected<void, script::ScriptError> illegal_nyfile_constructor();

script::NativeFunction get_storage();

// ny.openFile and the pickers.
script::NativeFunction open_file_member();
script::NativeFunction pick_file();
script::NativeFunction pick_files();
script::NativeFunction pick_directory();

// RFC 4648 base64, standard alphabet, padded.
std::string base64_encode(std::string_view bytes);
// Strict decoding: "=" padding to a multiple of four, no white space, unused bits zero; the
// decoder's failure text otherwise.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}
