#pragma once

// Persistent key-value storage for scripts: one store file per storage, text keys, values
// written by scripts (JSON-serialisable values, or bytes), and limits on the size of a key, of
// a value and of everything stored. A mini-app gets one such file, opened by whoever binds the
// app to its logic context, which then hands the script object out.
//
// Script object (an instance of the non-global class KvStorage); every method returns a
// promise:
//   set(key, value)   stores JSON.stringify(value), or the bytes of an ArrayBuffer or view
//   get(key)          the stored value (bytes come back as a Uint8Array), or undefined
//   has(key)          whether the key is stored
//   delete(key)       removes the key; resolves with whether it was there
//   clear()           removes every key
//   list(prefix?)     an iterator over the keys beginning with the prefix, in ascending byte
//                     order, gathered when the call runs
//   info()            { keys, usedBytes, maxKeyBytes, maxValueBytes, maxTotalBytes }
// Keys are converted with String(). Failures reject with an Error whose `code` is one of
// "E_STORAGE_CLOSED", "E_KEY_TOO_LARGE", "E_VALUE_TOO_LARGE", "E_QUOTA_EXCEEDED", "E_STORAGE"
// (the store itself failed), or with a TypeError for a missing key or an unstorable value (one
// nested deeper than the system's JSON is held to has the code "E_INVALID_ARG").

#include <velmora/script/engine/error.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's handle types, declared as the engine declares them, so that this header does not
// pull in the engine.
typedef struct OpaqueJSContext const* JSContextRef;
typedef struct OpaqueJSValue* JSObjectRef;

namespace velmora::script {

class Context;

struct KvStorageLimits {
    std::size_t max_key_bytes = 1024;
    std::size_t max_value_bytes = 5 * 1024 * 1024;
    std::size_t max_total_bytes = 20 * 1024 * 1024;
};

struct KvStorageInfo {
    std::size_t keys = 0;
    // Bytes of keys and stored values together; this is what the total limit bounds.
    std::size_t used_bytes = 0;
};

// The storage file of an app named `file_stem` under the application's data directory:
// data/velmora/storage/{file_stem}.db.
std::filesystem::path kv_storage_file(std::filesystem::path const& data_dir, std::string_view file_stem);

// One open storage. Shared: every script object made for it uses the same open store. Values
// here are the encoded bytes the script object writes; native callers may store their own.
class KvStorage {
public:
    // Creates the file's folder (with missing parents) and the file when missing. Failures are
    // Errors with code "E_STORAGE".
    static std::expected<std::shared_ptr<KvStorage>, ScriptError> open(std::filesystem::path const& path,
        KvStorageLimits limits = {});
    ~KvStorage();
    KvStorage(KvStorage const&) = delete;
    KvStorage& operator=(KvStorage const&) = delete;

    std::filesystem::path const& path() const;
    KvStorageLimits const& limits() const;

    // Each change is one committed transaction; a change over a limit stores nothing.
    std::expected<void, ScriptError> set(std::string_view key, std::string_view value);
    std::expected<std::optional<std::string>, ScriptError> get(std::string_view key) const;
    std::expected<bool, ScriptError> has(std::string_view key) const;
    // Whether the key was there.
    std::expected<bool, ScriptError> remove(std::string_view key);
    std::expected<void, ScriptError> clear();
    // Keys beginning with `prefix`, in ascending byte order.
    std::expected<std::vector<std::string>, ScriptError> list(std::string_view prefix = {}) const;
    std::expected<KvStorageInfo, ScriptError> info() const;

    // Closes the store; every later operation fails with "E_STORAGE_CLOSED". The file stays.
    void close();
    bool is_closed() const;

    struct Impl;

private:
    explicit KvStorage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Defines the script class of storage objects in the context (once; later calls do nothing).
std::expected<void, ScriptError> install_kv_storage(Context& context);

// A script storage object for `storage` in the context of `ctx` (the class is defined on first
// use). Runs on the context's thread.
std::expected<JSObjectRef, ScriptError> make_kv_storage_object(JSContextRef ctx, std::shared_ptr<KvStorage> storage);

}
