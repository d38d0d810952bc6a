/*
 * Drives native calls, UI calls, blocking jobs and text lookup through their different outcomes.
 * In the call tests the start function receives the id of an entry in the callback registry.
 * Something then answers or removes that entry by id, or leaves it until a deadline ends the call,
 * and the mapped result reaches an AwaitResult on which the test waits before it compares. The
 * logger and the localizer belong to the whole process, so the tests that use them must allow for
 * what ran before.
 */
#include <velmora/platform/i18n.h>
#include <velmora/platform/native_call.h>

#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <thread>

#include "await_result.h"

using namespace std::chrono_literals;
using namespace velmora::platform;
using velmora::platform::testing::AwaitResult;
namespace messaging = velmora::messaging;

namespace {

// A start that records the id and answers nothing itself.
NativeStart remember_id(std::shared_ptr<std::atomic<std::uint64_t>> id)
{
    // The lambda keeps its own shared pointer to the atomic, so the place it writes to stays valid
    // however long the start is kept.
    return [id](std::uint64_t callback_id) -> std::expected<void, PlatformError> {
        *id = callback_id;
        return {};
    };
}

}

TEST(NativeCall, MapsEachAnswerToItsResult)
{
    struct Case {
        char const* name;
        std::optional<messaging::CallbackResult> answer; // none: the entry is removed unanswered
        std::expected<std::string, PlatformError> expected;
    };
    // The kind of answer decides the outcome, not its content. An empty text is still a success
    // with an empty string, and code 0 is still a failure, expected as business(0).
    Case const cases[] = {
        { "success", messaging::CallbackResult::success(R"({"a":1})"), std::string(R"({"a":1})") },
        { "empty success", messaging::CallbackResult::success(""), std::string() },
        { "failure code", messaging::CallbackResult::failure(7), std::unexpected(PlatformError::business(7)) },
        { "failure code zero", messaging::CallbackResult::failure(0), std::unexpected(PlatformError::business(0)) },
        { "removed", std::nullopt, std::unexpected(PlatformError::callback_dropped()) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AwaitResult<std::string> result;
        native_call(
            [&](std::uint64_t id) -> std::expected<void, PlatformError> {
                // Answer from another thread, as the main thread would.
                std::thread([id, answer = c.answer] {
                    // The id and the answer were copied into this thread. It is detached, so the
                    // start may have returned, and its locals be gone, before these lines run.
                    if (answer)
                        messaging::invoke_callback(id, *answer);
                    else
                        messaging::remove_callback(id);
                }).detach();
                // Success here says only that the operation has begun; the answer itself comes
                // through the registry entry.
                return {};
            },
            result.callback());
        auto got = result.wait();
        // This asks only whether a result arrived. The result inside may still be an error, as it
        // is in three of the five cases.
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected);
    }
    EXPECT_EQ(PlatformError::business(0).to_string(), "Business error: code 0");
}

// An error from the start reaches the caller unchanged. The entry must be gone by then, so that an
// answer sent later for the same id finds nothing to call and invoke_callback returns false.
TEST(NativeCall, StartFailureRemovesTheEntryAndReportsStartsError)
{
    auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
    AwaitResult<std::string> result;
    native_call(
        [id](std::uint64_t callback_id) -> std::expected<void, PlatformError> {
            *id = callback_id;
            return std::unexpected(PlatformError::platform("Failed to present share sheet"));
        },
        result.callback());
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::platform("Failed to present share sheet")));
    EXPECT_FALSE(messaging::get_callback_registry().contains(*id));
    EXPECT_FALSE(messaging::invoke_callback(*id, messaging::CallbackResult::success("late")));
}

TEST(NativeCall, DeadlineGivesUpOnALostAnswerAndRemovesTheEntry)
{
    auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
    AwaitResult<std::string> result;
    // Nothing answers this id, so only the 30 ms deadline can end the call. It gives the same
    // callback_dropped error as an entry removed unanswered, so a caller cannot tell the two
    // apart.
    native_call(remember_id(id), result.callback(), 30ms);
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::callback_dropped()));
    EXPECT_FALSE(messaging::get_callback_registry().contains(*id));
}

