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
    p.by_name.insert_or_assign(std::move(name), std::move(provider));
}

std::shared_ptr<StreamProvider> get_stream_provider(std::string_view name)
{
    auto& p = providers();
    std::lock_guard lock(p.mutex);
    auto it = p.by_name.find(std::string(name));
    return it == p.by_name.end() ? nullptr : it->second;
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
