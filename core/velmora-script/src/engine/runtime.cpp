#include "embedded_script.h"
#include "runtime_impl.h"

#include <velmora/script/engine/one_entry.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <charconv>

// The engine exports its watchdog without declaring it in the public headers.
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double, bool (*)(JSContextRef, void*), void*);
extern "C" void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef);
// The engine's options (public functions of its library; their header pulls in GLib).
extern "C" int jsc_options_set_boolean(char const*, int);
extern "C" int jsc_options_set_uint(char const*, unsigned);
// The engine's lock, exported without a declaration in the public headers.
extern "C" void JSLock(JSContextRef);
extern "C" void JSUnlock(JSContextRef);
// The engine's memory figures, likewise.
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
// A full collection, done before it returns (exported by the engine's library, not declared in
// its public headers).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
// Weak references to engine objects, likewise: cleared by the collection that finds the object
// dead.
extern "C" OpaqueJSWeak const* JSWeakCreate(JSContextGroupRef, JSObjectRef);
extern "C" void JSWeakRelease(JSContextGroupRef, OpaqueJSWeak const*);
extern "C" JSObjectRef JSWeakGetObject(OpaqueJSWeak const*);

namespace velmora::script {

namespace {

thread_local Runtime::Impl* t_current_runtime = nullptr;

// How much uninterrupted script time passes between two looks at the termination request.
//
// The engine's limit drives a timer on an engine thread that, when it fires, raises a trap the
// script's thread handles at its next safe point. The engine cannot take a second trap raised
// while the first is still unhandled (it aborts), so the runtime keeps trap raising strictly
// sequential: the limit is armed only while the loop runs tasks (from its first task until it
// next goes idle, so a busy loop arms it once for many tasks) or a direct evaluation runs, never
// while the loop waits or for the runtime's own setup; within a window every new timer is started by
// the script's thread while it handles the previous trap; and an entry reuses the timer still
// pending from an earlier entry instead of starting a second one. A look that finds no request
// costs one callback per interval of long-running script and nothing else.
constexpr double WATCHDOG_INTERVAL_SECONDS = 0.02;

// Traps polled by the script's own thread at loop back edges and calls, instead of another
// engine thread signalling it: nothing but the trap flag is ever shared with the watchdog's
// timer. Set before any engine exists in the process, as the engine requires.
[[maybe_unused]] bool const g_polling_traps = jsc_options_set_boolean("usePollingTraps", 1);

// The collector marks with a thread for each core of the machine, up to eight, counting cores
// this process may not run on: pinned to two cores of sixteen, its eight markers took turns
// yielding to one another and to the script, and took nearly a fifth of the processor time of a
// large body read in chunks. As many markers as the cores the process may run on, within the engine's
// eight; a count set in the environment still wins.
bool set_gc_markers()
{
    if (std::getenv("JSC_numberOfGCMarkers"))
        return false;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return false;
    auto const usable = static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
    return jsc_options_set_uint("numberOfGCMarkers", std::min(usable, 8u)) != 0;
}
[[maybe_unused]] bool const g_gc_markers = set_gc_markers();

// The shortest time between two looks at the heap, and how many times what a look cost must
// pass before the next: the engine counts its objects for the figures, which takes long in a
// heap of millions of them.
constexpr auto HEAP_LOOK_INTERVAL = std::chrono::milliseconds(250);
constexpr int HEAP_LOOK_COST_FACTOR = 50;
// The shortest time between two collections a quiet loop makes, and how many times a
// collection's own time the next waits at least.
constexpr auto IDLE_COLLECTION_INTERVAL = std::chrono::seconds(2);
constexpr int IDLE_COLLECTION_COST_FACTOR = 50;

// The processor time the calling thread has used. A look's cost is counted in it rather than in
// elapsed time: on a busy machine a look takes many times longer to finish without costing the
// thread more, and the next look must not move away (with it, an app's stop) for that.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// When work that costs the loop's thread `cost` may run next: no sooner than `interval`, nor
// than `factor` times what it just cost, so that costly work runs rarely.
std::chrono::steady_clock::time_point next_paced(
    std::chrono::steady_clock::duration interval, std::chrono::steady_clock::duration cost, int factor)
{
    return std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(interval, cost * factor);
}

// The process's resident memory in bytes, as the kernel counts it (0 when it cannot be read):
// a few microseconds, where counting the heap takes milliseconds and more.
std::size_t resident_bytes()
{
    static long const page = sysconf(_SC_PAGESIZE);
    int const fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    auto const n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    // "size resident shared ...", in pages.
    char const* at = static_cast<char const*>(std::memchr(text, ' ', static_cast<std::size_t>(n)));
    std::size_t pages = 0;
    if (!at || std::from_chars(at + 1, text + n, pages).ec != std::errc())
        return 0;
    return pages * static_cast<std::size_t>(page > 0 ? page : 4096);
}

double number_property(JSContextRef ctx, JSObjectRef object, char const* name)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    double const value = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, key, nullptr), nullptr);
    JSStringRelease(key);
    return value > 0 ? value : 0;
}

