/*
 * Implements the `PageWork` calls a logic worker makes for its pages, with the script context
 * handed in each time, so the object's own state is just its options. A view command enters
 * through `handle_bridge_source`, and `dispatch` routes it by variant alternative to the private
 * handler for that kind. What lasts between commands lives in the page's `PageSvcRecord`, not
 * here. Requests and streams can finish later, so they carry shared state of their own that
 * settles a reply at most once.
 */
#pragma once

// The page layer of the logic workers: it installs the page runtime in each logic context,
// creates and ends the page services of a context, and carries the commands of a page's view
// (session work, state patches and acknowledgements, requests, streams, notifications and
// channels) to its page service.

#include "page_service/page_svc_record.h"

#include <velmora/base/oneshot.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/page_service/patch_text.h>
#include <velmora/nyapp/workers/channel_work.h>
#include <velmora/nyapp/workers/page_work.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp::page_service {

// Must be owned by a `std::shared_ptr`: `shared_from_this()` throws `std::bad_weak_ptr` on an
// object held any other way.
class PageServices final : public PageWork, public std::enable_shared_from_this<PageServices> {
public:
    explicit PageServices(PageServiceOptions options) : m_options(std::move(options)) { }

    std::expected<void, script::ScriptError> install_page_runtime(script::Context& context) override;

    std::expected<void, script::ScriptError> install_plugin_runtime(script::Context& context) override;

    void create_page_service(std::shared_ptr<script::Context> const& context, std::string const& path,
        std::string const& definition_path, std::optional<std::string> const& instance_id,
        std::move_only_function<void(std::expected<void, script::ScriptError>)> done) override;

    void terminate_page_service(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::move_only_function<void()> done) override;

    void handle_bridge_source(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::shared_ptr<AppServiceCommand> command,
        std::move_only_function<void(std::expected<void, NyAppError>)> done) override;

    void handle_native_source(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, std::string method, std::optional<std::string> payload) override;

    void enqueue_lifecycle_event(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageService> const& service, PageLifecycleEvent event, std::optional<std::string> args) override;

    bool page_departed(NyApp& app, std::string const& instance_id) override;

private:
    static std::expected<JSValueRef, script::ScriptError> current_pages(script::CallArgs const& args);

    std::expected<JSValueRef, script::ScriptError> get_page(script::CallArgs const& args);

    std::expected<std::unique_ptr<script::NativeObject>, script::ScriptError> construct(script::CallArgs const& args);

    // `check_ops`: the text is refused unless it is an array of patch operations.
    std::expected<JSValueRef, script::ScriptError> set_data(script::CallArgs const& args, bool check_ops);

    std::expected<void, NyAppError> dispatch(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageSvcRecord> const& record, decltype(AppServiceCommand::value) command);

    void cancel_session_work(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::CancelSessionWork const& c);

    void view_bridge_ready(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::BridgeReady const& c);

    std::expected<void, NyAppError> answer_state_snapshot(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::GetStateSnapshot const& c);

    void notify_view(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
        AppServiceCommand::Notify const& c);

    void channel_data(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
        AppServiceCommand::ChData const& c);

    using Reply = std::move_only_function<void(std::expected<std::string, BridgeError>)>;

    // One page request's answer: given once, by the handler's outcome or by a cancellation.
    struct RequestRace {
        Reply reply;
        // Tested instead of `reply`, because a moved-from `std::move_only_function` is left in an
        // unspecified state.
        bool answered = false;
        std::vector<std::move_only_function<void(JSContextRef)>> on_cancel;

        // If the handler answers first, `answered` goes from false to true and the reply runs; a
        // cancellation that comes later finds true and its outcome is dropped. The flag is a plain
        // bool, so both must come on the same thread.
        void answer(std::expected<std::string, BridgeError> outcome)
        {
            // Set before the reply runs, so a reply that leads back into `answer` returns here.
            if (std::exchange(answered, true))
                return;
            // A local owns the callable during the call, so it stays alive even if its own reply
            // releases the race.
            auto take = std::move(reply);
            take(std::move(outcome));
        }
    };

    static void watch_cancellation(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<AppServiceCommand::Req> const& request, std::shared_ptr<RequestRace> const& race);

    using StreamOutcome = std::expected<std::string, BridgeError>;

    // The sending half of a stream's completion, held only by the handle's `end` and `error`:
    // when the engine reclaims both, it goes, and the request learns the handle was dropped.
    struct CompletionSlot {
        // Optional so that the sender can be taken out on first use, leaving an empty slot for a
        // second `end` or `error`.
        std::optional<base::OneShotSender<StreamOutcome>> sender;
    };

    static script::ScriptError stream_rejection(std::string message);

    static void serve_stream(JSContextRef ctx, std::shared_ptr<PageSvcRecord> const& record,
        std::shared_ptr<AppServiceCommand::Req> const& request, JSValueRef handler, JSValueRef params, Reply reply,
        std::shared_ptr<RequestRace> const& race);

    static void reply_with_json(JSContextRef ctx, Reply& reply, JSValueRef value);

    static std::expected<JSValueRef, script::ScriptError> async_iterator_symbol(JSContextRef ctx);

    // Three outcomes: an empty optional for a value with no async iterator, an error if looking
    // for one failed, or the iterator object. Test the optional before the `expected` inside it.
    static std::optional<std::expected<JSObjectRef, script::ScriptError>> async_iterator_of(JSContextRef ctx, JSValueRef value);

    struct IteratorRun {
        // Weak, so an iteration waiting on script does not keep the page's record alive; each step
        // has to lock it and cope with null.
        std::weak_ptr<PageSvcRecord> record;
        std::shared_ptr<AppServiceCommand::Req> request;
        // Shared because `Reply` cannot be copied, while more than one callback of a step may need
        // to reach it.
        std::shared_ptr<Reply> reply;
        // Protected because the engine's collector does not look into this heap object for script
        // values.
        script::Protected iterator;
        std::uint64_t seq = 0;
    };

    static void next_item(JSContextRef ctx, std::shared_ptr<IteratorRun> run);

    static void close_channels(std::shared_ptr<script::Context> const& context, PageSvcRecord& record,
        std::string const& code, std::string const& reason);

    static std::optional<ChannelOp> channel_turn(std::shared_ptr<PageSvcRecord> const& record, SessionWorkId work,
        std::string const& id);

    std::expected<void, NyAppError> open_channel(std::shared_ptr<script::Context> const& context,
        std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::ChOpen c);

    // `listeners` is the same object the `ChannelEntry` holds, so a handler set through `on`
    // reaches the record. `token` goes with the key in the `ChannelTable` calls, to tell this
    // channel from another one under the same key.
    static JSObjectRef make_channel_object(JSContextRef ctx, std::shared_ptr<PageSvcRecord> const& record,
        SessionWorkId work, std::string const& id, std::optional<bridge::OutboundContext> const& outbound,
        std::shared_ptr<ChannelListeners> const& listeners, std::uint64_t token);

    void serve_request(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
        AppServiceCommand::Req command);

    static void open_surface_for_view(JSContextRef ctx, std::string name, std::optional<std::string> const& params,
        std::move_only_function<void(std::expected<std::string, BridgeError>)> reply);

    PageServiceOptions m_options;
};

}
