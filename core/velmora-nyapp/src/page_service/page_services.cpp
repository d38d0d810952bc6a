/*
 * Runs the logic side of app pages in a script context: it installs the native functions that page
 * scripts call, keeps a record for each page object and carries traffic between that page and its
 * view. Commands from the view enter through handle_bridge_source and are sorted by dispatch,
 * where all but those that begin or cancel a session work are ignored unless their work is the
 * record's current one. Data changes go the other way, from set_data as numbered patches that
 * follow a snapshot. Callbacks that may outlive the page hold its record weakly and check the work
 * again before they send.
 */
#include "page_service/page_services.h"

#include "workers/worker_log.h"

#include <velmora/base/threads/oneshot.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/channel_work.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/page_runtime_script.h>
#include <velmora/nyapp/workers/page_work.h>
#include <velmora/nyapp/workers/value_conversion.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace velmora::nyapp::page_service {

namespace {

constexpr std::string_view PAGE_SVC_CLASS = "PageSvc";
// The type name that receiver errors of the native methods quote.
constexpr std::string_view PAGE_SVC_TYPE_NAME = "velmora_nyapp::appservice::js_runtime::page::PageSvc";

script::ScriptError internal(std::string message) { return script::ScriptError::with_code("E_INTERNAL", std::move(message)); }

// A promise already settled with the outcome: what the channel and stream handles' methods
// answer once their work is done.
std::expected<JSValueRef, script::ScriptError> settled_promise(JSContextRef ctx, std::expected<void, script::ScriptError> outcome)
{
    // An error returned from here, which script sees as a throw, is left for the case where no
    // promise can be made. A failed outcome is no such error: it becomes a rejection of the
    // promise, so callers pass failures in as `outcome`.
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    auto& [promise, deferred] = created;
    if (outcome)
        deferred.resolve_undefined();
    else
        deferred.reject(std::move(outcome.error()));
    return promise;
}

// The binding metadata of a page definition: the handler names, and those answering as streams.
struct BindingMeta {
    std::vector<std::string> handlers;
    std::vector<std::string> stream_handlers;
};

std::expected<BindingMeta, std::string> read_binding_meta(std::string const& text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    BindingMeta meta;
    auto read_list = [](json::Value const& list, std::vector<std::string>& out) -> std::expected<void, std::string> {
        if (auto decoded = json::decode(list, out); !decoded)
            return std::unexpected(decoded.error().text());
        return {};
    };
    // Two layouts are read. As an array the lists go by position, handler names first and stream
    // names second: [["load","feed"],["feed"]] names the handlers load and feed, and marks feed as
    // a stream. An array of any other length is an error, even when its first list is good. As an
    // object the lists go by their field names.
    if (value->is_array()) {
        if (value->size() != 2)
            return std::unexpected(fmt::format("invalid length {}, expected struct PageBindingMeta with 2 elements", value->size()));
        VELMORA_TRY_VOID(read_list((*value)[0], meta.handlers));
        VELMORA_TRY_VOID(read_list((*value)[1], meta.stream_handlers));
        return meta;
    }
    if (!value->is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct PageBindingMeta", json::describe(*value)));
    json::RecordReader record(*value, "struct PageBindingMeta");
    record.defaulted("handlers", meta.handlers);
    record.defaulted("stream_handlers", meta.stream_handlers);
    if (auto finished = record.finish(); !finished)
        return std::unexpected(finished.error().text());
    return meta;
}

// The page data as JSON text: the page object's "data" when it is an object, else none.
std::optional<std::string> page_data_json(JSContextRef ctx, JSValueRef page_object)
{
    auto* object = as_object(ctx, page_object);
    if (!object)
        return std::nullopt;
    auto data = script::get_property(ctx, object, "data");
    if (!data || !as_object(ctx, *data))
        return std::nullopt;
    auto text = script::json_stringify(ctx, *data);
    // Two things can go wrong here: the call can fail, for instance on a circular structure, or it
    // can succeed without any text, as when a toJSON method returns undefined. Both count as
    // having no data, and the caller decides what the view hears then.
    if (!text || !*text)
        return std::nullopt;
    return **text;
}

// A channel's key in the channel table: the session work of the document that opened it and
// the id the document chose, so that a later session's channel of the same id is another one.
std::string channel_key(SessionWorkId work, std::string_view id) { return fmt::format("{}:{}", work, id); }

// Bundles a session work and its outbound context into what a callback scope needs. set_data reads
// the current scope back, so a `_setData` made inside a callback is booked on the document that
// callback belongs to.
DocumentCallbackWork callback_work(std::optional<SessionWorkId> work, std::optional<bridge::OutboundContext> outbound)
{
    return { std::make_shared<CallbackWork>(work, std::move(outbound)), nullptr };
}

// Calls a state callback with `status` at once, inside the callback scope of its document.
void call_state_callback(JSContextRef ctx, StateCallback const& entry, std::string_view status)
{
    auto document = callback_work(entry.work, entry.outbound);
    // The scope lasts until the function returns and so covers the script call. Without it, a
    // `_setData` made by the callback would be booked on whichever session the bridge holds at
    // that moment, not on entry.work.
    DocumentCallbackScope scope(document);
    JSValueRef const argument = script::make_string(ctx, status);
    (void)script::call_function(ctx, entry.callback.get(), JSValueMakeUndefined(ctx), std::span(&argument, 1));
}

}

std::expected<void, script::ScriptError> PageServices::install_page_runtime(script::Context& context)
{
    JSContextRef ctx = script::global_context(context);
    // The functions defined below belong to the script context and can be called for as long as it
    // lives. Each takes the service weakly, so a call that comes after the service is gone throws
    // E_INTERNAL and does not keep the service alive.
    std::weak_ptr<PageServices> weak = shared_from_this();
    auto handle = script::define_class(ctx,
        { .name = std::string(PAGE_SVC_CLASS),
            .length = 4,
            .construct = [weak](script::CallArgs const& args) -> std::expected<std::unique_ptr<script::NativeObject>, script::ScriptError> {
                auto self = weak.lock();
                if (!self || !args.context)
                    return std::unexpected(internal("page runtime is not available"));
                return self->construct(args);
            } });
    VELMORA_TRY_VOID(handle);
    // Both entry points share one body, and the flag is fixed when the function is defined, so a
    // script cannot choose it by its arguments. Both also need a PageSvc as `this`: set_data finds
    // the page by it, even when called through the global function.
    auto set_data_checking = [weak](bool check_ops) {
        return [weak, check_ops](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            auto self = weak.lock();
            if (!self)
                return std::unexpected(internal("page runtime is not available"));
            return self->set_data(args, check_ops);
        };
    };
    auto set_data = script::define_function(ctx, handle->prototype, "_setData", 2, set_data_checking(true));
    VELMORA_TRY_VOID(set_data);
    // The page runtime's own way to hand over its batches, which it takes and removes at once,
    // before any app code runs: their text is what the runtime's JSON.stringify made of
    // operations it built, so it is not parsed again on the logic thread, where app code calling
    // `_setData` has its text checked.
    auto own_batches = script::define_function(ctx, JSContextGetGlobalObject(ctx), OWN_BATCHES_GLOBAL, 2, set_data_checking(false));
    VELMORA_TRY_VOID(own_batches);
    auto get_page = script::define_function(ctx, JSContextGetGlobalObject(ctx), "__nyGetPage", 1,
        [weak](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            auto self = weak.lock();
            if (!self || !args.context)
                return std::unexpected(internal("page runtime is not available"));
            return self->get_page(args);
        });
    VELMORA_TRY_VOID(get_page);
    // Captures nothing, unlike its neighbours: current_pages works from the calling context alone
    // and needs no service object.
    auto stack_pages = script::define_function(ctx, JSContextGetGlobalObject(ctx), "getCurrentPages", 0,
        [](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            if (!args.context)
                return std::unexpected(internal("page runtime is not available"));
            return current_pages(args);
        });
    VELMORA_TRY_VOID(stack_pages);
    // Has to come last, because the script takes the batches function from the global object as it
    // starts and would not find it there if it ran earlier.
    return install_page_runtime_script(context);
}

std::expected<void, script::ScriptError> PageServices::install_plugin_runtime(script::Context& context)
{
    // Without a hook there is nothing to install, and that counts as success.
    if (m_options.install_plugin_runtime)
        return m_options.install_plugin_runtime(context);
    return {};
}

void PageServices::create_page_service(std::shared_ptr<script::Context> const& context, std::string const& path,
    std::string const& definition_path, std::optional<std::string> const& instance_id,
    std::move_only_function<void(std::expected<void, script::ScriptError>)> done)
{
    JSContextRef ctx = script::global_context(*context);
    auto create = script::get_property(ctx, JSContextGetGlobalObject(ctx), "__NY_CREATE_PAGE__");
    // `done` is called once on each path, before this function returns: with E_INTERNAL when the
    // creator function is missing or throws, and with success otherwise.
    if (!create || !script::is_callable(ctx, *create))
        return done(std::unexpected(internal("__NY_CREATE_PAGE__ is not available")));
    // A missing instance id reaches script as an empty text. The PageSvc constructor refuses a
    // blank id, so a script that passes this text on gets an error there and no page without a
    // name comes into being.
    JSValueRef const arguments[] = { script::make_string(ctx, path), script::make_string(ctx, definition_path),
        script::make_string(ctx, instance_id.value_or("")) };
    auto made = script::call_function(ctx, *create, JSValueMakeUndefined(ctx), arguments);
    if (!made)
        return done(std::unexpected(internal(made.error().text())));
    // The constructor could only store the config object, as the PageSvc object was not there yet.
    // Now the record is pointed at the real page object, which lifecycle work, requests and
    // getCurrentPages use from here on. A result that is not a PageSvc is left alone and still
    // counts as success.
    if (auto* native = script::native_cast<PageSvcObject>(ctx, *made, PAGE_SVC_CLASS))
        native->record->object = script::Protected(ctx, *made);
    done({});
}

void PageServices::terminate_page_service(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageService> const& service, std::move_only_function<void()> done)
{
    // The cast is not checked at run time. It relies on each PageService handed in being a
    // PageSvcRecord, which is the type that construct enters into the context's map.
    auto record = std::static_pointer_cast<PageSvcRecord>(service);
    JSContextRef ctx = script::global_context(*context);
    // The record is marked before its channels close, so a `_setData` called by a close listener
    // is answered as dropped and no patch goes to a view that is leaving.
    record->mark_terminated(ctx);
    close_channels(context, *record, "BRIDGE_CANCELED", "Page terminated");
    // Comes after close_channels, because release_js empties the channel table and no close
    // listener would be found any more. While a lifecycle event is still owed, its handlers and
    // page object are needed, so the record is handed to retire_page_svc and not emptied here.
    if (record->lifecycle_pending())
        retire_page_svc(*context, record);
    else
        record->release_js();
    done();
}

void PageServices::handle_bridge_source(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageService> const& service, std::shared_ptr<AppServiceCommand> command,
    std::move_only_function<void(std::expected<void, NyAppError>)> done)
{
    auto record = std::static_pointer_cast<PageSvcRecord>(service);
    done(dispatch(context, record, std::move(command->value)));
}

void PageServices::handle_native_source(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageService> const& service, std::string method, std::optional<std::string> payload)
{
    run_native_call(context, std::static_pointer_cast<PageSvcRecord>(service), std::move(method), std::move(payload));
}

void PageServices::enqueue_lifecycle_event(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageService> const& service, PageLifecycleEvent event, std::optional<std::string> args)
{
    nyapp::enqueue_lifecycle_event(context, std::static_pointer_cast<PageSvcRecord>(service), event, std::move(args));
}

bool PageServices::page_departed(NyApp& app, std::string const& instance_id)
{
    // No resolver, no page of that id and a page whose document is on its way out are all the same
    // answer: departed.
    auto link = m_options.resolve_page ? m_options.resolve_page(app, instance_id) : nullptr;
    return !link || link->document_is_departing();
}

// `getCurrentPages()`: the page objects of the app's page stack, bottom to top. A page whose
// logic object is not (or no longer) there is left out rather than given as undefined.
std::expected<JSValueRef, script::ScriptError> PageServices::current_pages(script::CallArgs const& args)
{
    auto app = VELMORA_TRY(current_nyapp(*args.context));
    auto runtime = VELMORA_TRY(with_nyapp_ctx(*args.context));
    std::vector<std::string> stack;
    {
        // Both locks are held just long enough to copy the ids. The map lookups and the script
        // array are made from the copy, after the locks are released at the end of this block.
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        stack.assign(guard.state.page_stack.value.begin(), guard.state.page_stack.value.end());
    }
    auto const& map = *runtime->page_services();
    std::vector<JSValueRef> objects;
    // Because pages can be skipped, a position in the result is not a depth in the stack: with a,
    // b and c on the stack and b already released, script gets the page objects of a and c, and c
    // is at index 1.
    for (auto const& id : stack) {
        auto found = map.find(id);
        if (found == map.end())
            continue;
        auto record = std::static_pointer_cast<PageSvcRecord>(found->second);
        if (record->released() || !record->object)
            continue;
        // The engine's collector does not look into a C++ vector on the heap. These raw values
        // stay alive because each record's `object` protects its own, and no script runs between
        // this line and the making of the array.
        objects.push_back(record->object.get());
    }
    JSValueRef exception = nullptr;
    auto* array = JSObjectMakeArray(args.ctx, objects.size(), objects.data(), &exception);
    if (!array || exception)
        return std::unexpected(internal("getCurrentPages could not build its array"));
    return array;
}

// `__nyGetPage(instanceId)`: the page object of a live page of the calling app. A page that
// is gone, or whose page service is not (or no longer) in this context, is an error the
// script can tell apart from a page object, never a silent undefined.
std::expected<JSValueRef, script::ScriptError> PageServices::get_page(script::CallArgs const& args)
{
    auto id = VELMORA_TRY(script::to_string(args.ctx, args.arg(0)));
    auto app = VELMORA_TRY(current_nyapp(*args.context));
    // The app is asked before the context's map, so the two failures can be told apart: a page
    // that no longer exists is "disposed", while one that exists but has no page object here is
    // "not ready". Both carry E_NOT_FOUND, so the message alone makes the difference.
    if (!m_options.resolve_page || !m_options.resolve_page(*app, id))
        return std::unexpected(script::ScriptError::with_code("E_NOT_FOUND", fmt::format("Page instance disposed: {}", id)));
    auto runtime = VELMORA_TRY(with_nyapp_ctx(*args.context));
    auto const& map = *runtime->page_services();
    auto found = map.find(id);
    auto record = found == map.end() ? nullptr : std::static_pointer_cast<PageSvcRecord>(found->second);
    if (!record || !record->object)
        return std::unexpected(script::ScriptError::with_code("E_NOT_FOUND", fmt::format("Page service not ready: {}", id)));
    return record->object.get();
}

// The `PageSvc` constructor: the native record of a new page object, entered into the
// logic context's page services.
std::expected<std::unique_ptr<script::NativeObject>, script::ScriptError> PageServices::construct(script::CallArgs const& args)
{
    JSContextRef ctx = args.ctx;
    // The arguments are the config, the path, the binding metadata as JSON text, and the instance
    // id. Each check that can fail comes before the map is changed further down, so a constructor
    // that throws leaves an earlier page of the same id untouched.
    auto* config = as_object(ctx, args.arg(0));
    if (!config)
        return std::unexpected(script::ScriptError::type_error("PageSvc: pageConfig must be an object"));
    auto path = VELMORA_TRY(script::to_string(ctx, args.arg(1)));
    auto app = VELMORA_TRY(current_nyapp(*args.context));
    std::string instance_id;
    if (!JSValueIsUndefined(ctx, args.arg(3)) && !JSValueIsNull(ctx, args.arg(3))) {
        auto id = VELMORA_TRY(script::to_string(ctx, args.arg(3)));
        instance_id = id;
    }
    // Catches the empty text and one made of blanks alone, such as " \t". An id like " p1" passes
    // and keeps its leading space: the text is not trimmed, neither for the page lookup nor as a
    // map key.
    if (instance_id.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
        return std::unexpected(internal(fmt::format("PageSvc for '{}' created without an instance id", path)));
    auto link = m_options.resolve_page ? m_options.resolve_page(*app, instance_id) : nullptr;
    if (!link)
        return std::unexpected(script::ScriptError::with_code("E_NOT_FOUND", fmt::format("PageInstance not found: {}", instance_id)));

    BindingMeta meta;
    // Undefined, null and an empty text all mean that nothing was declared. Any other text must
    // parse, and a bad one fails the whole construction, since stream handlers would otherwise be
    // served as plain ones.
    if (!JSValueIsUndefined(ctx, args.arg(2)) && !JSValueIsNull(ctx, args.arg(2))) {
        auto text = VELMORA_TRY(script::to_string(ctx, args.arg(2)));
        // An empty text is the default metadata: no named handlers.
        auto read = text.empty() ? std::expected<BindingMeta, std::string>(BindingMeta {}) : read_binding_meta(text);
        if (!read)
            return std::unexpected(internal(read.error()));
        meta = std::move(*read);
    }

    auto record = std::make_shared<PageSvcRecord>(app->appid(), path, instance_id, std::move(link),
        args.context->weak_from_this());
    // Enters one declared name. A name with a leading underscore, one the config lacks or one that
    // is not a function is passed over without an error, so `stream_handlers` never holds a name
    // that has no handler.
    auto enter = [&](std::string const& name, bool stream) {
        if (name.starts_with("_"))
            return;
        auto value = script::get_property(ctx, config, name);
        if (!value || !script::is_callable(ctx, *value))
            return;
        record->handlers.insert_or_assign(name, script::Protected(ctx, *value));
        if (stream)
            record->stream_handlers.insert(name);
    };
    for (auto const& name : meta.handlers)
        enter(name, false);
    for (auto const& name : meta.stream_handlers)
        enter(name, true);
    // Functions the metadata does not mention become handlers too, so plain ones need not be
    // declared. A config of load, _tick and count = 1, with load and _tick being functions, yields
    // the single handler load. Streams do depend on the metadata: a handler found only here is
    // called as a plain one.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, config);
    for (std::size_t i = 0, count = JSPropertyNameArrayGetCount(names); i < count; ++i) {
        auto name = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, i));
        if (name.starts_with("_"))
            continue;
        auto value = script::get_property(ctx, config, name);
        if (value && script::is_callable(ctx, *value))
            record->handlers.insert_or_assign(name, script::Protected(ctx, *value));
    }
    // The copied name array is not reference counted for us. The loop above uses `continue` and
    // has no early return, which would leak the array.
    JSPropertyNameArrayRelease(names);
    // Stands in as the page object while the constructor runs. create_page_service replaces it
    // once script has returned the constructed PageSvc.
    record->object = script::Protected(ctx, config);

