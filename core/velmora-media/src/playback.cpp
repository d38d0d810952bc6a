/*
 * Holds the process-wide hooks of media playback: stream providers by name, a single decoder
 * factory, and seek callbacks by key. Each group has its own mutex, held while an entry is stored,
 * erased or copied out. Lookups hand back shared pointers, so a caller uses the result after the
 * lock is released. Registering an existing name or key replaces its entry, and an unknown one
 * looks up as null.
 */
#include <velmora/media/playback.h>

namespace velmora::media::playback {

namespace {
struct Providers {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<StreamProvider>> by_name;
};

Providers& providers()
{
    // Never destroyed: extensions may look providers up while the process exits.
    static auto* instance = new Providers();
    return *instance;
}
}

void register_stream_provider(std::string name, std::shared_ptr<StreamProvider> provider)
{
    auto& p = providers();
    std::lock_guard lock(p.mutex);
    if (!provider) {
        // A null provider means removal, so a stored entry is never null; removing an unknown name
        // does nothing.
        p.by_name.erase(name);
        return;
    }
    p.by_name.insert_or_assign(std::move(name), std::move(provider));
}

std::shared_ptr<StreamProvider> get_stream_provider(std::string_view name)
{
    auto& p = providers();
    std::lock_guard lock(p.mutex);
    auto it = p.by_name.find(std::string(name));
    return it == p.by_name.end() ? nullptr : it->second;
}

namespace {

struct DecoderFactorySlot {
    std::mutex mutex;
    StreamDecoderFactory factory;
};

DecoderFactorySlot& decoder_factory()
{
    static auto* instance = new DecoderFactorySlot();
    return *instance;
}

}

void install_stream_decoder_factory(StreamDecoderFactory factory)
{
    auto& slot = decoder_factory();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

std::expected<std::shared_ptr<VideoStreamDecoderHandle>, platform::PlatformError> create_stream_decoder()
{
    StreamDecoderFactory factory;
    {
        auto& slot = decoder_factory();
        std::lock_guard lock(slot.mutex);
        // Copied out so the factory runs unlocked: one that calls install_stream_decoder_factory
        // would otherwise deadlock on this mutex.
        factory = slot.factory;
    }
    if (!factory)
        return std::unexpected(platform::PlatformError::platform("Stream decoder is not supported on this platform"));
    auto made = factory();
    // A success holding a null pointer becomes an error, so callers that check the result can
    // dereference the decoder.
    if (made && !*made)
        return std::unexpected(platform::PlatformError::platform("the stream decoder factory made no decoder"));
    return made;
}

SeekCallbackRegistry& seek_callback_registry()
{
    static auto* instance = new SeekCallbackRegistry();
    return *instance;
}

void register_stream_seek_callback(std::string key, SeekCallback callback)
{
    auto& r = seek_callback_registry();
    std::lock_guard lock(r.mutex);
    // The shared pointer keeps a callback already fetched alive when its key is replaced or
    // unregistered, so it can still run after that.
    r.callbacks.insert_or_assign(std::move(key), std::make_shared<SeekCallback>(std::move(callback)));
}

std::shared_ptr<SeekCallback> stream_seek_callback(std::string_view key)
{
    auto& r = seek_callback_registry();
    std::lock_guard lock(r.mutex);
    auto it = r.callbacks.find(std::string(key));
    return it == r.callbacks.end() ? nullptr : it->second;
}

void unregister_stream_seek_callback(std::string_view key)
{
    auto& r = seek_callback_registry();
    std::lock_guard lock(r.mutex);
    r.callbacks.erase(std::string(key));
}

}
