#pragma once

// Page work on the logic worker: the tasks that call a page's script handlers for the host and
// for the page's view. The page service decides what to run; these run it, as context-bound
// tasks of the app's logic context. Everything here runs on the worker thread that owns the
// context; script values are handled through the engine interface, so this header is for the
// page layer, which implements script APIs.

#include <velmora/json/value.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/script/engine/engine.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

namespace velmora::nyapp {

class ContextTask;
class CallbackWork;    // a document's callback work (page layer)
class OutboundContext; // how to answer that document (page bridge)

// The document that page work is done for. While a task's script runs, the slot names it, so
// that what the script does (state patches, surfaces, callbacks) is attributed to that document.
struct DocumentCallbackWork {
    std::shared_ptr<CallbackWork> work;
    std::shared_ptr<OutboundContext> outbound; // null when the work has no document to answer
};

// The slot of the current thread, or null outside any scope.
DocumentCallbackWork const* current_document_callback_work();

// Sets the slot for the lifetime of the scope and restores the previous one afterwards. A task
// that waits re-enters a scope in each continuation.
class DocumentCallbackScope {
public:
    explicit DocumentCallbackScope(DocumentCallbackWork const& work);
    ~DocumentCallbackScope();
    DocumentCallbackScope(DocumentCallbackScope const&) = delete;
    DocumentCallbackScope& operator=(DocumentCallbackScope const&) = delete;

private:
    DocumentCallbackWork const* m_previous;
};

// A flag that becomes true once, when the work it guards is cancelled; observers hear of it on
// the worker thread.
class WorkCancellation {
public:
    bool cancelled() const { return m_cancelled; }
    void cancel();
    // Calls `observer` once when the work is cancelled (never when it already is).
    void on_cancel(std::move_only_function<void()> observer);

private:
    bool m_cancelled = false;
    std::vector<std::move_only_function<void()>> m_observers;
};

// An error as it travels back to a page's view: code, message and optional data.
struct BridgeError {
    std::string code;
    std::string message;
    // Null when the error carries no data; immutable, so that errors copy cheaply.
    std::shared_ptr<json::Value const> data;
};
inline constexpr std::string_view BRIDGE_CANCELED = "BRIDGE_CANCELED";
inline constexpr std::string_view BRIDGE_INTERNAL_ERROR = "BRIDGE_INTERNAL_ERROR";

// A handler's failure for the view: an error that carries a code keeps its code, message and
// data; any other becomes BRIDGE_INTERNAL_ERROR with the error's text as it stands, and for a
// thrown error the data {"stack": the stack, "place": where it was thrown ("logic.js:96:31")},
// which the log names too.
BridgeError rpc_error_from_runtime_error(script::ScriptError const& error);

// Calls `function` with `this_value` and `args`, waits for a returned promise, and gives the
// value or the error. The arguments stay where the caller keeps them (on its stack, or in
// protected values): the collector sees no value held only by a C++ container. `done` runs on the worker thread, possibly before this returns.
void call_and_await(JSContextRef ctx, JSValueRef function, JSValueRef this_value, std::span<JSValueRef const> args,
    script::Settled done);

// As `call_and_await`, for a call made from native code that no script is running under (a
// loop task, not a native function called by script): a value `await` would not adopt is given
// at once, since the engine has already run the call's microtasks; promises and thenables are
// awaited.
void call_outermost_and_await(JSContextRef ctx, JSValueRef function, JSValueRef this_value, std::span<JSValueRef const> args,
    script::Settled done);

// The lifecycle queue of one page service.
struct PageLifecycleQueue {
    std::deque<PageLifecycleEntry> entries;
    bool draining = false; // true while a drain task exists
};

// What the page tasks use of a page service.
class PageTaskTarget {
public:
    virtual ~PageTaskTarget() = default;
    virtual std::string const& app_id() const = 0;
    virtual std::string const& page_path() const = 0;
    virtual std::string const& instance_id() const = 0;
    // The handler under a lifecycle handler name or native method name; null when none.
    virtual JSValueRef handler(JSContextRef ctx, std::string_view name) = 0;
    // The page object; E_INTERNAL "page service was released" once the page's script side is gone.
    virtual std::expected<JSValueRef, script::ScriptError> page_object(JSContextRef ctx) = 0;
    virtual PageLifecycleQueue& lifecycle() = 0;
    virtual bool terminated() const = 0;
    virtual bool released() const = 0;
    virtual void release_js() = 0;
    virtual bool document_is_departing() const = 0;
};

// The page object's script side is gone.
script::ScriptError page_service_released();

// Queues a lifecycle event, unless the page service is terminated or released, and starts the
// drain task when none runs. The drain delivers the queue's events one after another, each once
// the previous handler has settled; for onUnload it calls the page's `_abortLifetime` first.
void enqueue_lifecycle_event(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageTaskTarget> const& page,
    PageLifecycleEvent event, std::optional<std::string> payload);

// Calls a named method of the page's logic for native code; no reply. A missing method or a
// failed call is logged ("PageInstance service call '{}' failed: {}").
void run_native_call(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageTaskTarget> const& page,
    std::string method, std::optional<std::string> payload);

// A request of the page's view, as the page service and the page bridge answer it.
struct ViewRequest {
    DocumentCallbackWork document;
    // Runs the page's request handler: the result's JSON text, or the error for the view.
    std::move_only_function<void(std::move_only_function<void(std::expected<std::string, BridgeError>)>)> handle;
    // Stops tracking the request as pending.
    std::move_only_function<void()> release_guard;
    // Sends the "res" frame; fails when the request's work is no longer its document's current work.
    std::move_only_function<std::expected<void, std::string>(std::expected<std::string, BridgeError> const&)> send;
    // Whether the page instance's document is departing or its web view is gone.
    std::move_only_function<bool()> page_departed;
    std::string app_id;
    std::string page_path;
};
void run_view_request(std::shared_ptr<script::Context> const& context, ViewRequest request);

// A notification of the page's view to the handler of its topic; no reply.
struct ViewNotification {
    DocumentCallbackWork document;
    std::string instance_id;
    std::string topic;
    script::Protected handler;
    script::Protected this_value;
    script::Protected params; // empty: the handler is called without arguments
    std::shared_ptr<WorkCancellation> cancellation;
    std::string app_id;
    std::string page_path;
};
void run_view_notification(std::shared_ptr<script::Context> const& context, ViewNotification notification);

// Tells a pending state callback that its update was dropped (called with "dropped"; its
// outcome is ignored).
void run_pending_work_cancellation(std::shared_ptr<script::Context> const& context, DocumentCallbackWork document,
    script::Protected callback);

// Calls `return` of an async iterator the page service stopped consuming, and waits at most
// `limit` for it.
void run_async_iterator_close(std::shared_ptr<script::Context> const& context, script::Protected iterator,
    script::Protected return_function, std::chrono::milliseconds limit = std::chrono::seconds(1));

}
