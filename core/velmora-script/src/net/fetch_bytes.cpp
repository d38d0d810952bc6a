#include "fetch_native.h"

#include <velmora/base/try.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// A full collection now, which the engine's public interface has no call for.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace velmora::script::fetch_detail {

namespace {

JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

void free_string(void*, void* context) { delete static_cast<std::string*>(context); }

// A large block that script has let go of (a body read whole, say) is kept for the next large
// block instead of going back to the system at once: a body written into fresh memory has the
// kernel provide each of its pages, which costs more than receiving the bytes, and giving them
// back costs again. Only the latest such block is kept, up to a bound, and it goes back once it
// has been kept over two of the network thread's ticks, about a second apart.
constexpr std::size_t KEEP_FROM = 8 * 1024 * 1024;
constexpr std::size_t KEEP_UP_TO = 256 * 1024 * 1024;
constexpr int KEEP_TICKS = 2;

// Never destroyed: the collector may free blocks while the process exits.
struct KeptBlock {
    std::mutex mutex;
    bool keeping = false;
    char* data = nullptr;
    std::size_t size = 0; // its first bytes, all present
    int idle_ticks = 0;
};
KeptBlock& kept_block()
{
    static auto* kept = new KeptBlock;
    return *kept;
}
// Large blocks that script holds, or held and the collector has not freed yet; the large blocks
// the collector has freed; and that count when a collection asked for last freed none of them.
std::atomic<std::size_t> large_blocks_out { 0 };
std::atomic<std::size_t> large_blocks_freed { 0 };
std::atomic<std::size_t> freed_at_futile_collection { SIZE_MAX };

// A block of `size` bytes that script had, freed by the engine.
void free_block(void* bytes, void* size_of_block)
{
    auto const size = reinterpret_cast<std::uintptr_t>(size_of_block);
    auto* dropped = static_cast<char*>(bytes);
    if (size >= KEEP_FROM) {
        large_blocks_out.fetch_sub(1, std::memory_order_relaxed);
        large_blocks_freed.fetch_add(1, std::memory_order_relaxed);
    }
    if (size >= KEEP_FROM && size <= KEEP_UP_TO) {
        auto& kept = kept_block();
        std::lock_guard lock(kept.mutex);
        if (kept.keeping) {
            std::swap(dropped, kept.data);
            kept.size = size;
            kept.idle_ticks = 0;
        }
    }
    std::free(dropped);
}

// The kept block when it has room for `capacity` bytes.
std::pair<char*, std::size_t> take_kept_block(std::size_t capacity)
{
    auto& kept = kept_block();
    std::lock_guard lock(kept.mutex);
    if (!kept.data || kept.size < capacity)
        return { nullptr, 0 };
    return { std::exchange(kept.data, nullptr), std::exchange(kept.size, 0) };
}

// An empty array owns no bytes, so none are handed over.
std::expected<JSObjectRef, ScriptError> empty_uint8_array(JSContextRef ctx)
{
    JSValueRef exception = nullptr;
    JSObjectRef empty = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, 0, &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    return empty;
}

// A large block is written front to back as bytes arrive. Its pages are made present a stretch
// ahead of the writer in one call each, which costs the kernel far less than a fault per page;
// the stretch is short, so room the bytes never reach is never made present.
constexpr std::uintptr_t PAGE = 4096;
constexpr std::size_t PREFAULT_FROM = 128 * 1024;
constexpr std::size_t PREFAULT_STRETCH = 256 * 1024;
std::atomic<bool> prefault_works { true };

void prefault(char* data, std::size_t capacity, std::size_t& done, std::size_t needed)
{
#ifdef MADV_POPULATE_WRITE
    if (capacity < PREFAULT_FROM || needed <= done || !prefault_works.load(std::memory_order_relaxed))
        return;
    auto const base = reinterpret_cast<std::uintptr_t>(data);
    auto const from = (base + done + PAGE - 1) & ~(PAGE - 1);
    auto const to = (base + std::min(capacity, needed + PREFAULT_STRETCH)) & ~(PAGE - 1);
    if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
        prefault_works.store(false, std::memory_order_relaxed); // a kernel without it: faults as usual
    done = to - base;
#else
    (void)data, (void)capacity, (void)done, (void)needed;
#endif
}

}

ByteBuffer::~ByteBuffer() { std::free(m_data); }

void ByteBuffer::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    if (!m_data && capacity >= KEEP_FROM) {
        if (auto [kept, size] = take_kept_block(capacity); kept) {
            m_data = kept;
            m_capacity = m_prefaulted = size;
            return;
        }
    }
    auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
    if (!grown)
        throw std::bad_alloc();
    // A block that moved may have been copied: only its bytes are surely present.
    if (grown != m_data)
        m_prefaulted = std::min(m_prefaulted, m_size);
    m_data = grown;
    m_capacity = capacity;
}