TEST(NativeCall, AnswerBeforeTheDeadlineWins)
{
    AwaitResult<std::string> result;
    native_call(
        [](std::uint64_t id) -> std::expected<void, PlatformError> {
            // The answer is given before the start has returned, so the entry has to be registered
            // before the start is called. The 5 s deadline is long enough that a result of "fast"
            // can only come from this answer.
            messaging::invoke_callback(id, messaging::CallbackResult::success("fast"));
            return {};
        },
        result.callback(), 5s);
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::string("fast"));
}

namespace {

// Keeps records as "target: message" lines so that a test can compare whole lines. It accepts all
// levels itself and leaves the filtering to the maximum level set for the process. The mutex lets
// records come in from other threads while the test reads.
class CapturingLogger final : public velmora::log::plain::Logger {
public:
    bool enabled(velmora::log::plain::Level, std::string_view) const override { return true; }
    void log(velmora::log::plain::Record const& record) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(fmt::format("{}: {}", record.target, record.message));
    }
    void flush() override { }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    // Returns a copy made under the lock, so the caller can go through it while logging continues.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}

TEST(NativeCallUi, TimeOutCountsAsSuccessAndALateAnswerIsDiscarded)
{
    // Static, because the process goes on using this logger after the test has returned.
    static CapturingLogger logger;
    velmora::log::plain::set_logger(logger);
    velmora::log::plain::set_max_level(velmora::log::plain::LevelFilter::Warn);
    // The process keeps its first logger, so this one also holds what earlier tests logged.
    logger.clear();
    auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
    AwaitResult<void> result;
    // The same 30 ms without an answer that makes native_call fail is a success here: an
    // unconfirmed UI update is logged and resolved.
    native_call_ui(remember_id(id), result.callback(), 30ms);
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->has_value());
    EXPECT_FALSE(messaging::invoke_callback(*id, messaging::CallbackResult::success("{}")));
    // The whole list is compared, so the late answer just above must not have logged a warning of
    // its own.
    EXPECT_EQ(logger.lines(),
        std::vector<std::string> { "velmora_platform::rt: UI update confirmation timed out after 30ms; resolving" });
}

// The result type is void, so the success text "{}" is dropped, while a failure code is still
// carried: 9 becomes business(9).
TEST(NativeCallUi, FailureCodeAndSuccessTextAreMapped)
{
    for (auto answer : { messaging::CallbackResult::success("{}"), messaging::CallbackResult::failure(9) }) {
        AwaitResult<void> result;
        native_call_ui(
            [answer](std::uint64_t id) -> std::expected<void, PlatformError> {
                messaging::invoke_callback(id, answer);
                return {};
            },
            result.callback());
        auto got = result.wait();
        ASSERT_TRUE(got);
        if (answer.is_success())
            EXPECT_TRUE(got->has_value());
        else
            EXPECT_EQ(*got, std::unexpected(PlatformError::business(9)));
    }
}

TEST(Blocking, ReturnsTheJobsResultAndTurnsAThrowIntoAnError)
{
    AwaitResult<int> ok;
    blocking<int>([] { return std::expected<int, PlatformError>(5); }, ok.callback());
    auto got = ok.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 5);

    AwaitResult<int> thrown;
    // The exception stays inside the job. Its own text, "boom", is not passed on; the caller gets
    // a fixed message instead.
    blocking<int>([]() -> std::expected<int, PlatformError> { throw std::runtime_error("boom"); }, thrown.callback());
    got = thrown.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::platform("blocking task panicked")));
}

TEST(I18n, FallbackUnlessTheLocalizerGivesNonBlankText)
{
    VELMORA_NEEDS_OWN_PROCESS("the localizer is installed once per process and stays; this test reads the texts "
                              "before it is installed and after");
    EXPECT_EQ(i18n::text("k", "fallback"), "fallback");
    ASSERT_TRUE(i18n::install_localizer([](std::string_view key) -> std::optional<std::string> {
        if (key == "blank")
            return "   ";
        if (key == "known")
            return " Bonjour ";
        return std::nullopt;
    }));
    // Three spaces count as no text at all, just like a key the localizer does not know.
    EXPECT_EQ(i18n::text("blank", "fallback"), "fallback");
    EXPECT_EQ(i18n::text("missing", "fallback"), "fallback");
    // Blankness is only a test: text that passes it is returned with its outer spaces intact.
    EXPECT_EQ(i18n::text("known", "fallback"), " Bonjour ");
    EXPECT_FALSE(i18n::install_localizer([](std::string_view) { return std::optional<std::string>("x"); }));
}
