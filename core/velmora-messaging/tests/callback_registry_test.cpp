/*
 * Exercises the callback registry through its public calls: an id is obtained for a one-shot,
 * stream or handler entry, answers are delivered to it, and the returned outcome is compared with
 * what the receiver or handler saw. Most cases build their own registry, so ids start at 1 and no
 * entries leak between them; the last uses the process-wide one. Cases that re-enter the registry
 * from inside a delivery run under a watchdog, because a lock still held there would block
 * forever. The final stress case races registrations against duplicate answers.
 */
#include "test_printers.h"

#include <velmora/base/threads/channel.h>
#include <velmora/messaging/callback_registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velmora::base::OneShotStatus;
using velmora::base::RecvStatus;
using velmora::messaging::CallbackId;
using velmora::messaging::CallbackRegistry;
using velmora::messaging::CallbackResult;
using velmora::messaging::DeliveryOutcome;

namespace {

// Upper bound for waiting on another thread or a receiver. An answer that is already there ends
// the wait early, so only a broken case spends the full time.
constexpr auto DEADLINE = 5000ms;

CallbackResult text(std::string value)
{
    return CallbackResult::success(std::move(value));
}

// Runs `job` on another thread; a registry that deadlocks would otherwise hang the whole run.
template<typename Job>
void expect_finishes(Job job)
{
    // The async launch policy forces a real thread; a deferred job would not start until get() and
    // wait_for() would not report a timeout.
    auto done = std::async(std::launch::async, std::move(job));
    if (done.wait_for(DEADLINE) == std::future_status::timeout) {
        std::fprintf(stderr, "callback registry deadlocked\n");
        // Returning a test failure is not enough here: the destructor of a future from std::async
        // waits for its job, so a deadlocked job would hang this function on the way out.
        std::abort();
    }
    // Rethrows on the test thread whatever exception the job ended with.
    done.get();
}

}

TEST(CallbackRegistry, HandsOutIdsFromOneAcrossAllKinds)
{
    CallbackRegistry registry;
    auto [one_shot, one_shot_rx] = registry.get_callback();
    auto [stream, stream_rx] = registry.get_stream_callback();
    auto handler = registry.register_callback_handler([](CallbackResult) { });
    // Removing id 1 before the next registration shows that the counter only moves forward: the
    // new entry gets 4, not the freed 1.
    registry.remove_callback(one_shot);
    auto [after_removal, after_removal_rx] = registry.get_callback();

    EXPECT_EQ(one_shot, 1u);
    EXPECT_EQ(stream, 2u);
    EXPECT_EQ(handler, 3u);
    EXPECT_EQ(after_removal, 4u) << "ids are never reused";
}

TEST(CallbackRegistry, OneShotTakesOneAnswerThenIsGone)
{
    CallbackRegistry registry;
    auto [id, receiver] = registry.get_callback();

    EXPECT_EQ(registry.deliver_callback(id, text("first")), DeliveryOutcome::Delivered);
    // The first delivery erased the entry under the lock before sending, so a repeat finds no id
    // at all rather than a used sender.
    EXPECT_EQ(registry.deliver_callback(id, text("second")), DeliveryOutcome::NotFound);
    EXPECT_FALSE(registry.invoke_callback(id, text("third")));

    ASSERT_EQ(receiver.wait_for(DEADLINE), OneShotStatus::Ready);
    EXPECT_EQ(receiver.take(), text("first"));
    EXPECT_FALSE(registry.contains(id));
}

TEST(CallbackRegistry, OneShotWithDroppedReceiverCountsAsDeliveredAndIsGone)
{
    CallbackRegistry registry;
    // Only the id is kept; the receiver dies with the temporary pair at the end of this statement,
    // before any answer is sent.
    auto id = registry.get_callback().first;

    EXPECT_EQ(registry.deliver_callback(id, text("late")), DeliveryOutcome::Discarded);
    EXPECT_FALSE(registry.contains(id));
    auto id2 = registry.get_callback().first;
    // The boolean form reports true for a discarded one-shot answer, whereas a full or closed
    // stream gives false.
    EXPECT_TRUE(registry.invoke_callback(id2, CallbackResult::failure(3)));
}

TEST(CallbackRegistry, StreamDropsAnswersWhileFullAndKeepsTheEntry)
{
    CallbackRegistry registry;
    auto [id, receiver] = registry.get_stream_callback();

    // Nothing reads during this loop, so answers 0 to 15 fill the stream's 16 places and the next
    // two are refused.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(registry.invoke_callback(id, text(std::to_string(i)))) << i;
    EXPECT_FALSE(registry.invoke_callback(id, text("16")));
    EXPECT_EQ(registry.deliver_callback(id, text("17")), DeliveryOutcome::StreamFull);
    EXPECT_TRUE(registry.contains(id));

    // Taking one answer frees one place, which is enough for "after" to be accepted on the same
    // id.
    auto first = receiver.try_recv();
    ASSERT_EQ(first.status, RecvStatus::Received);
    EXPECT_EQ(first.value, text("0"));
    EXPECT_TRUE(registry.invoke_callback(id, text("after")));

    // Order is delivery order, the dropped answers missing.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(receiver.try_recv().value, text(std::to_string(i)));
    EXPECT_EQ(receiver.try_recv().value, text("after"));
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
}