bool watchdog_check(JSContextRef ctx, void* data)
{
    auto* runtime = static_cast<Runtime::Impl*>(data);
    if (runtime->heap_over_limit(ctx)) {
        runtime->terminating = true;
        return true;
    }
    if (runtime->termination->requested()) {
        runtime->terminating = true;
        return true;
    }
    // The engine does not start another period after a callback that declines; start it here,
    // on the script's thread, while the trap that called us is being handled.
    JSContextGroupSetExecutionTimeLimit(runtime->group, WATCHDOG_INTERVAL_SECONDS, watchdog_check, runtime);
    return false;
}

// The engine's own microtask checkpoint (a member of its virtual machine, which a context
// group is), exported by its library for the browser engine above it. Looked up rather than
// linked: without it the runtime leaves the microtasks to the engine, as before.
using DrainMicrotasks = void (*)(void* vm);
DrainMicrotasks engine_drain()
{
    static auto const drain = reinterpret_cast<DrainMicrotasks>(dlsym(RTLD_DEFAULT, "_ZN3JSC2VM15drainMicrotasksEv"));
    return drain;
}

// Runs the body of the run that called it, if it has one still to run, and then the queued
// microtasks. The engine calls it with its lock released for the call, so the lock is taken
// again around both; taken here, its release does not start the engine's own checkpoint. The
// body's calls and the microtasks run nested in the entry that called this function: the
// engine's time limit, and with it the watchdog, covers all of them together.
JSValueRef run_microtasks(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, JSValueRef const[], JSValueRef*)
{
    auto* pending = Runtime::Impl::current() ? Runtime::Impl::current()->pending_entry : nullptr;
    JSLock(ctx);
    if (pending && pending->body) {
        auto const body = std::exchange(pending->body, nullptr);
        pending->result = body(pending->data, &pending->exception);
    }
    engine_drain()(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(ctx)));
    JSUnlock(ctx);
    return JSValueMakeUndefined(ctx);
}

#ifndef NDEBUG
// Runtimes whose engine is alive, for the debug check of Protected releases.
std::mutex g_live_mutex;
std::set<void const*> g_live_runtimes;

bool engine_alive(void const* runtime)
{
    std::lock_guard lock(g_live_mutex);
    return g_live_runtimes.contains(runtime);
}
#endif

}

void TerminationHandle::request() const
{
    if (!m_state)
        return;
    auto word = m_state->word.load(std::memory_order_acquire);
    // Lands only in the run in progress now; a run that ends meanwhile changes the word.
    while ((word & TerminationState::RUNNING) && !(word & TerminationState::REQUESTED)) {
        if (m_state->word.compare_exchange_weak(word, word | TerminationState::REQUESTED, std::memory_order_acq_rel))
            return;
    }
}

Runtime::Impl* Runtime::Impl::current() { return t_current_runtime; }

EngineHold::EngineHold(JSContextRef ctx)
    : m_ctx(ctx)
{
    if (m_ctx)
        JSLock(m_ctx);
}

EngineHold::~EngineHold()
{
    if (m_ctx)
        JSUnlock(m_ctx);
}

