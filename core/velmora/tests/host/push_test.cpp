/*
 * Checks that a push token is trimmed, rejected when blank, handed to a provider on the host task
 * queue, and that failures end up in the log. Binding returns at once with whether work was
 * started, so the tests wait on condition variables in a recording provider and a recording
 * logger. The host task queue must be open before a token is bound.
 */
#include <velmora/base/threads/host_executor.h>
#include <velmora/host/push.h>
#include <velmora/log/plain.h>
#include <velmora/provider/provider.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace plain = velmora::log::plain;
using velmora::provider::ProviderError;
using velmora::provider::ProviderErrorCode;

namespace {

class RecordingPushProvider final : public velmora::provider::PushNotificationProvider {
public:
    // Read without the lock, so it must be set before the provider is passed to a binding call.
    std::optional<ProviderError> failure;

    void bind_push_token(std::string const& token, velmora::provider::ProviderDone<void> done) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_tokens.push_back(token);
        }
        if (failure)
            done(std::unexpected(*failure));
        else
            done({});
        // The token is stored before done runs, so a waiter may wake or return before completion
        // was reported. wait_for() proves that the token arrived, not that its result was handled.
        m_bound.notify_all();
    }

    // The tokens bound once `count` have arrived, or those bound by the deadline.
    std::vector<std::string> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_bound.wait_for(lock, 5s, [&] { return m_tokens.size() >= count; });
        return m_tokens;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_bound;
    std::vector<std::string> m_tokens;
};

class RecordingLogger final : public plain::Logger {
public:
    bool enabled(plain::Level, std::string_view) const override { return true; }
    void log(plain::Record const& record) override
    {
        {
            // The lock covers only the append, and the notification follows once it is released,
            // so a woken waiter can take the mutex at once.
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

    std::vector<std::string> wait_for_line()
    {
        std::unique_lock lock(m_mutex);
        m_logged.wait_for(lock, 5s, [&] { return !m_lines.empty(); });
        // Hands over the collected lines and leaves the list empty, so a second wait sees only
        // later lines. After a timeout the result is an empty vector.
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_logged;
    std::vector<std::string> m_lines;
};

// Start-up opens the host task queue; these tests stand in for it.
void open_host_tasks() { velmora::base::start_early_tasks(); }

}

TEST(PushBinding, BindsTheTrimmedTokenAndStartsNothingForBlankOnes)
{
    open_host_tasks();
    auto provider = std::make_shared<RecordingPushProvider>();

    // False means that no bind was started, either for a token of nothing but whitespace or for a
    // missing provider.
    EXPECT_FALSE(velmora::push::bind_push_token_for_ffi(" \t\n ", provider));
    EXPECT_FALSE(velmora::push::bind_push_token_for_ffi("token", nullptr));
    EXPECT_TRUE(velmora::push::bind_push_token_for_ffi("  a1b2c3 \n", provider));

    // Only the valid token ever reaches the provider.
    EXPECT_EQ(provider->wait_for(1), std::vector<std::string> { "a1b2c3" });
}

TEST(PushBinding, ProviderFailureIsLoggedWithItsText)
{
    // Both statics last for the process: the logger must outlive its installation, and a repeated
    // run of this test reuses the first result instead of trying to install it again.
    static RecordingLogger logger;
    static bool const installed = plain::set_logger(logger);
    if (!installed)
        GTEST_SKIP() << "another logger is installed in this process";
    plain::set_max_level(plain::LevelFilter::Warn);
    logger.clear();
    open_host_tasks();

    // The blank token fails before any provider work, yet still leaves a warning with its reason.
    EXPECT_FALSE(velmora::push::bind_push_token_for_ffi(" ", std::make_shared<RecordingPushProvider>()));
    EXPECT_EQ(logger.wait_for_line(),
        std::vector<std::string> { "velmora::push [Push] Invalid token: invalid request: push token is empty" });

    auto provider = std::make_shared<RecordingPushProvider>();
    provider->failure = ProviderError { "backend down", ProviderErrorCode::Network };
    // Returns true although the bind will fail: the result covers only the start, and the
    // provider's error, with its code in brackets, is found in the log.
    ASSERT_TRUE(velmora::push::bind_push_token_for_ffi("tok", provider));
    EXPECT_EQ(logger.wait_for_line(),
        std::vector<std::string> { "velmora::push [Push] bind_push_token failed: [network] backend down" });
}