    auto runtime = VELMORA_TRY(with_nyapp_ctx(*args.context));
    auto& map = *runtime->page_services();
    auto previous = map.find(instance_id);
    // Keeps the former record of this id alive beyond the map's overwrite, as it still has to be
    // ended.
    std::shared_ptr<PageSvcRecord> replaced;
    if (previous != map.end())
        replaced = std::static_pointer_cast<PageSvcRecord>(previous->second);
    // The new record goes in before the old one is ended. mark_terminated calls
    // `_cancelPendingSetData` on the old page, and script that looks up the id during that call
    // must already find the new record.
    map.insert_or_assign(instance_id, record);
    if (replaced) {
        replaced->mark_terminated(ctx);
        // The same choice as in terminate_page_service: a page that is still owed a lifecycle
        // event keeps its script values until that has run, any other is emptied at once.
        if (replaced->lifecycle_pending())
            retire_page_svc(*args.context, replaced);
        else
            replaced->release_js();
    }
    return std::make_unique<PageSvcObject>(std::move(record));
}

// `_setData(ops, callback)`: one batch of the page's data changes to its view.
std::expected<JSValueRef, script::ScriptError> PageServices::set_data(script::CallArgs const& args, bool check_ops)
{
    JSContextRef ctx = args.ctx;
    // The page is found through `this`, so a `_setData` detached from its object is refused with a
    // type error before anything else is read.
    auto* native = script::native_cast<PageSvcObject>(ctx, args.this_object, PAGE_SVC_CLASS);
    if (!native)
        return std::unexpected(script::ScriptError::type_error(fmt::format("Not instance of {}", PAGE_SVC_TYPE_NAME)));
    auto record = native->record;
    auto ops = VELMORA_TRY(patch_text(ctx, args.arg(0)));
    JSValueRef callback = args.arg(1);
    bool const has_callback = !JSValueIsUndefined(ctx, callback) && !JSValueIsNull(ctx, callback);
    if (has_callback && !script::is_callable(ctx, callback))
        return std::unexpected(script::ScriptError::type_error("_setData: callback must be a function"));
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    auto& [promise, deferred] = created;

    // Answers a batch that is not sent. The callback runs at once, so script hears "dropped" or
    // "deferred" before `_setData` has returned, while "acked" comes later through dispatch. The
    // promise resolves in both cases: these are outcomes the callback is told of, not failures.
    auto answer = [&](std::string_view status) {
        if (has_callback) {
            JSValueRef const argument = script::make_string(ctx, status);
            (void)script::call_function(ctx, callback, JSValueMakeUndefined(ctx), std::span(&argument, 1));
        }
        deferred.resolve_undefined();
    };

    std::optional<SessionWorkId> work;
    std::optional<bridge::OutboundContext> outbound;
    // Inside a document callback the change belongs to that callback's work, even when a newer
    // session has begun since, and the activity check below then drops it. Outside one it belongs
    // to the session the bridge holds now. With neither there is no work, which also ends as
    // "dropped".
    if (auto const* scope = current_document_callback_work(); scope && scope->work) {
        work = scope->work->work;
        outbound = scope->work->outbound;
    } else if (auto captured = record->link->page_bridge().capture_session_work()) {
        work = captured->work;
        outbound = captured->outbound;
    }
    if (record->terminated() || record->document_is_departing()) {
        answer("dropped");
        return promise;
    }
    if (!work || !record->session_work_is_active(work)) {
        answer("dropped");
        return promise;
    }
    auto const& page_bridge = record->link->page_bridge();
    // The session is alive but its view cannot take patches yet. No revision is used up, and the
    // change need not be kept here: the snapshot that view_bridge_ready sends is read from the
    // page's data at that later time.
    if (!page_bridge.is_ready() || !page_bridge.is_current_work(work)) {
        answer("deferred");
        return promise;
    }
    // A patch names the revision it builds on and the one it leads to: from revision 7 it goes out
    // with base 7 and rev 8. The number is taken before the batch is checked and is not given
    // back, so no two batches share a revision, which is also the key of `callbacks`.
    auto base = record->revision;
    auto rev = ++record->revision;
    if (auto checked = check_ops ? check_patch_ops(ops) : std::expected<void, std::string>(); !checked) {
        deferred.reject(internal(checked.error()));
        return promise;
    }
    // Entered before the send, so that the StateAck for this revision finds it. Each path below
    // that does not send takes the entry out again.
    if (has_callback)
        record->callbacks.insert_or_assign(rev, StateCallback { work, outbound, script::Protected(ctx, callback) });

    // Held from the check of the view through the send, so that no transition made under this lock
    // can fall between the two. It is released before any script runs, because a callback may call
    // `_setData` again and come back to this very lock.
    auto lock = record->link->transition_lock();
    if (record->terminated() || !record->link->view_accepts_patches()) {
        lock.unlock();
        if (auto found = record->callbacks.find(rev); found != record->callbacks.end()) {
            // The entry is moved out and erased before the call, since the callback can start
            // another batch and change the map while it runs.
            auto entry = std::move(found->second);
            record->callbacks.erase(found);
            call_state_callback(ctx, entry, "dropped");
        }
        deferred.resolve_undefined();
        return promise;
    }
    // When the bridge no longer counts this work as current the send is a silent no-op and
    // the callback waits for the work's cancellation.
    auto sent = page_bridge.send_json_for_context(record->link->bridge_endpoint(), work, outbound,
        bridge::StatePatch { base, rev, ops, has_callback });
    lock.unlock();
    if (!sent) {
        // After a failed send no acknowledgement will come. The callback is removed without being
        // called, and the rejected promise carries the error.
        record->callbacks.erase(rev);
        deferred.reject(internal(sent.error().to_string()));
        return promise;
    }
    deferred.resolve_undefined();
    return promise;
}

