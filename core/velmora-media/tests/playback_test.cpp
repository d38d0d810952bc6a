/*
 * Checks named stream providers, a frame sink's retirement and keyed seek callbacks without
 * playing any media. The stub provider stands in for a real source, and entries are registered,
 * looked up and removed through free functions whose state outlives a test's locals. Each test
 * that registers an entry therefore removes it before it ends.
 */
#include <velmora/media/playback.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace velmora::media::playback;

namespace {
struct NullSession final : StreamSession {
    std::expected<void, StreamError> stop() override { return {}; }
    std::expected<void, StreamError> pause() override { return {}; }
    std::expected<void, StreamError> resume() override { return {}; }
    std::expected<void, StreamError> seek(double) override { return {}; }
};
struct CountingProvider final : StreamProvider {
    int started = 0;
    std::expected<std::unique_ptr<StreamSession>, StreamError> start(velmora::json::Value const& params, FrameSink) override
    {
        // The refusal comes before the count, so a failed start leaves it unchanged.
        if (params.is_null())
            return std::unexpected(StreamError { "no source" });
        ++started;
        return std::make_unique<NullSession>();
    }
    bool identity_changed(velmora::json::Value const&, velmora::json::Value const&) override { return false; }
};
}

TEST(StreamPlayback, ProvidersAreFoundByNameAndReplaced)
{
    EXPECT_EQ(get_stream_provider("camera"), nullptr) << "nobody registered it";
    auto first = std::make_shared<CountingProvider>();
    // Two separate instances, so comparing pointers shows which registration a lookup returns.
    auto second = std::make_shared<CountingProvider>();
    register_stream_provider("camera", first);
    EXPECT_EQ(get_stream_provider("camera"), first);
    EXPECT_EQ(get_stream_provider(" camera"), nullptr) << "names are compared exactly";
    register_stream_provider("camera", second);
    EXPECT_EQ(get_stream_provider("camera"), second);

    // The nullptr arrives as a null JSON value, which takes the provider's refusal path.
    auto failed = get_stream_provider("camera")->start(nullptr, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no source");
    register_stream_provider("camera", nullptr);
    EXPECT_EQ(get_stream_provider("camera"), nullptr) << "a null provider removes the name";
}

TEST(StreamPlayback, ASinkIsCurrentUntilItsEpochMovesOn)
{
    FrameSink unbound;
    EXPECT_TRUE(unbound.current()) << "a sink without a counter is never retired";
    FrameSink sink;
    sink.epoch_counter = std::make_shared<std::atomic<std::uint64_t>>(4);
    sink.epoch = 4;
    EXPECT_TRUE(sink.current());
    // The shared counter goes from 4 to 5 while the sink keeps epoch 4, so they no longer match.
    sink.epoch_counter->fetch_add(1);
    EXPECT_FALSE(sink.current());
}

TEST(StreamPlayback, SeekCallbacksAreRemovedByKey)
{
    double sought = 0;
    // The lambda refers to the local by reference, so the entry must not be called after this test
    // returns.
    register_stream_seek_callback("stream-1", [&](double seconds) { sought = seconds; });
    auto callback = stream_seek_callback("stream-1");
    ASSERT_NE(callback, nullptr);
    (*callback)(2.5);
    EXPECT_EQ(sought, 2.5);
    unregister_stream_seek_callback("stream-1");
    EXPECT_EQ(stream_seek_callback("stream-1"), nullptr);
    unregister_stream_seek_callback("stream-1"); // removing twice is harmless
}
