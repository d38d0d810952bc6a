#pragma once

// What the download and upload tasks share: the progress iterator fed by a worker thread
// (events queued until the script asks, at most 64 progress events waiting), its `next` and
// `return`, and the task's result promise. The worker settles through the state's mutex; the
// script's promises are settled from any thread.

#include <velmora/json/value.h>
#include <velmora/script/engine/engine.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

namespace velmora::logic::transfer_api {

// One message for the iterator: an event, or a failure to reject `next` with.
struct IteratorMessage {
    json::Value event;
    std::optional<script::ScriptError> failure;
    bool final = false;
};

struct TaskIterator {
    std::mutex mutex;
    std::deque<IteratorMessage> queue;
    std::shared_ptr<script::Deferred> waiting;
    std::shared_ptr<script::Deferred> result;
    bool closed = false;
    bool final_delivered = false;
    // Whether the task reached a final state; `next` then ends once the queue is empty.
    bool ended = false;
    // What a second `next` meets while one waits: there is one receiver, already taken.
    std::string_view missing_receiver = "download iterator receiver unexpectedly missing";

    virtual ~TaskIterator() = default;
};

json::Value simple_event(std::string_view kind);

// Under the state's lock: hands the message to a waiting `next`, else queues it; droppable
// messages (progress) are dropped while 64 wait.
void deliver(TaskIterator& state, IteratorMessage message, bool droppable = false);
// Under the state's lock: settles the result promise once.
void settle_result(TaskIterator& state, std::variant<json::Value, script::ScriptError> outcome);

// The iterator's `next` and `return` (the state's lock is taken inside).
std::expected<JSValueRef, script::ScriptError> iterator_next(JSContextRef ctx, TaskIterator& state,
    std::optional<script::ScriptError> refusal = std::nullopt);
std::expected<JSValueRef, script::ScriptError> iterator_return(JSContextRef ctx, TaskIterator& state);

// A promise settled at once: with the value, undefined, or the error.
std::expected<JSValueRef, script::ScriptError> settled_promise(JSContextRef ctx, std::optional<json::Value> value,
    std::optional<script::ScriptError> error = std::nullopt);

// A positive finite number of milliseconds, rounded half away from zero; none for anything else.
std::optional<std::int64_t> timeout_millis(JSContextRef ctx, JSValueRef value);

}
