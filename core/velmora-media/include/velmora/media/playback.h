#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::media::playback {

// An error of a stream provider; shown as its message alone.
struct StreamError {
    std::string message;
    std::string const& to_string() const { return message; }
};

// Where a provider delivers the frames of a running stream: the video component's target,
// a stop flag the component raises, and optional counters and hooks it watches.
struct FrameSink {
    std::string target;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> frame_counter;
    std::shared_ptr<std::function<void()>> on_first_frame;
    std::shared_ptr<std::function<void(StreamError const&)>> on_error;
};

// A running stream; the video component keeps it until the stream stops.
class StreamSession {
public:
    virtual ~StreamSession() = default;
    virtual void stop() = 0;
};

// A source of video streams offered by an extension under a name.
class StreamProvider {
public:
    virtual ~StreamProvider() = default;
    virtual std::expected<std::unique_ptr<StreamSession>, StreamError> start(std::string_view source, FrameSink sink) = 0;
};

using SeekCallback = std::function<void(double seconds)>;

// The seek callbacks of running streams, by stream key.
struct SeekCallbackRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<SeekCallback>> callbacks;
};

// Providers are registered by extensions; a later registration under a name replaces the
// earlier one.
void register_stream_provider(std::string name, std::shared_ptr<StreamProvider> provider);
// The provider registered under the name, or null.
std::shared_ptr<StreamProvider> get_stream_provider(std::string_view name);

SeekCallbackRegistry& seek_callback_registry();
void register_stream_seek_callback(std::string key, SeekCallback callback);
std::shared_ptr<SeekCallback> stream_seek_callback(std::string_view key);
void unregister_stream_seek_callback(std::string_view key);

}
