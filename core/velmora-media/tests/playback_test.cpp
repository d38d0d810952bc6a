#include <velmora/media/playback.h>

#include <gtest/gtest.h>

using namespace velmora::media::playback;

namespace {
struct NullSession final : StreamSession {
    void stop() override { }
};
struct CountingProvider final : StreamProvider {
    int started = 0;
    std::expected<std::unique_ptr<StreamSession>, StreamError> start(std::string_view source, FrameSink) override
    {
        if (source.empty())
            return std::unexpected(StreamError { "no source" });
        ++started;
        return std::make_unique<NullSession>();
    }
};
}

TEST(StreamPlayback, ProvidersAreFoundByNameAndReplaced)
{
    EXPECT_EQ(get_stream_provider("camera"), nullptr) << "nobody registered it";
    auto first = std::make_shared<CountingProvider>();
    auto second = std::make_shared<CountingProvider>();
    register_stream_provider("camera", first);
    EXPECT_EQ(get_stream_provider("camera"), first);
    register_stream_provider("camera", second);
    EXPECT_EQ(get_stream_provider("camera"), second);

    auto failed = get_stream_provider("camera")->start("", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "no source");
}

TEST(StreamPlayback, SeekCallbacksAreRemovedByKey)
{
    double sought = 0;
    register_stream_seek_callback("stream-1", [&](double seconds) { sought = seconds; });
    auto callback = stream_seek_callback("stream-1");
    ASSERT_NE(callback, nullptr);
    (*callback)(2.5);
    EXPECT_EQ(sought, 2.5);
    unregister_stream_seek_callback("stream-1");
    EXPECT_EQ(stream_seek_callback("stream-1"), nullptr);
    unregister_stream_seek_callback("stream-1"); // removing twice is harmless
}