namespace {

struct OneEntry {
    void (*body)(void*);
    void* data;
};
thread_local OneEntry* t_one_entry = nullptr;

JSValueRef run_one_entry(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, JSValueRef const[], JSValueRef*)
{
    if (auto* entry = std::exchange(t_one_entry, nullptr))
        entry->body(entry->data);
    return JSValueMakeUndefined(ctx);
}

}

void within_one_entry(JSContextRef ctx, void (*body)(void*), void* data)
{
    EngineHold hold(ctx);
    OneEntry entry { body, data };
    auto* const outer = std::exchange(t_one_entry, &entry);
    JSObjectRef const function = JSObjectMakeFunctionWithCallback(ctx, nullptr, run_one_entry);
    JSValueRef ignored = nullptr;
    if (function)
        JSObjectCallAsFunction(ctx, function, nullptr, 0, nullptr, &ignored);
    // An engine that would not enter (a termination that is landing) still gets the work done,
    // as the calls one by one would have.
    bool const ran = t_one_entry != &entry;
    t_one_entry = outer;
    if (!ran)
        body(data);
}

bool Runtime::Impl::heap_over_limit(JSContextRef ctx)
{
    if (heap_limit == 0)
        return false;
    if (heap_exceeded)
        return true;
    if (std::chrono::steady_clock::now() < next_heap_look) {
        // A costly count puts the next one far off (a heap of millions of objects, counted in
        // a tenth of a second, waits five), and a script can allocate gigabytes meanwhile: the
        // process's memory, cheap to read, brings the look forward once it has grown by a
        // quarter of the limit since the last.
        auto const resident = resident_bytes();
        // Memory given back since counts from where it went down to.
        resident_at_look = std::min(resident_at_look, resident);
        if (resident == 0 || resident - resident_at_look < heap_limit / 4)
            return false;
    }
    auto const start = thread_cpu_time();
    // The capacity includes the memory outside the heap's blocks that its cells hold (array
    // buffers' contents among it), which the figures also give alone as "extraMemorySize".
    auto heap_size = [&] {
        JSObjectRef figures = JSGetMemoryUsageStatistics(ctx);
        return figures ? static_cast<std::size_t>(number_property(ctx, figures, "heapCapacity")) : 0;
    };
    auto used = heap_size();
    auto const cost = thread_cpu_time() - start;
    count_reservations(ctx);
    // The buffers admitted since the last collection may be missing from the figures: when
    // with them the heap would pass the limit, a full collection now counts what is live of
    // them (and finds the resizable buffers gone).
    if (static_cast<double>(used) + reserved + buffers_uncounted > static_cast<double>(heap_limit)
        && (buffers_uncounted > 0 || !reservations.empty())) {
        JSSynchronousGarbageCollectForDebugging(ctx);
        buffers_uncounted = 0;
        used = heap_size();
        count_reservations(ctx);
    }
    next_heap_look = next_paced(HEAP_LOOK_INTERVAL, cost, HEAP_LOOK_COST_FACTOR);
    resident_at_look = resident_bytes();
    heap_at_look = used;
    used += static_cast<std::size_t>(reserved);
    if (used <= heap_limit)
        return false;
    heap_exceeded = used;
    return true;
}

void Runtime::Impl::count_reservations(JSContextRef ctx)
{
    reserved = 0;
    std::erase_if(reservations, [&](Reservation const& reservation) {
        JSObjectRef buffer = JSWeakGetObject(reservation.buffer);
        if (!buffer) {
            JSWeakRelease(group, reservation.buffer);
            return true;
        }
        // The length is in the heap's figures. A buffer transferred away reads as empty and
        // counts whole until it is collected; its successor is admitted on its own.
        auto const length = static_cast<double>(JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr));
        reserved += std::max(0.0, reservation.maximum - length);
        return false;
    });
}

