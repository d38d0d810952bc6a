/*
 * Checks how on_callback routes an answer, given by id, to the receiver waiting for it, and what
 * it returns and logs when it cannot. Each test registers its own id, answers through the bridge
 * call and then reads the receiver or the log. The two tests of warnings share one process-wide
 * recording logger, which is cleared before each of them; they are skipped if another logger was
 * installed first.
 */
#include <velmora/bridge/callbacks.h>
#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/messaging/callback_result.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using velmora::base::OneShotStatus;
using velmora::bridge::on_callback;
using velmora::messaging::CallbackResult;
namespace plain = velmora::log::plain;

namespace {

class RecordingLogger final : public plain::Logger {
public:
    bool enabled(plain::Level, std::string_view) const override { return true; }
    void log(plain::Record const& record) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(record.target) + " " + std::string(record.message));
        }
        m_logged.notify_all();
    }
    void flush() override { }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

    // The lines logged so far, waiting a while for the first in case records are handed over
    // on another thread.
    std::vector<std::string> take()
    {
        std::unique_lock lock(m_mutex);
        // The predicate also covers a line logged before the wait began; after five seconds
        // without one the result is empty.
        m_logged.wait_for(lock, 5000ms, [&] { return !m_lines.empty(); });
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_logged;
    std::vector<std::string> m_lines;
};

// The process has one logger and the first installation wins; these tests need it to be theirs.
RecordingLogger* install_recording_logger()
{
    static RecordingLogger logger;
    // A static initialiser runs once, so the second test reuses the first outcome instead of
    // installing again and being refused.
    static bool const installed = plain::set_logger(logger);
    if (!installed)
        return nullptr;
    plain::set_max_level(plain::LevelFilter::Warn);
    logger.clear();
    return &logger;
}

}

TEST(OnCallback, DeliversSuccessTextsAndParsedFailureCodes)
{
    auto [success_id, success_rx] = velmora::messaging::get_callback();
    auto [failure_id, failure_rx] = velmora::messaging::get_callback();

    EXPECT_TRUE(on_callback(success_id, true, R"({"ok":true})"));
    // The failure text is parsed as a number and may carry a plus sign: "+17" arrives as code 17.
    EXPECT_TRUE(on_callback(failure_id, false, "+17"));

    ASSERT_EQ(success_rx.wait_for(5000ms), OneShotStatus::Ready);
    EXPECT_EQ(success_rx.take(), CallbackResult::success(R"({"ok":true})"));
    ASSERT_EQ(failure_rx.wait_for(5000ms), OneShotStatus::Ready);
    EXPECT_EQ(failure_rx.take(), CallbackResult::failure(17));
}

TEST(OnCallback, AnAnswerWhoseTextIsNotUtf8ReachesTheWaitingRequestAsAFailure)
{
    auto [id, receiver] = velmora::messaging::get_callback();

    // The byte FF occurs nowhere in UTF-8. False means the text was refused, yet the receiver is
    // still answered, so the request is not left waiting.
    EXPECT_FALSE(on_callback(id, true, "{\"name\":\"\xFF\"}"));

    ASSERT_EQ(receiver.wait_for(5000ms), OneShotStatus::Ready);
    EXPECT_EQ(receiver.take(), velmora::messaging::callback_result_from_bridge(false, {}));
}

TEST(OnCallback, WarnsWhenTheIdIsNotRegistered)
{
    auto* logger = install_recording_logger();
    if (!logger)
        GTEST_SKIP() << "another logger is installed in this process";
    // Only the id is kept; the receiver goes with the temporary pair, and the first answer still
    // succeeds and uses up the id.
    auto id = velmora::messaging::get_callback().first;
    ASSERT_TRUE(on_callback(id, true, "first"));

    EXPECT_FALSE(on_callback(id, true, "second"));

    EXPECT_EQ(logger->take(), std::vector<std::string> { "velmora::apple [Apple] Callback not found for id=" + std::to_string(id) });
}

TEST(OnCallback, TellsAFullStreamApartFromAMissingId)
{
    auto* logger = install_recording_logger();
    if (!logger)
        GTEST_SKIP() << "another logger is installed in this process";
    auto [id, receiver] = velmora::messaging::get_stream_callback();
    // Nothing reads the receiver, so 16 results fill the stream and the seventeenth is dropped.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(on_callback(id, true, "x"));

    EXPECT_FALSE(on_callback(id, true, "overflow"));

    // Unlike a one-shot id after its answer, a stream's id stays registered, so the test removes
    // it by hand.
    EXPECT_TRUE(velmora::messaging::get_callback_registry().contains(id));
    EXPECT_EQ(logger->take(),
        std::vector<std::string> { "velmora::apple [Apple] Callback stream full for id=" + std::to_string(id) + "; result dropped" });
    velmora::messaging::remove_callback(id);
}