void ByteBuffer::append(std::span<char const> bytes)
{
    if (bytes.empty())
        return;
    if (bytes.size() > m_capacity - m_size)
        reserve(std::max({ m_size + bytes.size(), m_capacity * 2, std::size_t { 64 * 1024 } }));
    prefault(m_data, m_capacity, m_prefaulted, m_size + bytes.size());
    std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
}

void ByteBuffer::shrink_to_fit()
{
    if (m_size == 0) {
        std::free(std::exchange(m_data, nullptr));
        m_capacity = m_prefaulted = 0;
        return;
    }
    // A few kilobytes of slack are not worth a call; a block much larger than its bytes is.
    if (m_capacity - m_size < 16 * 1024 && m_capacity - m_size < m_size / 8)
        return;
    if (auto* shrunk = static_cast<char*>(std::realloc(m_data, m_size))) {
        m_data = shrunk;
        m_capacity = m_size;
        m_prefaulted = std::min(m_prefaulted, m_size);
    }
}

char* ByteBuffer::release()
{
    m_size = m_capacity = m_prefaulted = 0;
    return std::exchange(m_data, nullptr);
}

std::expected<std::span<std::byte const>, ScriptError> bytes_of(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    auto const type = JSValueGetTypedArrayType(ctx, value, &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    if (type == kJSTypedArrayTypeArrayBuffer) {
        auto* data = static_cast<std::byte const*>(JSObjectGetArrayBufferBytesPtr(ctx, as_object(value), &exception));
        std::size_t const length = JSObjectGetArrayBufferByteLength(ctx, as_object(value), &exception);
        if (exception)
            return std::unexpected(error_from_exception(ctx, exception));
        return std::span<std::byte const>(data, data ? length : 0);
    }
    if (type != kJSTypedArrayTypeNone) {
        auto* data = static_cast<std::byte const*>(JSObjectGetTypedArrayBytesPtr(ctx, as_object(value), &exception));
        std::size_t const offset = JSObjectGetTypedArrayByteOffset(ctx, as_object(value), &exception);
        std::size_t const length = JSObjectGetTypedArrayByteLength(ctx, as_object(value), &exception);
        if (exception)
            return std::unexpected(error_from_exception(ctx, exception));
        return std::span<std::byte const>(data ? data + offset : nullptr, data ? length : 0);
    }
    return std::unexpected(ScriptError::type_error("The provided value is not an ArrayBuffer or ArrayBufferView."));
}

std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, std::string bytes)
{
    if (bytes.empty())
        return empty_uint8_array(ctx);
    JSValueRef exception = nullptr;
    auto* owned = new std::string(std::move(bytes));
    JSObjectRef array = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, owned->data(),
        owned->size(), free_string, owned, &exception);
    if (exception || !array) {
        if (!array)
            delete owned;
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    }
    return array;
}

std::expected<JSObjectRef, ScriptError> make_uint8_array(JSContextRef ctx, ByteBuffer bytes)
{
    if (bytes.empty())
        return empty_uint8_array(ctx);
    JSValueRef exception = nullptr;
    bytes.shrink_to_fit();
    std::size_t const size = bytes.size();
    char* block = bytes.release();
    JSObjectRef array = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, block, size,
        free_block, reinterpret_cast<void*>(static_cast<std::uintptr_t>(size)), &exception);
    if (exception || !array) {
        if (!array)
            std::free(block);
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    }
    if (size >= KEEP_FROM)
        large_blocks_out.fetch_add(1, std::memory_order_relaxed);
    return array;
}

namespace {

// Never destroyed: the collector may hand blocks back while the process exits. The pool keeps
// a few blocks for good; while transfers run, it keeps what the collector hands back up to a
// larger bound, since a body that script reads in chunks is often collected only after a later
// body began, which would otherwise be written into fresh pages. Past the few, a block that has
// lain in the pool from one tick of the network thread to the next goes back to the system.
// Blocks are lent from the top, so those below the lowest the pool came to since the last tick
// are the ones that lay unused.
struct BlockPool {
    static constexpr std::size_t MAX_BLOCKS = BODY_BLOCKS_KEPT_FOR_GOOD;
    static constexpr std::size_t MAX_KEPT_BLOCKS = 256;
    std::mutex mutex;
    std::vector<char*> blocks;
    bool keeping = false;
    std::size_t low_since_tick = 0;
};
BlockPool& block_pool()
{
    static auto* pool = new BlockPool;
    return *pool;
}

void recycle(char* block)
{
    auto& pool = block_pool();
    {
        std::lock_guard lock(pool.mutex);
        if (pool.blocks.size() < (pool.keeping ? BlockPool::MAX_KEPT_BLOCKS : BlockPool::MAX_BLOCKS)) {
            pool.blocks.push_back(block);
            return;
        }
    }
    std::free(block);
}

void recycle_block(void* bytes, void*) { recycle(static_cast<char*>(bytes)); }

}

void keep_freed_blocks()
{
    {
        auto& kept = kept_block();
        std::lock_guard lock(kept.mutex);
        kept.keeping = true;
    }
    auto& pool = block_pool();
    std::lock_guard lock(pool.mutex);
    pool.keeping = true;
}