TEST(CallbackRegistry, StreamWithDroppedReceiverIsRemovedOnNextDelivery)
{
    CallbackRegistry registry;
    auto id = registry.get_stream_callback().first;

    // The closed channel is noticed only when a send is tried; that delivery then erases the
    // entry, so the following one reports NotFound instead of StreamClosed.
    EXPECT_EQ(registry.deliver_callback(id, text("a")), DeliveryOutcome::StreamClosed);
    EXPECT_FALSE(registry.contains(id));
    EXPECT_EQ(registry.deliver_callback(id, text("b")), DeliveryOutcome::NotFound);
}

TEST(CallbackRegistry, RemoveClosesReceiversAndIgnoresUnknownIds)
{
    CallbackRegistry registry;
    auto [one_shot, one_shot_rx] = registry.get_callback();
    auto [stream, stream_rx] = registry.get_stream_callback();
    ASSERT_TRUE(registry.invoke_callback(stream, text("queued")));

    registry.remove_callback(one_shot);
    registry.remove_callback(stream);
    // An id that was never handed out extracts nothing, and the call simply returns.
    registry.remove_callback(999);

    // Dropping the extracted entry destroys its sender, which ends the wait with Closed although
    // no answer was sent.
    EXPECT_EQ(one_shot_rx.wait_for(DEADLINE), OneShotStatus::Closed);
    // A stream receiver still gets what was queued before it ends.
    EXPECT_EQ(stream_rx.recv_for(DEADLINE).value, text("queued"));
    EXPECT_EQ(stream_rx.recv_for(DEADLINE).status, RecvStatus::Closed);
    EXPECT_FALSE(registry.invoke_callback(one_shot, text("x")));
}

TEST(CallbackRegistry, HandlerGetsEveryAnswerUntilRemoved)
{
    CallbackRegistry registry;
    std::vector<CallbackResult> seen;
    // The handler runs synchronously on the delivering thread, so the vector captured by reference
    // needs no lock and is up to date when invoke_callback returns.
    auto id = registry.register_callback_handler([&](CallbackResult result) { seen.push_back(std::move(result)); });

    EXPECT_TRUE(registry.invoke_callback(id, text("a")));
    EXPECT_TRUE(registry.invoke_callback(id, CallbackResult::failure(9)));
    registry.remove_callback(id);
    EXPECT_FALSE(registry.invoke_callback(id, text("b")));

    EXPECT_EQ(seen, (std::vector { text("a"), CallbackResult::failure(9) }));
}

TEST(CallbackRegistry, HandlerMayRemoveItsOwnIdDuringDelivery)
{
    CallbackRegistry registry;
    int calls = 0;
    // Declared before the handler so the lambda can capture it by reference; the real id is
    // assigned before the first delivery reads it.
    CallbackId id = 0;
    id = registry.register_callback_handler([&](CallbackResult) {
        // Erases the entry whose function is running. The delivery holds its own shared pointer to
        // that function, so the captures stay alive until the call returns.
        registry.remove_callback(id);
        ++calls;
    });

    expect_finishes([&] { EXPECT_TRUE(registry.invoke_callback(id, text("x"))); });
    EXPECT_EQ(calls, 1) << "the current call completes after the removal";
    EXPECT_FALSE(registry.contains(id));
}

TEST(CallbackRegistry, HandlerMayRegisterAndAnswerOtherEntries)
{
    CallbackRegistry registry;
    // Holds the receiver created inside the handler so that it outlives the call; without it the
    // nested answer would be discarded.
    std::optional<velmora::base::OneShotReceiver<CallbackResult>> inner;
    auto outer = registry.register_callback_handler([&](CallbackResult result) {
        // Inserts into the map in the middle of an outer delivery, which works because that
        // delivery keeps no lock or iterator while the handler runs.
        auto [id, receiver] = registry.get_callback();
        inner.emplace(std::move(receiver));
        EXPECT_TRUE(registry.invoke_callback(id, std::move(result)));
    });

    expect_finishes([&] { EXPECT_TRUE(registry.invoke_callback(outer, text("relayed"))); });
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->wait_for(DEADLINE), OneShotStatus::Ready);
    EXPECT_EQ(inner->take(), text("relayed"));
}