std::expected<void, NyAppError> PageServices::dispatch(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageSvcRecord> const& record, decltype(AppServiceCommand::value) command)
{
    JSContextRef ctx = script::global_context(*context);
    // A command that is stale or names something unknown returns success, the same as one that was
    // carried out. Errors come from two branches alone, the state snapshot and the opening of a
    // channel, which hand back the result of sending their answer.
    return std::visit(
        [&](auto& c) -> std::expected<void, NyAppError> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, AppServiceCommand::BeginSessionWork>) {
                // Works have to arrive in rising order. After work 5, a repeated 5 or a late 4
                // changes nothing, and that holds after 5 was cancelled too, because cancelling
                // clears `current_work` but leaves `newest_work`. An ended session therefore
                // cannot be revived by a delayed command.
                if (record->newest_work && c.work <= *record->newest_work)
                    return {};
                record->newest_work = c.work;
                record->current_work = c.work;
                record->snapshot_owed = true;
                // Each begun work gets its own signal, which cancel_session_work later takes out
                // and fires. notify_view starts nothing for a work that has no signal.
                record->cancellations.insert_or_assign(c.work, std::make_shared<WorkCancellation>());
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::CancelSessionWork>) {
                cancel_session_work(context, record, c);
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::BridgeReady>) {
                view_bridge_ready(context, record, c);
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::StateAck>) {
                if (!record->session_work_is_active(c.work))
                    return {};
                auto found = record->callbacks.find(c.rev);
                // Both the revision and the work must match the stored callback. An
                // acknowledgement for a batch sent without a callback, or for one already
                // answered, finds nothing and is ignored.
                if (found == record->callbacks.end() || found->second.work != c.work)
                    return {};
                auto entry = std::move(found->second);
                record->callbacks.erase(found);
                call_state_callback(ctx, entry, "acked");
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::GetStateSnapshot>) {
                return answer_state_snapshot(context, record, c);
            } else if constexpr (std::is_same_v<T, AppServiceCommand::Req>) {
                if (!record->session_work_is_active(c.work))
                    return {};
                serve_request(context, record, std::move(c));
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::Notify>) {
                notify_view(context, record, c);
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::ChOpen>) {
                if (!record->session_work_is_active(c.work))
                    return {};
                return open_channel(context, record, std::move(c));
            } else if constexpr (std::is_same_v<T, AppServiceCommand::ChData>) {
                channel_data(context, record, c);
                return {};
            } else if constexpr (std::is_same_v<T, AppServiceCommand::ChClose>) {
                if (!record->session_work_is_active(c.work))
                    return {};
                // The work can be dereferenced because the check above refuses an empty one. A
                // close for a channel that is not open yields no turn and is ignored, and a
                // missing code or reason reaches the listener as an empty text.
                auto op = channel_turn(record, *c.work, c.channel_id);
                if (!op)
                    return {};
                run_channel_close(context, std::move(*op), c.code.value_or(""), c.reason.value_or(""));
                return {};
            }
        },
        command);
}

