#pragma once

// Stream playback: providers that produce a video stream inside the process, registered by
// name, the sessions they run, and where a running session delivers its stream (the stream
// decoder of one native video component). Also the seek callbacks of components that play a
// stream, kept for the platform's stream playback.

#include <velmora/json/value.h>
#include <velmora/platform/error.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::media::playback {

// An error of a stream provider or session; shown as its message alone.
struct StreamError {
    std::string message;
    std::string const& to_string() const { return message; }
};

// The stream decoder of one video component: it takes what a stream provider delivers and
// feeds the component's player. Each operation may be called from any thread.
class VideoStreamDecoderHandle {
public:
    virtual ~VideoStreamDecoderHandle() = default;
    // Whether a change of source keeps this decoder (and resets it) rather than replacing it.
    virtual bool reuses_decoder() const = 0;
    // Whether a switch to another stream can reset this decoder hard without replacing it.
    virtual bool resets_hard_in_place() const = 0;
    virtual std::expected<void, platform::PlatformError> reset_stream(bool hard) = 0;
    virtual std::expected<void, platform::PlatformError> stop() = 0;
    // Drops what is queued, after a seek.
    virtual std::expected<void, platform::PlatformError> flush() = 0;
};

using StreamDecoderFactory
    = std::function<std::expected<std::shared_ptr<VideoStreamDecoderHandle>, platform::PlatformError>()>;

// What makes stream decoders for this process: installed by the part of the user interface
// that can play streams; a later installation replaces the earlier one, and an empty factory
// removes it.
void install_stream_decoder_factory(StreamDecoderFactory factory);
// A new decoder from the installed factory; the platform error "Stream decoder is not
// supported on this platform" while none is installed.
std::expected<std::shared_ptr<VideoStreamDecoderHandle>, platform::PlatformError> create_stream_decoder();

// The stream decoder of one video component, created on first use and replaced when a new
// source cannot keep it; shared with the sessions that feed it.
struct DecoderSlot {
    std::mutex mutex;
    std::shared_ptr<VideoStreamDecoderHandle> handle;

    std::shared_ptr<VideoStreamDecoderHandle> current()
    {
        std::lock_guard lock(mutex);
        return handle;
    }
};

// What a provider gets when it starts a session: where the stream goes and how to tell the
// player about it. A start is current while the component's epoch counter still holds the
// epoch of the start; a newer source or session retires it, and its callbacks then do nothing.
struct FrameSink {
    std::optional<std::string> component_id;
    std::shared_ptr<DecoderSlot> decoder;
    // Raised when the provider should stop delivering.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> epoch_counter;
    std::uint64_t epoch = 0;
    // The stream's duration as the provider learns it, in milliseconds.
    std::shared_ptr<std::function<void(std::uint64_t)>> on_duration;
    // The stream reached its end.
    std::shared_ptr<std::function<void()>> on_ended;

    bool current() const { return !epoch_counter || epoch_counter->load() == epoch; }
};

// A running stream. Dropping it releases it.
class StreamSession {
public:
    virtual ~StreamSession() = default;
    virtual std::expected<void, StreamError> stop() = 0;
    virtual std::expected<void, StreamError> pause() = 0;
    virtual std::expected<void, StreamError> resume() = 0;
    virtual std::expected<void, StreamError> seek(double seconds) = 0;
};

// A source of video streams offered by an extension under a name.
class StreamProvider {
public:
    virtual ~StreamProvider() = default;
    virtual std::expected<std::unique_ptr<StreamSession>, StreamError> start(json::Value const& params, FrameSink sink) = 0;
    // Whether the new params name another stream than the old ones.
    virtual bool identity_changed(json::Value const& old_params, json::Value const& new_params) = 0;
};

using SeekCallback = std::function<void(double seconds)>;

// The seek callbacks of running streams, by component id.
struct SeekCallbackRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<SeekCallback>> callbacks;
};

// Providers are registered by extensions; a later registration under a name replaces the
// earlier one, and a null provider removes it.
void register_stream_provider(std::string name, std::shared_ptr<StreamProvider> provider);
// The provider registered under the name (compared exactly), or null.
std::shared_ptr<StreamProvider> get_stream_provider(std::string_view name);

SeekCallbackRegistry& seek_callback_registry();
void register_stream_seek_callback(std::string key, SeekCallback callback);
std::shared_ptr<SeekCallback> stream_seek_callback(std::string_view key);
void unregister_stream_seek_callback(std::string_view key);

}
