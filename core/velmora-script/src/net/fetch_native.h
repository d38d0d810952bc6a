#pragma once

// Native pieces shared by fetch, EventSource and the compression streams: byte views of script
// values, byte arrays handed to script without a copy, text decoding as the web does it, and
// the private host object through which their scripts reach the transport.

#include <velmora/script/engine/engine.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::script::fetch_detail {

// A growable block of bytes on malloc. A large block grows with realloc, which moves its pages
// instead of copying them, so a body collected whole never needs twice its size on the way; and
// the block can go to script as it is, freed by the engine's collector.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
        , m_prefaulted(std::exchange(other.m_prefaulted, 0))
    {
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ByteBuffer(ByteBuffer const&) = delete;
    // Takes over a malloc block of `capacity` bytes, empty, whose pages are all present.
    static ByteBuffer adopt(char* data, std::size_t capacity)
    {
        ByteBuffer buffer;
        buffer.m_data = data;
        buffer.m_capacity = buffer.m_prefaulted = capacity;
        return buffer;
    }
    ByteBuffer& operator=(ByteBuffer const&) = delete;
    ~ByteBuffer();

    void swap(ByteBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_prefaulted, other.m_prefaulted);
    }

    char const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

    // Room for at least `capacity` bytes in all (throws std::bad_alloc when there is none).
    void reserve(std::size_t capacity);
    // Appends, growing the block geometrically when it is full.
    void append(std::span<char const> bytes);
    void clear() { m_size = 0; }
    // Gives back the room past the bytes when it is a sizeable part of the block.
    void shrink_to_fit();
    // Gives up the block: the caller frees it with std::free.
    char* release();

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_prefaulted = 0; // the first bytes of the block whose pages are known present
};

// The bytes of an ArrayBuffer or a typed array (the view's window of its buffer); an error
// for anything else. The span is valid until script code runs again.
std::expected<std::span<std::byte const>, ScriptError> bytes_of(JSContextRef ctx, JSValueRef value);

// A Uint8Array that takes over `bytes` without copying them.
std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, std::string bytes);
// The same for a buffer, whose block the array takes over (room it does not use is given back).
std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, ByteBuffer bytes);

// From the first call on, memory that script lets go of is kept for the next body, which then
// needs no fresh pages: the latest large block, for the next block of its size or less, and body
// blocks beyond the few the pool always keeps. The network thread calls `release_idle_blocks`
// about once a second; what has lain unused from one call to the next goes back to the system.
// Any thread.
void keep_freed_blocks();
void release_idle_blocks();
// The bytes of the large block kept now (none: 0), and the body blocks in the pool.
std::size_t kept_large_bytes();
std::size_t pooled_body_blocks();
// Before a block of `capacity` bytes is taken for a body read whole. The array of an earlier
// body that script let go of holds its memory until the collector comes by, which may be long
// after the next body began: that body is then written into fresh pages, which costs the kernel
// more than receiving it. When no kept block would do and a large block is still out with
// script, the collector runs now (runtime thread).
void reclaim_large_block(JSContextRef ctx, std::size_t capacity);

// Body blocks: what the network thread fills for script, BODY_BLOCK bytes each. A block that
// script has let go of returns to a process-wide pool, so that a long body is written into
// memory that is already present instead of into fresh pages, each a fault, for every block.
constexpr std::size_t BODY_BLOCK = 512 * 1024;
// The blocks the pool keeps for good; it keeps more only for a while (see keep_freed_blocks).
constexpr std::size_t BODY_BLOCKS_KEPT_FOR_GOOD = 16;
// An empty body block, from the pool when it has one (any thread).
ByteBuffer take_body_block();
// Returns a body block to the pool, or frees it when the pool is full (any thread).
void recycle_body_block(ByteBuffer block);
// A Uint8Array of a body block's bytes. A well-filled block goes to script as it is and returns
// to the pool when the collector frees the array; the bytes of a scant one are copied out, so
// that script never holds a large block for a few bytes, and the block returns at once.
std::expected<JSObjectRef, ScriptError> make_body_chunk(JSContextRef ctx, ByteBuffer block);

// The web's UTF-8 decode: a leading byte order mark is dropped, and every maximal ill-formed
// subsequence becomes one U+FFFD.
JSValueRef decode_utf8(JSContextRef ctx, std::span<std::byte const> bytes, bool keep_bom = false);
std::u16string decode_utf8_units(std::span<std::byte const> bytes, bool keep_bom = false);

// Defines on `host` the transport functions (start, read, cancel) and the byte helpers that the
// fetch and EventSource scripts use. Defines the hidden class of transfers on first use.
std::expected<void, ScriptError> define_transport_host(JSContextRef ctx, JSObjectRef host);

// A fresh host object with the transport functions and `parseUrl`, the fallback URL parser.
std::expected<JSObjectRef, ScriptError> make_network_host(JSContextRef ctx);

// Calls a bootstrap script (a function expression) with `host`.
std::expected<JSValueRef, ScriptError> run_bootstrap(JSContextRef ctx, char const* source, std::string_view url,
    JSObjectRef host);

}