// A work's end: once the record has let go of what the work held, its cancellation fires,
// its channels' turns are cancelled and the state callbacks still waiting on it run as
// cancelled, in that order.
void PageServices::cancel_session_work(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::CancelSessionWork const& c)
{
    // A cancelled work need not be the current one. Cancelling 4 while 5 is running leaves 5
    // active, but the signal, callbacks and channels of 4 are still cleared below.
    if (record->current_work == c.work)
        record->current_work.reset();
    std::shared_ptr<WorkCancellation> signal;
    if (auto found = record->cancellations.find(c.work); found != record->cancellations.end()) {
        signal = std::move(found->second);
        record->cancellations.erase(found);
    }
    // The callbacks are collected here and run at the end. Calling them inside this loop would let
    // script add or remove entries while the map is being walked.
    std::vector<StateCallback> dropped;
    for (auto it = record->callbacks.begin(); it != record->callbacks.end();) {
        if (it->second.work == c.work) {
            dropped.push_back(std::move(it->second));
            it = record->callbacks.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::shared_ptr<ChannelTurns>> closed;
    // The colon is part of the prefix, so that work 4 matches "4:chat" but not "41:chat".
    auto prefix = fmt::format("{}:", c.work);
    for (auto it = record->channels.begin(); it != record->channels.end();) {
        if (it->first.starts_with(prefix)) {
            closed.push_back(it->second.turns);
            it = record->channels.erase(it);
        } else {
            ++it;
        }
    }
    // By now the record holds nothing of this work any more, so code that a signal or callback
    // sets off cannot find a channel or callback that is about to be cancelled.
    if (signal)
        signal->cancel();
    for (auto& turns : closed)
        turns->cancellation().cancel();
    for (auto& entry : dropped)
        run_pending_work_cancellation(
            context, callback_work(entry.work, entry.outbound), std::move(entry.callback));
}

// The view's bridge is up: the view scripts go in, the snapshot owed since the work began
// goes out, and only then is the view ready for patches.
void PageServices::view_bridge_ready(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::BridgeReady const& c)
{
    JSContextRef ctx = script::global_context(*context);
    auto& link = *record->link;
    auto const& page_bridge = link.page_bridge();
    if (!record->session_work_is_active(c.work))
        return;
    // The scripts are pushed on each BridgeReady of the current work, whether or not a snapshot is
    // owed.
    if (m_options.view_scripts)
        for (auto& script : m_options.view_scripts(record->app_id()))
            link.push_view_script(std::move(script));
    // Read and cleared in one step, so a repeated BridgeReady for the same work does not send a
    // second snapshot. Only the beginning of a new work sets the debt again.
    bool const owed = std::exchange(record->snapshot_owed, false);
    if (owed) {
        if (!record->object)
            return;
        // A page without usable data starts its view from an empty object. When the view asks for
        // the state by itself, answer_state_snapshot reports the same condition as an error.
        auto state = page_data_json(ctx, record->object.get()).value_or("{}");
        // The snapshot takes a revision of its own, in the same count as the patches: at revision
        // 3 it goes out as 4, and the next patch then has base 4 and rev 5.
        auto rev = ++record->revision;
        auto sent = page_bridge.send_json_for_context(link.bridge_endpoint(), c.work, c.outbound,
            bridge::StateSnapshotOut { rev, std::move(state) });
        if (!sent)
            return;
    }
    link.mark_view_ready();
}

// The page data as the view asked for it, with the revision it stands at.
std::expected<void, NyAppError> PageServices::answer_state_snapshot(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::GetStateSnapshot const& c)
{
    JSContextRef ctx = script::global_context(*context);
    auto& link = *record->link;
    auto const& page_bridge = link.page_bridge();
    if (!record->session_work_is_active(c.work))
        return {};
    std::optional<std::string> state;
    if (record->object)
        state = page_data_json(ctx, record->object.get());
    // A page popped before its view asked has no data left to give: the view is going with it,
    // and hears what its channels hear then, not of a fault.
    if (!record->object)
        return page_bridge.send_res_err_for_context(link.bridge_endpoint(), c.work, c.outbound, c.request_id,
            bridge::RpcError(std::string(bridge::BRIDGE_CANCELED), "Page terminated"));
    // There is a page object, but its `data` is missing, is not an object or could not be written
    // as JSON. That is a fault of the page, so the view gets an internal error here and not the
    // cancellation used above.
    if (!state)
        return page_bridge.send_res_err_for_context(link.bridge_endpoint(), c.work, c.outbound, c.request_id,
            bridge::RpcError(std::string(bridge::BRIDGE_INTERNAL_ERROR), NyAppError::bridge("page data is not an object").to_string()));
    // Gives the current revision without advancing it: at revision 6 the view gets rev 6, and the
    // next patch builds on 6. The state is JSON text already and goes in without quoting. The
    // doubled braces are how fmt writes a single one.
    return page_bridge.send_res_ok_for_context(link.bridge_endpoint(), c.work, c.outbound, c.request_id,
        fmt::format("{{\"rev\":{},\"state\":{}}}", record->revision, *state));
}

// A notification from the view runs the page's handler of its topic while the work lasts.
void PageServices::notify_view(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
    AppServiceCommand::Notify const& c)
{
    JSContextRef ctx = script::global_context(*context);
    if (!record->session_work_is_active(c.work))
        return;
    auto signal = record->cancellations.find(*c.work);
    if (signal == record->cancellations.end())
        return;
    // A notification has no reply, so a topic without a handler is dropped without a word, where a
    // request for an unknown method would be answered with an error.
    JSValueRef handler = record->handler(ctx, c.topic);
    if (!handler || !record->object)
        return;
    ViewNotification notification;
    notification.document = callback_work(c.work, c.outbound);
    notification.instance_id = record->instance_id();
    notification.topic = c.topic;
    notification.handler = script::Protected(ctx, handler);
    notification.this_value = script::Protected(ctx, record->object.get());
    // Missing params, a JSON null and text that does not parse all leave `params` empty, and the
    // handler is run in each of these cases.
    if (c.params && *c.params != "null")
        if (JSValueRef argument = script::parse_json(ctx, *c.params))
            notification.params = script::Protected(ctx, argument);
    // Shares the signal of the whole session work, so that cancel_session_work reaches a
    // notification which is still running or waiting.
    notification.cancellation = signal->second;
    notification.app_id = record->app_id();
    notification.page_path = record->page_path();
    run_view_notification(context, std::move(notification));
}

// Data on a channel runs its data handler, in the channel's turn.
void PageServices::channel_data(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
    AppServiceCommand::ChData const& c)
{
    JSContextRef ctx = script::global_context(*context);
    if (!record->session_work_is_active(c.work))
        return;
    // The op carries the channel's token, so that data_handler can find on its turn that the
    // channel was closed or replaced while this data was waiting.
    auto op = channel_turn(record, *c.work, c.channel_id);
    if (!op)
        return;
    JSValueRef value = script::parse_json(ctx, c.payload);
    // A payload that is not JSON is logged and goes no further. The channel stays open, and the
    // view is not told.
    if (!value) {
        worker_log::write(log::LogLevel::Error,
            fmt::format("channel '{}' data handler failed: {}", c.channel_id, bridge::BRIDGE_INTERNAL_ERROR),
            record->app_id(), record->page_path());
        return;
    }
    run_channel_data(context, std::move(*op), script::Protected(ctx, value));
}

// The request's cancellation signal fires on the bridge's thread (or when the bridge drops
// the registration); the answer is given on this context's loop, where it is
// BRIDGE_CANCELED unless the handler already answered. A signal that fired before the
// handler ran is answered at once, so the handler is never called.
void PageServices::watch_cancellation(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<AppServiceCommand::Req> const& request, std::shared_ptr<RequestRace> const& race)
{
    if (!request->cancel)
        return;
    // The callback stays registered with the signal and may fire long after the answer was given,
    // so it must keep neither the race nor the context alive. If either is gone there is nobody
    // left to answer.
    std::weak_ptr<RequestRace> weak_race = race;
    std::weak_ptr<script::Context> weak_context = context;
    auto cancel = [weak_race, weak_context] {
        auto race = weak_race.lock();
        auto context = weak_context.lock();
        if (!race || !context || race->answered)
            return;
        JSContextRef ctx = script::global_context(*context);
        // The hooks come before the answer, so a stream's cancel handler or an iterator's `return`
        // is asked for before the view is told of the cancellation. The list is moved out first,
        // so that no hook can run twice.
        auto hooks = std::move(race->on_cancel);
        for (auto& hook : hooks)
            hook(ctx);
        race->answer(std::unexpected(BridgeError { std::string(bridge::BRIDGE_CANCELED), {}, nullptr }));
    };
    if (request->cancel->status() != base::OneShotStatus::Pending)
        return cancel();
    // Posted, not run where the signal fires: the race belongs to this context's thread.
    request->cancel->on_ready([weak_context, cancel] {
        if (auto context = weak_context.lock())
            context->loop().post(cancel);
    });
}

script::ScriptError PageServices::stream_rejection(std::string message)
{
    return internal(std::move(message));
}

// A stream handler: called with (params, handle); the request ends with the handle's
// `end` value or `error`, events go out through `send`.
void PageServices::serve_stream(JSContextRef ctx, std::shared_ptr<PageSvcRecord> const& record,
    std::shared_ptr<AppServiceCommand::Req> const& request, JSValueRef handler, JSValueRef params, Reply reply,
    std::shared_ptr<RequestRace> const& race)
{
    auto [sender, receiver] = base::make_oneshot<StreamOutcome>();
    // `end` and `error` share one slot with one sender in it. Whichever is called first takes the
    // sender and decides the outcome; a later call finds the slot empty, changes nothing and still
    // resolves.
    auto slot = std::make_shared<CompletionSlot>();
    slot->sender.emplace(std::move(sender));
    JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
    (void)script::set_property(ctx, handle, "id", script::make_string(ctx, request->request_id));
    auto seq = std::make_shared<std::uint64_t>(0);
    std::weak_ptr<PageSvcRecord> weak = record;
    // Counts the arguments as passed and does not look at their values: `send()` throws a type
    // error, while `send(undefined)` goes on to the conversion.
    auto needs = [](script::CallArgs const& args, std::size_t count, char const* name) -> std::expected<void, script::ScriptError> {
        if (args.args.size() < count)
            return std::unexpected(script::ScriptError::type_error(fmt::format("{} needs {} argument", name, count)));
        return {};
    };
    (void)script::define_function(ctx, handle, "send", 1,
        [weak, request, seq, needs](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            VELMORA_TRY_VOID(needs(args, 1, "send"));
            auto number = (*seq)++;
            auto record = weak.lock();
            // Once the page is gone or its session has ended, the event is dropped and the promise
            // resolves, so a handler still producing values does not run into errors for a view
            // that has left.
            if (!record || !record->session_work_is_active(request->work))
                return settled_promise(args.ctx, {});
            auto text = js_value_to_json_str(args.ctx, args.arg(0));
            if (!text)
                return settled_promise(args.ctx, std::unexpected(stream_rejection(text.error())));
            auto sent = record->link->page_bridge().send_event_for_context(record->link->bridge_endpoint(),
                request->work, request->outbound, request->request_id, number, *text);
            if (!sent)
                return settled_promise(args.ctx, std::unexpected(stream_rejection(sent.error().to_string())));
            return settled_promise(args.ctx, {});
        });
    (void)script::define_function(ctx, handle, "end", 1,
        [slot, needs](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            VELMORA_TRY_VOID(needs(args, 1, "end"));
            auto text = js_value_to_json_str(args.ctx, args.arg(0));
            // A value that cannot be turned into JSON rejects this call but leaves the sender
            // where it is. The request is still open, and the handler can end it with another
            // value or with `error`.
            if (!text)
                return settled_promise(args.ctx, std::unexpected(stream_rejection(text.error())));
            if (auto sender = std::exchange(slot->sender, std::nullopt))
                sender->send(std::move(*text));
            return settled_promise(args.ctx, {});
        });
    (void)script::define_function(ctx, handle, "error", 2,
        [slot, needs](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            VELMORA_TRY_VOID(needs(args, 1, "error"));
            // Code and message are both converted before the sender is taken. When either
            // conversion fails, `error` itself throws and the request stays open.
            auto code = script::to_string(args.ctx, args.arg(0));
            if (!code)
                return std::unexpected(script::ScriptError::type_error(code.error().message));
            std::string message;
            if (!JSValueIsUndefined(args.ctx, args.arg(1))) {
                auto text = script::to_string(args.ctx, args.arg(1));
                if (!text)
                    return std::unexpected(script::ScriptError::type_error(text.error().message));
                message = std::move(*text);
            }
            if (auto sender = std::exchange(slot->sender, std::nullopt))
                sender->send(std::unexpected(BridgeError { std::move(*code), std::move(message), nullptr }));
            return settled_promise(args.ctx, {});
        });
    // From here on the slot belongs to the `end` and `error` functions alone. When the engine
    // reclaims both without a call, the sender goes with them and the receiver answers the
    // request, which would otherwise wait for ever.
    slot.reset();
    // Room for one cancel handler: a second `onCancel` replaces the first. The slot is shared with
    // the hook that a cancellation runs, so a handler registered late, while the stream is already
    // running, is found as well.
    auto cancel_slot = std::make_shared<script::Protected>();
    (void)script::define_function(ctx, handle, "onCancel", 1,
        [cancel_slot, needs](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            VELMORA_TRY_VOID(needs(args, 1, "onCancel"));
            if (!script::is_callable(args.ctx, args.arg(0)))
                return std::unexpected(script::ScriptError::type_error("onCancel needs a function"));
            *cancel_slot = script::Protected(args.ctx, args.arg(0));
            (void)script::set_property(args.ctx, args.this_object ? args.this_object : JSObjectMake(args.ctx, nullptr, nullptr),
                "_cancelHandler", args.arg(0));
            std::weak_ptr<script::Protected> weak_slot = cancel_slot;
            return script::make_function(args.ctx, "", 0,
                [weak_slot](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
                    if (auto slot = weak_slot.lock())
                        slot->reset();
                    return JSValueMakeUndefined(args.ctx);
                });
        });

    // A cancelled stream runs its cancel handler once, with no arguments and no `this`.
    race->on_cancel.push_back([cancel_slot](JSContextRef ctx) {
        auto handler = std::exchange(*cancel_slot, script::Protected());
        if (handler)
            (void)script::call_function(ctx, handler.get(), JSValueMakeUndefined(ctx), {});
    });
    // The completion callback and the one nested inside it both need the reply and the receiver,
    // which are moved in here and shared from then on.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    auto shared_receiver = std::make_shared<base::OneShotReceiver<StreamOutcome>>(std::move(receiver));
    // A stream handler always gets two arguments. Without usable params the first is an empty
    // object, so that the handle keeps its place as the second; a plain handler gets no argument
    // at all in that case.
    JSValueRef const arguments[] = { params ? params : static_cast<JSValueRef>(JSObjectMake(ctx, nullptr, nullptr)), handle };
    call_and_await(ctx, handler, record->object.get(), arguments,
        [shared_reply, shared_receiver, cancel_slot](JSContextRef, std::expected<JSValueRef, script::ScriptError> result) {
            // A handler that throws or rejects ends the request with that error, even if it has
            // called `end` before, because the receiver is not looked at until the handler has
            // succeeded. A normal return does not end the request, and the value returned is
            // ignored.
            if (!result)
                return (*shared_reply)(std::unexpected(rpc_error_from_runtime_error(result.error())));
            // The callback holds the receiver until the outcome is known: `end`, `error`, or
            // the engine reclaiming both (the sender then goes and the callback runs).
            shared_receiver->on_ready([shared_reply, shared_receiver, cancel_slot] {
                auto value = shared_receiver->take();
                if (!value)
                    return (*shared_reply)(std::unexpected(BridgeError {
                        std::string(bridge::BRIDGE_INTERNAL_ERROR), "Stream handle dropped without end/error", nullptr }));
                (*shared_reply)(std::move(*value));
            });
        });
}

void PageServices::reply_with_json(JSContextRef ctx, Reply& reply, JSValueRef value)
{
    auto text = js_value_to_json_str(ctx, value);
    if (!text)
        return reply(std::unexpected(BridgeError { std::string(bridge::BRIDGE_INTERNAL_ERROR), text.error(), nullptr }));
    reply(std::move(*text));
}

// `Symbol.asyncIterator` as script reads it, by two property reads: compiling the
// expression for every answer would cost more than the rest of a small request.
std::expected<JSValueRef, script::ScriptError> PageServices::async_iterator_symbol(JSContextRef ctx)
{
    auto symbol = VELMORA_TRY(script::get_property(ctx, JSContextGetGlobalObject(ctx), "Symbol"));
    if (auto* constructor = as_object(ctx, symbol))
        return script::get_property(ctx, constructor, "asyncIterator");
    // No usable global `Symbol`: the expression fails as script would see it fail.
    return script::evaluate(ctx, "Symbol.asyncIterator");
}

// The async iterator a handler answered with: the object's Symbol.asyncIterator method's
// result, or the object itself when it has `next`. None for any other value.
std::optional<std::expected<JSObjectRef, script::ScriptError>> PageServices::async_iterator_of(JSContextRef ctx, JSValueRef value)
{
    // There are three outcomes. Nothing means a plain value, which the caller answers as JSON; an
    // error means that the iterator could not be obtained; an object is the iterator to step
    // through. VELMORA_TRY passes its errors on as the second kind.
    auto* object = as_object(ctx, value);
    if (!object)
        return std::nullopt;
    auto method = VELMORA_TRY(async_iterator_symbol(ctx));
    JSValueRef exception = nullptr;
    JSValueRef function = JSObjectGetPropertyForKey(ctx, object, method, &exception);
    // A property that throws when read, or that holds no function, is treated as absent and leaves
    // the decision to `next` below. An error thrown by the method itself is passed on.
    if (!exception && function && script::is_callable(ctx, function)) {
        auto iterator = script::call_function(ctx, function, object, {});
        VELMORA_TRY_VOID(iterator);
        if (auto* iterator_object = as_object(ctx, *iterator))
            return iterator_object;
        return std::unexpected(script::ScriptError::type_error("async iterator is not an object"));
    }
    // Looks for `next` alone, so the object of a plain generator function is streamed as well. An
    // array has neither `next` nor an async iterator method and is answered as one JSON value.
    auto next = script::get_property(ctx, object, "next");
    if (next && script::is_callable(ctx, *next))
        return object;
    return std::nullopt;
}

// One step of an answer streamed from an async iterator: each value goes out as an "event"
// frame while the request's session is current; the final value is the request's result.
void PageServices::next_item(JSContextRef ctx, std::shared_ptr<IteratorRun> run)
{
    // Looked up afresh for each step, as the page may have ended while the step before was
    // awaited. The remaining items are then not asked for, and the request is answered as
    // cancelled.
    auto record = run->record.lock();
    if (!record || !record->object)
        return (*run->reply)(std::unexpected(BridgeError { std::string(bridge::BRIDGE_CANCELED), {}, nullptr }));
    auto next = script::get_property(ctx, run->iterator.object(), "next");
    if (!next || !script::is_callable(ctx, *next))
        return (*run->reply)(std::unexpected(rpc_error_from_runtime_error(
            next ? script::ScriptError::type_error("iterator.next is not a function") : next.error())));
    // The next step starts from this callback, once the former has settled and its event is sent.
    // So at most one `next` call is open at a time, and the events keep the iterator's order.
    call_and_await(ctx, *next, run->iterator.get(), {}, [run](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
        if (!result)
            return (*run->reply)(std::unexpected(rpc_error_from_runtime_error(result.error())));
        auto* step = as_object(ctx, *result);
        if (!step)
            return (*run->reply)(std::unexpected(rpc_error_from_runtime_error(
                script::ScriptError::type_error("iterator result is not an object"))));
        auto done = script::get_property(ctx, step, "done");
        // Stricter than script's own loops, which read a missing `done` as false: a result of {
        // value: 1 } ends the request with E_TYPE here.
        if (!done || !JSValueIsBoolean(ctx, *done))
            return (*run->reply)(std::unexpected(BridgeError { "E_TYPE", "iterator result has no boolean done", nullptr }));
        auto value = script::get_property(ctx, step, "value");
        JSValueRef item = value ? *value : JSValueMakeUndefined(ctx);
        // The value that comes with `done` is the request's result and not an event. An iterator
        // that yields a and b and then returns c gives two events and the result c; one that
        // returns nothing has undefined converted as its result.
        if (JSValueToBoolean(ctx, *done))
            return reply_with_json(ctx, *run->reply, item);
        auto text = js_value_to_json_str(ctx, item);
        if (!text)
            return (*run->reply)(std::unexpected(BridgeError { std::string(bridge::BRIDGE_INTERNAL_ERROR), text.error(), nullptr }));
        // The session was not checked before `next` was called, and it may also have ended during
        // the wait, so it is checked right before the value is sent.
        auto record = run->record.lock();
        if (!record || !record->session_work_is_active(run->request->work))
            return (*run->reply)(std::unexpected(BridgeError { std::string(bridge::BRIDGE_CANCELED), {}, nullptr }));
        // Events are numbered per request from 0, and a number is taken only when a send is tried:
        // yielding a and b sends them as 0 and 1.
        auto sent = record->link->page_bridge().send_event_for_context(record->link->bridge_endpoint(),
            run->request->work, run->request->outbound, run->request->request_id, run->seq++, *text);
        if (!sent)
            return (*run->reply)(std::unexpected(BridgeError { std::string(bridge::BRIDGE_INTERNAL_ERROR), sent.error().to_string(), nullptr }));
        next_item(ctx, run);
    });
}

// The page's channels end with its page service: running deliveries are cancelled and each
// close listener hears {code, reason} once.
void PageServices::close_channels(std::shared_ptr<script::Context> const& context, PageSvcRecord& record,
    std::string const& code, std::string const& reason)
{
    // The table is emptied before any listener runs. A listener that calls `close` or `send` on
    // its channel then finds no entry, and nothing it does can disturb the loop.
    auto channels = std::exchange(record.channels, {});
    for (auto& [key, entry] : channels) {
        entry.turns->cancellation().cancel();
        if (!entry.listeners->close)
            continue;
        // Reads the work back from the front of the key, as channel_key wrote it: "12:chat" gives
        // 12. Cutting at the first colon is right for ids with colons of their own too, since the
        // number before it has none.
        auto work = static_cast<SessionWorkId>(std::stoull(key.substr(0, key.find(':'))));
        run_channel_close_on_departure(context, callback_work(work, entry.outbound),
            std::exchange(entry.listeners->close, script::Protected()), code, reason);
    }
}

// The next turn of a channel open under (work, id), for data or a close from the view.
std::optional<ChannelOp> PageServices::channel_turn(std::shared_ptr<PageSvcRecord> const& record, SessionWorkId work,
    std::string const& id)
{
    auto key = channel_key(work, id);
    auto found = record->channels.find(key);
    if (found == record->channels.end())
        return std::nullopt;
    // The cancellation pointer shares ownership of the whole ChannelTurns object while pointing at
    // a member of it. An op that is still waiting thus keeps the turns alive after the channel has
    // left the table, and the token lets it notice that this has happened.
    auto const& entry = found->second;
    return ChannelOp { record, key, entry.token, id, entry.turns->next(),
        std::shared_ptr<WorkCancellation>(entry.turns, &entry.turns->cancellation()), callback_work(work, entry.outbound) };
}

std::expected<void, NyAppError> PageServices::open_channel(std::shared_ptr<script::Context> const& context,
    std::shared_ptr<PageSvcRecord> const& record, AppServiceCommand::ChOpen c)
{
    JSContextRef ctx = script::global_context(*context);
    auto& link = *record->link;
    auto const& page_bridge = link.page_bridge();
    // Refusing is an answer to the view, not an error of the command: the function returns success
    // when the negative acknowledgement was sent, and an error just when the sending failed.
    auto refuse = [&](std::string_view code, std::optional<std::string> message) {
        return page_bridge.send_ch_ack_err_for_context(link.bridge_endpoint(), c.work, c.outbound, c.channel_id,
            bridge::RpcError(std::string(code), std::move(message), std::nullopt));
    };
    JSValueRef handler = record->handler(ctx, c.topic);
    if (!handler)
        return refuse(bridge::BRIDGE_TOPIC_NOT_FOUND, fmt::format("Topic not found: {}", c.topic));
    JSValueRef params = nullptr;
    if (c.params && *c.params != "null")
        params = script::parse_json(ctx, *c.params);
    // Stops at the highest value and does not wrap around. A token that came up again would let
    // work queued for an old channel pass as belonging to a new one under the same key.
    if (record->next_channel_token == std::numeric_limits<std::uint64_t>::max())
        return refuse(bridge::BRIDGE_INTERNAL_ERROR, "channel token space exhausted");
    auto token = record->next_channel_token++;
    auto work = *c.work;
    auto key = channel_key(work, c.channel_id);
    auto listeners = std::make_shared<ChannelListeners>();
    auto object = make_channel_object(ctx, record, work, c.channel_id, c.outbound, listeners, token);
    // Comes before the table is changed, so a refusal at this point has no entry to take back.
    if (!record->session_work_is_active(c.work))
        return refuse(bridge::BRIDGE_CANCELED, std::nullopt);
    auto turns = ChannelTurns::create(std::make_shared<WorkCancellation>());
    // Opening an id again within the same work replaces the channel. The old entry leaves the
    // table before its turns are cancelled. Script may still hold the old channel object, but its
    // token no longer matches, so its `send` is rejected as closed and cannot write into the new
    // channel.
    if (auto previous = record->channels.find(key); previous != record->channels.end()) {
        auto replaced = previous->second.turns;
        record->channels.erase(previous);
        replaced->cancellation().cancel();
    }
    record->channels.emplace(key, ChannelEntry { turns, c.outbound, listeners, token, 0 });
    // Taken as soon as the entry exists, so that the open handler has the channel's first turn,
    // ahead of any data or close from the view.
    auto turn = turns->next();
    if (!record->object)
        return refuse(bridge::BRIDGE_CANCELED, std::nullopt);
    ChannelOp op { record, key, token, c.channel_id, std::move(turn),
        std::shared_ptr<WorkCancellation>(turns, &turns->cancellation()), callback_work(work, c.outbound) };
    // The open handler may take longer than the page lives. The acknowledgement holds the link
    // weakly and is dropped when the link is gone.
    std::weak_ptr<PageLink> weak_link = record->link;
    auto outbound = c.outbound;
    auto id = c.channel_id;
    run_channel_open(context, std::move(op), script::Protected(ctx, handler), script::Protected(ctx, record->object.get()),
        script::Protected(ctx, object),
        params ? script::Protected(ctx, params) : script::Protected(),
        [weak_link, work, outbound, id](ChannelResult const& result) {
            auto link = weak_link.lock();
            if (!link)
                return;
            auto const& page_bridge = link->page_bridge();
            if (result) {
                (void)page_bridge.send_json_for_context(link->bridge_endpoint(), work, outbound, bridge::ChAck { id, true, std::nullopt });
                return;
            }
            // An error without text is sent with no message at all, so the view can tell it from
            // an empty one. The error's data, if there is any, goes along as compact JSON text.
            std::optional<std::string> message;
            if (!result.error().message.empty())
                message = result.error().message;
            std::optional<std::string> data;
            if (result.error().data)
                data = json::write_compact(*result.error().data);
            (void)page_bridge.send_ch_ack_err_for_context(link->bridge_endpoint(), work, outbound, id,
                bridge::RpcError(result.error().code, std::move(message), std::move(data)));
        });
    return {};
}

// The script object of one open channel: `id`, `send`, `close` and `on`.
JSObjectRef PageServices::make_channel_object(JSContextRef ctx, std::shared_ptr<PageSvcRecord> const& record,
    SessionWorkId work, std::string const& id, std::optional<bridge::OutboundContext> const& outbound,
    std::shared_ptr<ChannelListeners> const& listeners, std::uint64_t token)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    (void)script::set_property(ctx, object, "id", script::make_string(ctx, id));
    // Script can keep the channel object for as long as it likes, so its methods must not keep the
    // page's record alive. They look it up on each call and resolve without effect when it is
    // gone.
    std::weak_ptr<PageSvcRecord> weak = record;
    auto key = channel_key(work, id);
    (void)script::define_function(ctx, object, "send", 1,
        [weak, work, id, key, outbound, token](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            auto record = weak.lock();
            if (!record || !record->session_work_is_active(work))
                return settled_promise(args.ctx, {});
            auto text = js_value_to_json_str(args.ctx, args.arg(0));
            if (!text)
                return settled_promise(args.ctx, std::unexpected(internal(text.error())));
            auto found = record->channels.find(key);
            // Sending on a closed channel is rejected while the session lasts, since the app can
            // do something about it. After the session's end the same call resolves in silence
            // above, because there is no view left to miss the data.
            if (found == record->channels.end() || found->second.token != token)
                return settled_promise(args.ctx, std::unexpected(internal(fmt::format("Channel closed: {}", id))));
            // Counted per channel and taken after the conversion and the lookup have succeeded. If
            // the second of three values cannot be converted to JSON, the other two still go out
            // with adjoining numbers.
            auto seq = found->second.next_seq++;
            auto sent = record->link->page_bridge().send_seq_frame_with_payload_for_context(
                record->link->bridge_endpoint(), work, outbound, bridge::OutboundKind::ChData, id, seq, *text);
            if (!sent)
                return settled_promise(args.ctx, std::unexpected(internal(sent.error().to_string())));
            return settled_promise(args.ctx, {});
        });
    (void)script::define_function(ctx, object, "close", 2,
        [weak, work, id, key, outbound, token](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            // Only undefined counts as not given; null is turned into text like any other value.
            // The close listener sees an empty text for a missing part, while the frame to the
            // view leaves that part out.
            auto optional_text = [&](std::size_t index) -> std::expected<std::optional<std::string>, script::ScriptError> {
                if (JSValueIsUndefined(args.ctx, args.arg(index)))
                    return std::optional<std::string>();
                auto text = VELMORA_TRY(script::to_string(args.ctx, args.arg(index)));
                return std::optional<std::string>(std::move(text));
            };
            // Both conversions can run script and can fail, so they are done before the channel is
            // touched. A `close` that throws here leaves the channel open.
            auto code = VELMORA_TRY(optional_text(0));
            auto reason = VELMORA_TRY(optional_text(1));
            auto record = weak.lock();
            if (!record || !record->session_work_is_active(work))
                return settled_promise(args.ctx, {});
            script::Protected listener;
            if (auto found = record->channels.find(key); found != record->channels.end() && found->second.token == token) {
                // The listener is taken out and the entry erased before the listener runs. Calling
                // `close` from inside it then finds no entry, so the listener does not run a
                // second time.
                listener = std::exchange(found->second.listeners->close, script::Protected());
                record->channels.erase(found);
            }
            // A close made by the app is also reported to the app's own listener, at once and
            // before the view is told. An error thrown by the listener is ignored, so the close
            // frame is sent in any case.
            if (listener) {
                auto document = callback_work(work, outbound);
                DocumentCallbackScope scope(document);
                JSObjectRef event = JSObjectMake(args.ctx, nullptr, nullptr);
                (void)script::set_property(args.ctx, event, "code", script::make_string(args.ctx, code.value_or("")));
                (void)script::set_property(args.ctx, event, "reason", script::make_string(args.ctx, reason.value_or("")));
                JSValueRef const argument = event;
                (void)script::call_function(args.ctx, listener.get(), JSValueMakeUndefined(args.ctx), std::span(&argument, 1));
            }
            auto sent = record->link->page_bridge().send_ch_close_for_context(
                record->link->bridge_endpoint(), work, outbound, id, std::move(code), std::move(reason));
            if (!sent)
                return settled_promise(args.ctx, std::unexpected(internal(sent.error().to_string())));
            return settled_promise(args.ctx, {});
        });
    (void)script::define_function(ctx, object, "on", 2,
        [listeners](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
            auto event = script::to_string(args.ctx, args.arg(0));
            VELMORA_TRY_VOID(event);
            if (!script::is_callable(args.ctx, args.arg(1)))
                return std::unexpected(script::ScriptError::type_error("listener must be a function"));
            // Each registration gets a number, counted over both events, by which the returned
            // function knows whether its listener is still in place. With on("data", f) as 1 and
            // on("data", g) as 2, undoing the first finds 2 in `data_number` and leaves g alone.
            // An unknown event name stores nothing, and undoing it does nothing.
            auto number = ++listeners->registrations;
            if (*event == "data") {
                listeners->data = script::Protected(args.ctx, args.arg(1));
                listeners->data_number = number;
            } else if (*event == "close") {
                listeners->close = script::Protected(args.ctx, args.arg(1));
                listeners->close_number = number;
            }
            std::weak_ptr<ChannelListeners> weak_listeners = listeners;
            return script::make_function(args.ctx, "", 0,
                [weak_listeners, event = *event, number](script::CallArgs const& args) -> std::expected<JSValueRef, script::ScriptError> {
                    if (auto listeners = weak_listeners.lock()) {
                        if (event == "data" && listeners->data_number == number) {
                            listeners->data.reset();
                            listeners->data_number = 0;
                        } else if (event == "close" && listeners->close_number == number) {
                            listeners->close.reset();
                            listeners->close_number = 0;
                        }
                    }
                    return JSValueMakeUndefined(args.ctx);
                });
        });
    return object;
}

// A request of the view for a page handler (or a built-in surface method), answered by
// "res" once the handler has settled.
void PageServices::serve_request(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageSvcRecord> const& record,
    AppServiceCommand::Req command)
{
    // The closures below are called at different times and all need the command, including its
    // guard and its cancel signal, so they share one copy of it.
    auto shared = std::make_shared<AppServiceCommand::Req>(std::move(command));
    auto link = record->link;
    ViewRequest request;
    request.document = callback_work(shared->work, shared->outbound);
    request.app_id = record->app_id();
    request.page_path = record->page_path();
    // This closure and `send` hold the link itself, not the record, so an answer can still go out
    // after the record is gone. `handle` holds the record weakly and answers as cancelled in that
    // case.
    request.page_departed = [link] { return link->document_is_departing(); };
    request.release_guard = [shared] { shared->guard.reset(); };
    request.send = [link, shared](std::expected<std::string, BridgeError> const& result) -> std::expected<void, std::string> {
        auto const& page_bridge = link->page_bridge();
        std::expected<void, NyAppError> sent;
        if (result) {
            sent = page_bridge.send_res_ok_for_context(link->bridge_endpoint(), shared->work, shared->outbound,
                shared->request_id, *result);
        } else {
            std::optional<std::string> data;
            if (result.error().data)
                data = json::write_compact(*result.error().data);
            std::optional<std::string> message;
            if (!result.error().message.empty())
                message = result.error().message;
            sent = page_bridge.send_res_err_for_context(link->bridge_endpoint(), shared->work, shared->outbound,
                shared->request_id, bridge::RpcError(result.error().code, std::move(message), std::move(data)));
        }
        if (!sent)
            return std::unexpected(sent.error().to_string());
        return {};
    };
    std::weak_ptr<PageSvcRecord> weak_record = record;
    std::weak_ptr<script::Context> weak_context = context;
    request.handle = [weak_record, weak_context, shared](Reply reply) mutable {
        auto record = weak_record.lock();
        auto context = weak_context.lock();
        if (!record || !context || !record->object)
            return reply(std::unexpected(BridgeError { std::string(bridge::BRIDGE_CANCELED), {}, nullptr }));
        JSContextRef ctx = script::global_context(*context);
        // The document's cancel (or the end of its session) races the handler: whichever
        // comes first answers, and a cancellation stops what the handler left running.
        auto race = std::make_shared<RequestRace>();
        race->reply = std::move(reply);
        // From here on each answer goes through the race, the error answers below included. This
        // keeps a handler that finishes late from answering a request that was already cancelled.
        reply = [race](std::expected<std::string, BridgeError> outcome) { race->answer(std::move(outcome)); };
        watch_cancellation(context, shared, race);
        if (race->answered)
            return; // cancelled before the handler ran: it is never called
        auto const& method = shared->method;
        // The prefix is 8 characters long, so "surface.openPage" becomes "openPage". It is tested
        // before the page's handlers, so a page handler whose name begins with "surface." is not
        // reached by a request.
        if (method.starts_with("surface."))
            return open_surface_for_view(ctx, method.substr(8), shared->params, std::move(reply));
        JSValueRef handler = record->handler(ctx, method);
        if (!handler)
            return reply(std::unexpected(BridgeError { "BRIDGE_METHOD_NOT_FOUND", fmt::format("Method not found: {}", method), nullptr }));
        JSValueRef argument = nullptr;
        if (shared->params && *shared->params != "null")
            argument = script::parse_json(ctx, *shared->params);
        // Stream handlers part here, because they are called with a handle and finish through it.
        // A handler not marked as a stream can still stream its answer by returning an async
        // iterator, which is found once its result is in.
        if (record->stream_handlers.contains(method))
            return serve_stream(ctx, record, shared, handler, argument, std::move(reply), race);
        // Without usable params the handler is called with no arguments, so its parameter defaults
        // apply. Params of {"a":1} give one argument, while a JSON null or text that does not
        // parse gives none.
        std::span<JSValueRef const> const args(&argument, argument ? 1 : 0);
        auto shared_reply = std::make_shared<Reply>(std::move(reply));
        call_outermost_and_await(ctx, handler, record->object.get(), args,
            [shared_reply, weak_record, shared, race, weak_context](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
                if (!result)
                    return (*shared_reply)(std::unexpected(rpc_error_from_runtime_error(result.error())));
                if (auto iterator = async_iterator_of(ctx, *result)) {
                    if (!*iterator)
                        return (*shared_reply)(std::unexpected(rpc_error_from_runtime_error(iterator->error())));
                    auto run = std::make_shared<IteratorRun>(IteratorRun { weak_record, shared, shared_reply,
                        script::Protected(ctx, **iterator), 0 });
                    // A cancelled stream asks the iterator to return, without waiting for it.
                    std::weak_ptr<IteratorRun> weak_run = run;
                    // The hook is stored in the race, and the run leads back to the race through
                    // its reply. Holding the run strongly here would close that circle and keep
                    // the iterator alive for good. After the last step the run is gone, and a late
                    // cancellation finds nothing to close.
                    race->on_cancel.push_back([weak_run, weak_context](JSContextRef ctx) {
                        auto run = weak_run.lock();
                        auto context = weak_context.lock();
                        if (!run || !context)
                            return;
                        auto done = script::get_property(ctx, run->iterator.object(), "return");
                        if (done && script::is_callable(ctx, *done))
                            run_async_iterator_close(context, script::Protected(ctx, run->iterator.get()), script::Protected(ctx, *done));
                    });
                    return next_item(ctx, run);
                }
                reply_with_json(ctx, *shared_reply, *result);
            });
    };
    run_view_request(context, std::move(request));
}

// "surface.openPage" and "surface.openUrl" from the view: the app's own `ny.surface` opens
// the target named in the params object.
void PageServices::open_surface_for_view(JSContextRef ctx, std::string name, std::optional<std::string> const& params,
    std::move_only_function<void(std::expected<std::string, BridgeError>)> reply)
{
    // The only two names that pass. Anything else, such as "surface.close", is answered as an
    // unknown method, so the view cannot use this path to call other functions of `ny.surface`.
    std::string key = name == "openPage" ? "page" : name == "openUrl" ? "url" : "";
    if (key.empty())
        return reply(std::unexpected(BridgeError { "BRIDGE_METHOD_NOT_FOUND", fmt::format("Method not found: surface.{}", name), nullptr }));
    JSValueRef value = params ? script::parse_json(ctx, *params) : nullptr;
    auto* object = as_object(ctx, value);
    // Missing params, text that does not parse and values such as a number all end here as one
    // malformed message.
    if (!object)
        return reply(std::unexpected(BridgeError {
            std::string(bridge::BRIDGE_MALFORMED_MESSAGE), fmt::format("surface.{} requires a params object", name), nullptr }));
    auto fail = [&](script::ScriptError const& error) { reply(std::unexpected(rpc_error_from_runtime_error(error))); };
    JSStringRef key_name = JSStringCreateWithUTF8CString(key.c_str());
    // Tests for the property's presence and not its value: {} is refused for openPage with
    // E_MISSING_PROPERTY, while {"page":null} goes on and leaves the judgement to the app's
    // function.
    bool const has_target = JSObjectHasProperty(ctx, object, key_name);
    JSStringRelease(key_name);
    if (!has_target)
        return fail(script::ScriptError::with_code("E_MISSING_PROPERTY", fmt::format("Missing property '{}'", key)));
    auto target = script::get_property(ctx, object, key);
    if (!target)
        return fail(target.error());
    auto options = script::get_property(ctx, object, "options");
    JSValueRef options_value = options ? *options : JSValueMakeUndefined(ctx);
    // Looked up on each request, so the function used is the one `ny.surface` holds at that
    // moment. A gap at any step leaves the following steps empty, and all of these cases end in
    // the one type error below.
    auto ny = script::get_property(ctx, JSContextGetGlobalObject(ctx), "ny");
    auto* ny_object = ny ? as_object(ctx, *ny) : nullptr;
    auto surface = ny_object ? script::get_property(ctx, ny_object, "surface") : std::expected<JSValueRef, script::ScriptError>(nullptr);
    auto* surface_object = surface && *surface ? as_object(ctx, *surface) : nullptr;
    auto function = surface_object ? script::get_property(ctx, surface_object, name) : std::expected<JSValueRef, script::ScriptError>(nullptr);
    if (!function || !*function || !script::is_callable(ctx, *function))
        return fail(script::ScriptError::type_error(fmt::format("ny.surface.{} is not a function", name)));
    // `fail` refers to `reply`, which is moved away here, so it must not be used from this line
    // on. Later errors have to go through `shared_reply`.
    auto shared_reply = std::make_shared<decltype(reply)>(std::move(reply));
    JSValueRef const arguments[] = { *target, options_value };
    // The view learns whether the opening worked and nothing more: whatever the function returned
    // is discarded, and success is answered with the JSON text null.
    call_and_await(ctx, *function, JSValueMakeUndefined(ctx), arguments,
        [shared_reply](JSContextRef, std::expected<JSValueRef, script::ScriptError> result) {
            if (!result)
                return (*shared_reply)(std::unexpected(rpc_error_from_runtime_error(result.error())));
            (*shared_reply)(std::string("null"));
        });
}

}