bool Runtime::Impl::admit_buffer(JSContextRef ctx, double bytes)
{
    if (heap_limit == 0)
        return true;
    if (heap_exceeded)
        return false;
    auto const limit = static_cast<double>(heap_limit);
    // One buffer past the whole limit could never be held: it fails alone, as the engine's own
    // allocation fails when there is no room for it.
    if (bytes > limit)
        return false;
    if (static_cast<double>(heap_at_look) + reserved + buffers_uncounted + bytes <= limit) {
        buffers_uncounted += bytes;
        return true;
    }
    // A look now, which collects first when the uncounted buffers could be what passes the
    // limit. One that finds the heap past the limit, or no room for this buffer, stops the
    // script as any look does (the watchdog's next check, or the end of the task).
    next_heap_look = {};
    if (heap_over_limit(ctx))
        return false;
    if (static_cast<double>(heap_at_look) + reserved + bytes > limit) {
        heap_exceeded = static_cast<std::size_t>(static_cast<double>(heap_at_look) + reserved + bytes);
        return false;
    }
    buffers_uncounted += bytes;
    return true;
}

Releasable* Runtime::Impl::keep_native_function(JSObjectRef function, std::unique_ptr<Releasable> body)
{
    // A runtime that makes functions outside loop tasks releases the dead ones here.
    release_collected_functions();
    auto [entry, added] = native_functions.try_emplace(function);
    // A function at the same address is one a collection found dead, whose body was not
    // released yet: it goes now.
    std::unique_ptr<Releasable> previous = std::move(entry->second.body);
    if (!added)
        JSWeakRelease(group, entry->second.function);
    entry->second.function = JSWeakCreate(group, function);
    entry->second.body = std::move(body);
    if (!collection_witness)
        collection_witness = JSWeakCreate(group, JSObjectMake(anchor, nullptr, nullptr));
    return entry->second.body.get();
}

void Runtime::Impl::release_collected_functions()
{
    if (!collection_witness || JSWeakGetObject(collection_witness))
        return;
    JSWeakRelease(group, collection_witness);
    collection_witness = nullptr;
    std::vector<std::unique_ptr<Releasable>> dead;
    for (auto item = native_functions.begin(); item != native_functions.end();) {
        if (JSWeakGetObject(item->second.function)) {
            ++item;
            continue;
        }
        JSWeakRelease(group, item->second.function);
        dead.push_back(std::move(item->second.body));
        item = native_functions.erase(item);
    }
    if (!native_functions.empty())
        collection_witness = JSWeakCreate(group, JSObjectMake(anchor, nullptr, nullptr));
    // Their destructors may release engine values, and make functions.
    dead.clear();
}

void Runtime::Impl::reserve_buffer(JSContextRef ctx, JSObjectRef buffer, double maximum, double admitted)
{
    if (heap_limit == 0)
        return;
    reservations.push_back({ JSWeakCreate(group, buffer), maximum });
    // Only its length will enter the figures: what its admission counted beyond that is the
    // reservation's.
    auto const length = static_cast<double>(JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr));
    buffers_uncounted = std::max(0.0, buffers_uncounted - std::max(0.0, admitted - length));
    reserved += std::max(0.0, maximum - length);
}

Runtime::Impl::Impl(RuntimeOptions const& options)
    : loop(EventLoop::create())
    , interruptible(options.interruptible)
    , heap_limit(options.heap_limit)
    , on_heap_limit(options.on_heap_limit)
{
    t_current_runtime = this;
    create_engine_classes(*this);
    loop->set_before_task([this] { before_task(); });
    loop->set_after_task([this] { after_task(); });
    loop->set_idle([this] { loop_idle(); });
#ifndef NDEBUG
    std::lock_guard lock(g_live_mutex);
    g_live_runtimes.insert(this);
#endif
}

Runtime::Impl::~Impl()
{
    // The Runtime tore the engine down on its thread; what is left here holds no engine state.
    assert(!engine_alive);
    if (engine_alive && is_owner_thread())
        teardown();
    orphans.clear();
}