void release_idle_blocks()
{
    char* idle = nullptr;
    {
        auto& kept = kept_block();
        std::lock_guard lock(kept.mutex);
        if (kept.data && ++kept.idle_ticks >= KEEP_TICKS) {
            idle = std::exchange(kept.data, nullptr);
            kept.size = 0;
        }
    }
    std::free(idle);
    std::vector<char*> unused;
    {
        auto& pool = block_pool();
        std::lock_guard lock(pool.mutex);
        if (pool.low_since_tick > BlockPool::MAX_BLOCKS) {
            auto const bottom = pool.blocks.begin();
            auto const count = static_cast<std::ptrdiff_t>(pool.low_since_tick - BlockPool::MAX_BLOCKS);
            unused.assign(bottom, bottom + count);
            pool.blocks.erase(bottom, bottom + count);
        }
        pool.low_since_tick = pool.blocks.size();
    }
    for (char* block : unused)
        std::free(block);
}

std::size_t kept_large_bytes()
{
    auto& kept = kept_block();
    std::lock_guard lock(kept.mutex);
    return kept.size;
}

void reclaim_large_block(JSContextRef ctx, std::size_t capacity)
{
    if (capacity < KEEP_FROM || kept_large_bytes() >= capacity || large_blocks_out.load(std::memory_order_relaxed) == 0)
        return;
    // A script that keeps its bodies would pay a collection for every one and gain nothing:
    // after a collection that freed none, the next waits until the collector freed one itself.
    auto const freed = large_blocks_freed.load(std::memory_order_relaxed);
    if (freed_at_futile_collection.load(std::memory_order_relaxed) == freed)
        return;
    JSSynchronousGarbageCollectForDebugging(ctx);
    if (large_blocks_freed.load(std::memory_order_relaxed) == freed)
        freed_at_futile_collection.store(freed, std::memory_order_relaxed);
}

std::size_t pooled_body_blocks()
{
    auto& pool = block_pool();
    std::lock_guard lock(pool.mutex);
    return pool.blocks.size();
}

ByteBuffer take_body_block()
{
    char* block = nullptr;
    {
        auto& pool = block_pool();
        std::lock_guard lock(pool.mutex);
        if (!pool.blocks.empty()) {
            block = pool.blocks.back();
            pool.blocks.pop_back();
            pool.low_since_tick = std::min(pool.low_since_tick, pool.blocks.size());
        }
    }
    if (block)
        return ByteBuffer::adopt(block, BODY_BLOCK);
    ByteBuffer fresh;
    fresh.reserve(BODY_BLOCK);
    return fresh;
}

void recycle_body_block(ByteBuffer block)
{
    if (block.capacity() == BODY_BLOCK)
        recycle(block.release());
}

std::expected<JSObjectRef, ScriptError> make_body_chunk(JSContextRef ctx, ByteBuffer block)
{
    if (block.capacity() != BODY_BLOCK || block.size() < BODY_BLOCK / 2) {
        ByteBuffer copy;
        copy.reserve(block.size());
        copy.append(std::span<char const>(block.data(), block.size()));
        recycle_body_block(std::move(block));
        return make_uint8_array(ctx, std::move(copy));
    }
    JSValueRef exception = nullptr;
    std::size_t const size = block.size();
    char* data = block.release();
    JSObjectRef array = JSObjectMakeTypedArrayWithBytesNoCopy(ctx, kJSTypedArrayTypeUint8Array, data, size,
        recycle_block, nullptr, &exception);
    if (exception || !array) {
        if (!array)
            recycle(data);
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    }
    return array;
}

std::u16string decode_utf8_units(std::span<std::byte const> bytes, bool keep_bom)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto const at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (!keep_bom && bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        i = 3;
    std::size_t const n = bytes.size();
    while (i < n) {
        unsigned char const lead = at(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t needed = 0;
        char32_t cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2, cp = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3, cp = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Consume continuation bytes while they fit; the first one that does not ends the
        // ill-formed subsequence, which becomes one U+FFFD, and is read again on its own.
        std::size_t k = 1;
        bool ok = true;
        for (; k <= needed; ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            unsigned char const next = at(i + k);
            if (next < lower || next > upper) {
                ok = false;
                break;
            }
            lower = 0x80, upper = 0xBF;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            i += k;
            continue;
        }
        i += needed + 1;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

JSValueRef decode_utf8(JSContextRef ctx, std::span<std::byte const> bytes, bool keep_bom)
{
    auto const units = decode_utf8_units(bytes, keep_bom);
    JSStringRef string = JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), units.size());
    JSValueRef value = JSValueMakeString(ctx, string);
    JSStringRelease(string);
    return value;
}

std::expected<JSValueRef, ScriptError> run_bootstrap(JSContextRef ctx, char const* source, std::string_view url,
    JSObjectRef host)
{
    auto factory = VELMORA_TRY(evaluate(ctx, source, url));
    JSValueRef argument = host;
    return call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&argument, 1));
}

}