// A receiver's ready callback runs on the thread that drops or answers its entry; the registry
// must have let go of its lock by then.
TEST(CallbackRegistry, ReceiverReadyCallbackMayUseTheRegistry)
{
    CallbackRegistry registry;
    auto [answered, answered_rx] = registry.get_callback();
    auto [removed, removed_rx] = registry.get_callback();
    std::vector<CallbackId> registered_from_callbacks;
    // Each ready callback registers a new one-shot, taking the registry lock. One is triggered by
    // an answer and the other by the removal, covering both paths that let go of a sender.
    for (auto* receiver : { &answered_rx, &removed_rx })
        receiver->on_ready([&] { registered_from_callbacks.push_back(registry.get_callback().first); });

    expect_finishes([&] {
        registry.invoke_callback(answered, text("x"));
        registry.remove_callback(removed);
    });
    EXPECT_EQ(registered_from_callbacks.size(), 2u);
}

TEST(CallbackRegistry, ConcurrentRegistrationsAndRacingAnswersDeliverEachOnce)
{
    constexpr int REGISTRARS = 4;
    constexpr int ANSWERERS = 4;
    constexpr int PER_REGISTRAR = 500;
    CallbackRegistry registry;
    auto ids = velmora::base::make_channel<CallbackId>();
    auto& ids_rx = ids.second;
    std::mutex ids_rx_mutex;
    std::atomic<int> accepted { 0 };

    // Sized up front so that each registrar appends only to its own slot; the outer vector never
    // reallocates while threads use it.
    std::vector<std::vector<std::pair<CallbackId, velmora::base::OneShotReceiver<CallbackResult>>>> pending(REGISTRARS);
    {
        std::vector<std::jthread> threads;
        for (int r = 0; r < REGISTRARS; ++r) {
            // Each registrar owns a copy of the sender, so the id channel closes once the last
            // registrar has finished and the original is dropped.
            threads.emplace_back([&, r, tx = ids.first] mutable {
                for (int i = 0; i < PER_REGISTRAR; ++i) {
                    auto [id, receiver] = registry.get_callback();
                    pending[r].emplace_back(id, std::move(receiver));
                    // Every id is answered twice, by whichever answerers pick it up.
                    tx.try_send(id);
                    tx.try_send(id);
                }
            });
        }
        { auto drop = std::move(ids.first); } // the answerers stop once the registrars are done
        for (int a = 0; a < ANSWERERS; ++a) {
            threads.emplace_back([&] {
                for (;;) {
                    velmora::base::Recv<CallbackId> next;
                    {
                        // The answerers share one receiver, so reads from it take turns; the lock
                        // is released before the answer is delivered, leaving the deliveries free
                        // to race.
                        std::lock_guard lock(ids_rx_mutex);
                        next = ids_rx.recv_for(DEADLINE);
                    }
                    if (next.status != RecvStatus::Received)
                        return;
                    // The answer's text is the id itself, so a result that reached the wrong
                    // receiver would show up below. Of the two attempts per id only the one that
                    // finds the entry counts.
                    if (registry.invoke_callback(*next.value, text(std::to_string(*next.value))))
                        ++accepted;
                }
            });
        }
    }

    // The jthreads joined at the end of the block above, so the counter and the pending lists are
    // final: 4 * 500 = 2000 accepted out of 4000 attempts.
    EXPECT_EQ(accepted.load(), REGISTRARS * PER_REGISTRAR);
    // Indexed by id, with one extra element because ids run from 1 to 2000 and index 0 stays
    // unused.
    std::vector<bool> seen(REGISTRARS * PER_REGISTRAR + 1);
    for (auto& per_thread : pending) {
        for (auto& [id, receiver] : per_thread) {
            ASSERT_LE(id, seen.size() - 1);
            EXPECT_FALSE(seen[id]) << "id " << id << " handed out twice";
            seen[id] = true;
            ASSERT_EQ(receiver.wait_for(DEADLINE), OneShotStatus::Ready) << id;
            EXPECT_EQ(receiver.take(), text(std::to_string(id)));
            EXPECT_FALSE(registry.contains(id));
        }
    }
}

TEST(ProcessCallbackRegistry, FreeFunctionsReachTheSharedRegistry)
{
    // No fixed id is expected, since the shared registry keeps its counter for the whole process.
    auto [id, receiver] = velmora::messaging::get_callback();
    EXPECT_TRUE(velmora::messaging::get_callback_registry().contains(id));
    EXPECT_TRUE(velmora::messaging::invoke_callback(id, text("ok")));
    ASSERT_EQ(receiver.wait_for(DEADLINE), OneShotStatus::Ready);
    EXPECT_EQ(receiver.take(), text("ok"));

    auto [stream, stream_rx] = velmora::messaging::get_stream_callback();
    velmora::messaging::remove_callback(stream);
    EXPECT_EQ(velmora::messaging::deliver_callback(stream, text("x")), DeliveryOutcome::NotFound);
}