void Runtime::Impl::start_engine()
{
    if (group)
        return;
    group = JSContextGroupCreate();
    anchor = JSGlobalContextCreateInGroup(group, nullptr);
    if (engine_drain()) {
        microtask_drainer = JSObjectMakeFunctionWithCallback(anchor, nullptr, run_microtasks);
        JSValueProtect(anchor, microtask_drainer);
    }
    ended_rejection_callback = JSObjectMakeFunctionWithCallback(anchor, nullptr,
        [](JSContextRef ctx, JSObjectRef, JSObjectRef, std::size_t, JSValueRef const*, JSValueRef*) { return JSValueMakeUndefined(ctx); });
    JSValueProtect(anchor, ended_rejection_callback);
    // Started inside an armed window (a loop task that makes the first context): the scripts
    // that run in the rest of it are watched as well.
    if (armed_depth > 0 && interruptible)
        JSContextGroupSetExecutionTimeLimit(group, WATCHDOG_INTERVAL_SECONDS, watchdog_check, this);
}

void Runtime::Impl::arm()
{
    if (armed_depth++ == 0 && interruptible && group)
        JSContextGroupSetExecutionTimeLimit(group, WATCHDOG_INTERVAL_SECONDS, watchdog_check, this);
}

void Runtime::Impl::disarm()
{
    if (--armed_depth == 0 && interruptible && group)
        JSContextGroupClearExecutionTimeLimit(group);
}

void Runtime::Impl::begin_app_run()
{
    run_generation += 1;
    termination->word.store(run_generation * TerminationState::GENERATION | TerminationState::RUNNING,
        std::memory_order_release);
}

JSValueRef Runtime::Impl::run_in_entry(EntryBody body, void* data, JSValueRef* exception)
{
    PendingEntry entry { .body = body, .data = data };
    auto* const outer = std::exchange(pending_entry, &entry);
    JSValueRef ended = nullptr;
    bool began = false;
    // A terminated checkpoint drops what was queued; a second one runs whatever a terminated
    // microtask's unwinding queued, under the same request. The body runs in the first pass
    // only: an entry that a pending termination ended before it began does not run it later.
    for (int pass = 0; pass < 2; ++pass) {
        JSValueRef thrown = nullptr;
        JSObjectCallAsFunction(anchor, microtask_drainer, nullptr, 0, nullptr, &thrown);
        if (pass == 0) {
            began = !entry.body;
            entry.body = nullptr;
        }
        if (thrown)
            ended = thrown;
        if (!thrown || !terminating)
            break;
    }
    pending_entry = outer;
    *exception = began && entry.exception ? entry.exception : ended;
    return entry.result;
}

void Runtime::Impl::end_app_run()
{
    // A request that came too late for this run is dropped with it.
    termination->word.store(run_generation * TerminationState::GENERATION, std::memory_order_release);
    if (terminating) {
        // A termination that unwound through a native frame can stay pending in the engine
        // after the run: let it land on an empty script here rather than on the next one.
        JsString nothing("undefined");
        for (int attempt = 0; attempt < 2; ++attempt) {
            JSValueRef exception = nullptr;
            JSEvaluateScript(anchor, nothing.get(), nullptr, nullptr, 1, &exception);
            if (!exception)
                break;
        }
    }
    terminating = false;
    termination_exception = nullptr;
}

void Runtime::Impl::before_task()
{
    if (task_depth == 0)
        ran_since_collection = true;
    if (task_depth++ == 0 && heap_limit != 0 && !busy_since)
        busy_since = std::chrono::steady_clock::now();
    if (!loop_armed) {
        loop_armed = true;
        arm();
    }
}

void Runtime::Impl::loop_idle()
{
    // A loop driven from inside a task (a nested run) leaves the window to that task.
    if (loop_armed && task_depth == 0) {
        loop_armed = false;
        disarm();
    }
    // Counting the heap takes milliseconds; made at the end of a task, it held up whatever was
    // queued behind that task (a new context's first answers). The loop's quiet moment is the
    // place for it: what the count finds is reported at the end of a task posted for that.
    if (task_depth != 0)
        return;
    collect_if_due();
    bool const worked = busy_since.has_value();
    busy_since.reset();
    if (heap_limit == 0 || heap_exceeded || !anchor)
        return;
    auto const now = std::chrono::steady_clock::now();
    if (now < next_heap_look) {
        // Too soon after the last look: a loop that goes to sleep now could sleep past the next
        // one for good (an app that filled its heap while it loaded, then waits), so the tasks it
        // just ran are looked at when the look is due. A loop that ran nothing since has nothing
        // new to count.
        if (worked)
            wake_at(next_heap_look, heap_look_timer);
        return;
    }
    if (heap_over_limit(anchor))
        (void)loop->post([] {});
}

