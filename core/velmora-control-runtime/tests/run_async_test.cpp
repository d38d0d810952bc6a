#include "run_async.h"


#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include <atomic>
#include <thread>

namespace velmora::control_runtime {
namespace {

using namespace std::chrono_literals;
using Answer = std::expected<int, ControlError>;

TEST(RunAsync, AValueOrAFailureTextComesBackUnchanged)
{
    EXPECT_EQ(run_async<int>([]() -> Step<int> { co_return 7; }), 7);
    EXPECT_EQ(run_async<int>([]() -> Step<int> { co_return std::unexpected(command_failure("page WebView is not ready")); }).error(),
        command_failure("page WebView is not ready"));
}

TEST(RunAsync, AnAnswerFromAnotherThreadWakesTheStepAfterItsSleep)
{
    std::thread worker;
    auto answer = run_async<int>([&]() -> Step<int> {
        co_await sleep_for(10ms);
        std::move_only_function<void(std::move_only_function<void(Answer)>)> start = [&](std::move_only_function<void(Answer)> done) {
            worker = std::thread([done = std::move(done)]() mutable {
                std::this_thread::sleep_for(20ms);
                done(41);
            });
        };
        auto waiting = external<Answer>(std::move(start));
        auto got = co_await std::move(waiting);
        co_return *got + 1;
    });
    worker.join();
    EXPECT_EQ(answer, 42);
}

TEST(RunAsync, TheDeadlineAnswersFirstAndTheLateAnswerIsDropped)
{
    std::thread worker;
    std::atomic<bool> late_sent = false;
    auto answer = run_async<int>([&]() -> Step<int> {
        std::move_only_function<void(std::move_only_function<void(Answer)>)> start = [&](std::move_only_function<void(Answer)> done) {
            worker = std::thread([&late_sent, done = std::move(done)]() mutable {
                std::this_thread::sleep_for(150ms);
                done(1);
                late_sent = true;
            });
        };
        // A message too long to sit inside the string itself, and one short enough to.
        std::string const text = "timed out after 20ms waiting for an answer from the page";
        std::function<Answer()> late = [text] { return Answer(std::unexpected(command_failure(text.substr(0, 20)))); };
        auto waiting = external<Answer>(std::move(start), std::chrono::steady_clock::now() + 20ms, std::move(late));
        co_return co_await std::move(waiting);
    });
    EXPECT_FALSE(late_sent);
    EXPECT_EQ(answer.error(), command_failure("timed out after 20ms"));
    worker.join();
    EXPECT_TRUE(late_sent);
}

TEST(RunAsync, WorkTheStepLeftBehindIsDroppedAndTheNextCallStartsAfresh)
{
    auto fired = std::make_shared<std::atomic<int>>(0);
    auto first = run_async<int>([fired]() -> Step<int> {
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [fired]() -> asio::awaitable<void> {
                co_await sleep_for(300ms);
                ++*fired;
            },
            asio::detached);
        co_return 1;
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(*fired, 0) << "the call answered without waiting for the work it left behind";
    EXPECT_EQ(run_async<int>([]() -> Step<int> {
        co_await sleep_for(400ms);
        co_return 2;
    }),
        2);
    EXPECT_EQ(*fired, 0);
}

TEST(RunAsync, AnAnswerDroppedUnansweredEndsTheCallWithAnError)
{
    auto answer = run_async<int>([]() -> Step<int> {
        std::move_only_function<void(std::move_only_function<void(Answer)>)> start = [](std::move_only_function<void(Answer)> done) {
            auto dropped = std::move(done);
        };
        auto waiting = external<Answer>(std::move(start));
        co_return co_await std::move(waiting);
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), command_failure("the step ended without an answer"));
}

TEST(RunAsync, AnExceptionOfTheStepReachesTheCaller)
{
    EXPECT_THROW(run_async<int>([]() -> Step<int> {
        throw std::runtime_error("abort");
        co_return 0;
    }),
        std::runtime_error);
}

}
}
