/*
 * Exercises both logging facades, whose receivers can be installed only once per process. The
 * structured test shares the subscriber that LogCapture installs, while the plain tests share one
 * recording logger. Because that logger and the maximum level outlive each test, the PlainFacade
 * fixture clears the lines before a test and puts the level back after it.
 */
#include "log_capture.h"

#include <velmora/log/plain.h>
#include <velmora/log/structured.h>

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::log {
namespace {

// Comparing whole vectors checks the order of the fields as well as their text. The largest 64-bit
// value would show as -1 if it went through a signed conversion.
TEST(StructuredEvent, TypedRecordersKeepText)
{
    structured::Event event("t", "e", LogLevel::Info);
    event.field("yes", true)
        .field("no", false)
        .field("negative", -42)
        .field("big", std::numeric_limits<std::uint64_t>::max())
        .field("ratio", 0.5)
        .field("text", std::string("as is"));
    std::vector<structured::Field> const expected {
        { "yes", "true" },
        { "no", "false" },
        { "negative", "-42" },
        { "big", "18446744073709551615" },
        { "ratio", "0.5" },
        { "text", "as is" },
    };
    EXPECT_EQ(event.fields(), expected);
}

TEST(StructuredFacade, FirstDefaultSubscriberWinsAndOpensEveryLevel)
{
    // Makes sure the capture's subscriber is installed first. Otherwise Other would win the slot
    // and tests relying on the capture would record nothing.
    testing::LogCapture::instance();
    struct Other final : structured::Subscriber {
        void on_event(structured::Event const&) override { }
    };
    EXPECT_FALSE(structured::set_default_subscriber(std::make_shared<Other>()));
    EXPECT_EQ(structured::max_level(), LogLevel::Trace);
    EXPECT_TRUE(structured::enabled(LogLevel::Trace));
}

// The plain facade's logger is once per process: this file's recorder is it for the binary.
class RecordingLogger final : public plain::Logger {
public:
    // The static bool makes set_logger run once, since a second call would return false. The
    // static logger also meets the facade's demand that it live until the process ends.
    static RecordingLogger& installed()
    {
        static RecordingLogger logger;
        static bool const ok = plain::set_logger(logger);
        EXPECT_TRUE(ok);
        return logger;
    }
    bool enabled(plain::Level, std::string_view) const override { return true; }
    void log(plain::Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        // Formatting copies the target and message, whose views need not outlast this call. A
        // warning to "a" saying "b" is kept as "2|a|b".
        lines.push_back(fmt::format("{}|{}|{}", static_cast<int>(record.level), record.target, record.message));
    }
    void flush() override { }

    std::mutex m_mutex;
    // Tests read this without the mutex, which works because they log only from their own thread.
    std::vector<std::string> lines;
};

class PlainFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first call also installs the logger, before any statement in the test can run.
        RecordingLogger::installed().lines.clear();
        m_saved = plain::max_level();
    }
    void TearDown() override { plain::set_max_level(m_saved); }
    std::vector<std::string> const& lines() { return RecordingLogger::installed().lines; }

private:
    plain::LevelFilter m_saved {};
};

TEST_F(PlainFacade, FormatsOnlyWhatTheMaximumLetsThrough)
{
    // Info is 3, so Debug (4) and Trace (5) are stopped while Error, Warn and Info pass.
    plain::set_max_level(plain::LevelFilter::Info);
    int formatted = 0;
    // The side effect shows whether a statement's arguments were evaluated, not just whether a
    // line came out.
    auto count = [&] { return ++formatted; };

    VELMORA_LOG_DEBUG("velmora::test", "hidden {}", count());
    VELMORA_LOG_TRACE("velmora::test", "hidden {}", count());
    VELMORA_LOG_WARN("velmora::test", "shown {} {}", count(), "two");
    VELMORA_LOG_INFO("velmora::test", "no arguments");
    VELMORA_LOG_ERROR("velmora::other", "err");

    EXPECT_EQ(formatted, 1); // disabled statements never evaluate their arguments
    EXPECT_EQ(lines(), (std::vector<std::string> { "2|velmora::test|shown 1 two", "3|velmora::test|no arguments",
                           "1|velmora::other|err" }));
}

TEST_F(PlainFacade, OffLetsNothingThrough)
{
    // Off is 0, below even Error's 1.
    plain::set_max_level(plain::LevelFilter::Off);
    VELMORA_LOG_ERROR("velmora::test", "never");
    EXPECT_TRUE(lines().empty());
}

// The two scales run in opposite directions: Error is 1 here and 4 as a LogLevel, Trace 5 here and
// 0 there. The filter conversion is the same subtraction backwards.
TEST(PlainLevels, ConvertToLogLevelsByFiveMinusTheValue)
{
    EXPECT_EQ(plain::to_log_level(plain::Level::Error), LogLevel::Error);
    EXPECT_EQ(plain::to_log_level(plain::Level::Info), LogLevel::Info);
    EXPECT_EQ(plain::to_log_level(plain::Level::Trace), LogLevel::Trace);
    EXPECT_EQ(plain::filter_for(LogLevel::Error), plain::LevelFilter::Error);
    EXPECT_EQ(plain::filter_for(LogLevel::Debug), plain::LevelFilter::Debug);
    EXPECT_EQ(plain::filter_for(LogLevel::Trace), plain::LevelFilter::Trace);
}

}
}