void Runtime::Impl::collect_if_due()
{
    if (!ran_since_collection || !anchor)
        return;
    if (std::chrono::steady_clock::now() < next_idle_collection) {
        // The loop may sleep past it for good: it wakes for it.
        wake_at(next_idle_collection, idle_collection_timer);
        return;
    }
    ran_since_collection = false;
    auto const start = thread_cpu_time();
    JSSynchronousGarbageCollectForDebugging(anchor);
    auto const cost = thread_cpu_time() - start;
    next_idle_collection = next_paced(IDLE_COLLECTION_INTERVAL, cost, IDLE_COLLECTION_COST_FACTOR);
    release_collected_functions();
}

void Runtime::Impl::wake_at(std::chrono::steady_clock::time_point when, EventLoop::TimerId& timer)
{
    if (timer != 0)
        return;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    timer = loop->add_timer(std::max(left, std::chrono::milliseconds(0)), [&timer] { timer = 0; });
}

bool Runtime::Impl::heap_look_overdue() const
{
    if (heap_limit == 0 || !busy_since)
        return false;
    auto const now = std::chrono::steady_clock::now();
    return now >= next_heap_look && now - *busy_since >= HEAP_LOOK_INTERVAL;
}

void Runtime::Impl::after_task()
{
    --task_depth;
    terminating = false;
    termination_exception = nullptr;
    release_collected_functions();
    releases.drain();
    // A loop that has not fallen quiet for a whole interval is looked at here, when a look is
    // due.
    if (task_depth == 0 && anchor && (heap_exceeded || heap_look_overdue()) && heap_over_limit(anchor)) {
        auto const used = *heap_exceeded;
        heap_exceeded.reset();
        // The next look waits for the memory the reaction releases to be collected.
        next_heap_look = std::chrono::steady_clock::now() + HEAP_LOOK_INTERVAL;
        if (on_heap_limit)
            on_heap_limit(used);
        // What the reaction let go is collected now, in full: the engine's ordinary hint asks
        // for a collection at some later allocation, and until then the next look found the same
        // heap and stopped whatever ran next on this runtime.
        JSSynchronousGarbageCollectForDebugging(anchor);
    }
}

void Runtime::Impl::shutdown_contexts()
{
    auto live = std::move(contexts);
    contexts.clear();
    for (auto& weak : live) {
        if (auto context = weak.lock())
            context->shutdown();
    }
}

namespace {

// A context handed to the runtime's thread for release. Dropped unrun (the loop closed), it
// still releases the context, on the thread that closes the loop: the runtime's.
struct ContextRelease {
    std::unique_ptr<Context> context;
    void operator()() { context.reset(); }
};

}

void Runtime::Impl::dispose(Context* context)
{
    std::unique_ptr<Context> owned(context);
    if (is_owner_thread())
        return; // released here, now
    std::unique_lock lock(registry_mutex);
    if (!engine_alive) {
        lock.unlock();
        return; // nothing of the engine is left to release
    }
    if (!closing) {
        auto task = std::make_shared<ContextRelease>(ContextRelease { std::move(owned) });
        if (loop->post([task] { (*task)(); }))
            return;
        owned = std::move(task->context);
    }
    // The loop has closed: the teardown releases the context's engine state and then the
    // object, on the runtime's thread.
    orphans.push_back(std::move(owned));
}

void Runtime::Impl::teardown()
{
    VELMORA_ASSERT_RUNTIME_THREAD(this);
    if (!engine_alive)
        return;
    loop->set_before_task(nullptr);
    loop->set_after_task(nullptr);
    loop->set_idle(nullptr);
    loop->close(); // contexts handed over for release and not yet released go here
    releases.drain();
    std::vector<std::unique_ptr<Context>> handed_over;
    std::vector<std::unique_ptr<Releasable>> function_bodies;
    {
        std::lock_guard lock(registry_mutex);
        closing = true;
        handed_over.swap(orphans);
    }
    handed_over.clear();
    {
        std::lock_guard lock(registry_mutex);
        for (auto* context : registered)
            context->release_engine();
        if (armed_depth > 0 && interruptible && group)
            JSContextGroupClearExecutionTimeLimit(group);
        if (microtask_drainer)
            JSValueUnprotect(anchor, microtask_drainer);
        microtask_drainer = nullptr;
        if (ended_rejection_callback)
            JSValueUnprotect(anchor, ended_rejection_callback);
        ended_rejection_callback = nullptr;
        release_embedded_scripts(embedded_scripts);
        for (auto const& reservation : reservations)
            JSWeakRelease(group, reservation.buffer);
        reservations.clear();
        // The bodies go with the other native state, once the engine is gone.
        for (auto& [function, entry] : native_functions) {
            JSWeakRelease(group, entry.function);
            function_bodies.push_back(std::move(entry.body));
        }
        native_functions.clear();
        if (collection_witness)
            JSWeakRelease(group, collection_witness);
        collection_witness = nullptr;
        if (anchor)
            JSGlobalContextRelease(anchor);
        if (group)
            JSContextGroupRelease(group);
        anchor = nullptr;
        group = nullptr;
        engine_alive = false;
        // Handed over while the loop closed; their engine state went just above.
        handed_over.swap(orphans);
    }
    handed_over.clear();
#ifndef NDEBUG
    {
        std::lock_guard lock(g_live_mutex);
        g_live_runtimes.erase(this);
    }
#endif
    // From here on the engine is gone: Protected values release nothing, and native state
    // finalized during the teardown is only freed.
    t_current_runtime = nullptr;
    releases.drain();
    function_bodies.clear();
    for (auto* cls : { constructor_class, instance_class })
        JSClassRelease(cls);
}

Runtime::Runtime(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

std::expected<std::unique_ptr<Runtime>, ScriptError> Runtime::create(RuntimeOptions options)
{
    if (Impl::current())
        return std::unexpected(ScriptError::error("this thread already has a script runtime"));
    return std::unique_ptr<Runtime>(new Runtime(std::make_shared<Impl>(options)));
}

Runtime::~Runtime()
{
    VELMORA_ASSERT_RUNTIME_THREAD(m_impl);
    m_impl->shutdown_contexts();
    m_impl->teardown();
}

EventLoop& Runtime::loop() const { return *m_impl->loop; }
std::shared_ptr<EventLoop> Runtime::shared_loop() const { return m_impl->loop; }
TerminationHandle Runtime::termination_handle() const { return TerminationHandle(m_impl->termination); }

std::expected<std::shared_ptr<Context>, ScriptError> Runtime::create_context(ContextOptions options)
{
    VELMORA_ASSERT_RUNTIME_THREAD(m_impl);
    auto impl = std::make_unique<Context::Impl>();
    impl->runtime = m_impl;
    impl->name = std::move(options.name);
    // A plain global object: one made from a class would make every global look-up of the
    // context's scripts take the engine's slow path.
    m_impl->start_engine();
    impl->ctx = JSGlobalContextCreateInGroup(m_impl->group, nullptr);
    if (!impl->ctx)
        return std::unexpected(ScriptError::error("could not create a script context"));
    {
        std::lock_guard lock(m_impl->registry_mutex);
        m_impl->registered.push_back(impl.get());
    }
    // The last handle may go on any thread; the runtime's thread releases the context.
    // (A raw pointer: the context itself keeps the runtime's state alive until it is deleted.)
    std::shared_ptr<Context> context(new Context(std::move(impl)), [runtime = m_impl.get()](Context* released) {
        runtime->dispose(released);
    });
    register_context(context->impl().ctx, context.get());

    std::erase_if(m_impl->contexts, [](auto const& weak) { return weak.expired(); });
    m_impl->contexts.push_back(context);

    OwnScripts own(m_impl.get());
    if (auto installed = install_globals(*context); !installed) {
        context->shutdown();
        return std::unexpected(installed.error());
    }
    return context;
}

#ifndef NDEBUG
bool protected_release_allowed(void const* runtime)
{
    auto* here = Runtime::Impl::current();
    return here == runtime || !engine_alive(runtime);
}
#endif

}
