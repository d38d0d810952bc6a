/*
 * Runs script functions at the times a cron expression names, and tells when an expression next
 * matches. install_cron puts a CronService on the context and a `cron` object on the global.
 * cron.schedule stores a Job in the service, and arm() sets a timer whose end calls fire(), which
 * arms the next wait and then calls the handler. Script objects and timers carry just the job's id
 * and look it up in the service's map, so an id missing there means the job was stopped.
 */
#include "engine/runtime_impl.h"

#include <velmora/base/try.h>
#include <velmora/script/platform/cron.h>

#include <cmath>
#include <map>

namespace velmora::script {

namespace {

using Clock = std::chrono::system_clock;
using TimePoint = CronSchedule::TimePoint;

// Used to define, find and check the class; install_cron also takes its presence as the sign that
// cron is already installed.
constexpr std::string_view JOB_CLASS = "CronJob";
// Timers are armed for at most this long and the wall clock is read again when they fire, so a
// clock change or a suspended machine delays a job by at most this much.
constexpr std::chrono::milliseconds LONGEST_WAIT { 60'000 };

// Owned by the service's map; fire() shares ownership while a handler runs, so a job removed in
// that time stays valid until the call ends.
struct Job {
    explicit Job(CronSchedule schedule)
        : schedule(std::move(schedule))
    {
    }
    std::uint64_t id = 0;
    CronSchedule schedule;
    CronZone zone = CronZone::Local;
    Protected handler;
    // The occurrence being waited for. Empty when the schedule has no further one, and arm() then
    // sets no timer.
    std::optional<TimePoint> next;
    // Zero means no timer is armed; stop and shutdown test for it before cancelling.
    EventLoop::TimerId timer = 0;
    // True from the moment a handler answers a promise until that promise settles; a handler that
    // answers anything else leaves it false.
    bool running = false;
};

class CronService final : public ContextService {
public:
    explicit CronService(std::function<TimePoint()> now)
        : now(std::move(now))
    {
    }

    void on_context_shutdown(Context& context) override
    {
        // Timers go first, because their ids are known only through the jobs that clear() drops.
        for (auto& [id, job] : jobs)
            if (job->timer)
                context.loop().cancel_timer(job->timer);
        jobs.clear();
    }

    std::function<TimePoint()> now;
    std::map<std::uint64_t, std::shared_ptr<Job>> jobs;
    // Ids are never reused, so the script object of a stopped job cannot reach a later job.
    std::uint64_t next_id = 1;
};

// Holds an id rather than the Job, so a script that keeps this object after stop() does not keep
// the handler alive.
class JobObject final : public NativeObject {
public:
    JobObject(std::uint64_t id, std::string expression)
        : id(id)
        , expression(std::move(expression))
    {
    }
    std::uint64_t id;
    std::string expression;
};

// The cast checks nothing: test the value with JSValueIsObject first.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

std::expected<JSValueRef, ScriptError> make_date(JSContextRef ctx, std::optional<TimePoint> when)
{
    if (!when)
        return JSValueMakeNull(ctx);
    double const ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count());
    JSValueRef arg = JSValueMakeNumber(ctx, ms);
    JSValueRef exception = nullptr;
    JSObjectRef date = JSObjectMakeDate(ctx, 1, &arg, &exception);
    if (!date)
        return std::unexpected(error_from_exception(ctx, exception));
    return date;
}

// Absent options or an undefined timeZone mean local time. The spelling is matched exactly, so
// "Utc" is a range error.
std::expected<CronZone, ScriptError> zone_option(JSContextRef ctx, JSValueRef options)
{
    if (JSValueIsUndefined(ctx, options) || JSValueIsNull(ctx, options))
        return CronZone::Local;
    if (!JSValueIsObject(ctx, options))
        return std::unexpected(ScriptError::type_error("cron options must be an object"));
    JSValueRef value = VELMORA_TRY(get_property(ctx, as_object(options), "timeZone"));
    if (JSValueIsUndefined(ctx, value))
        return CronZone::Local;
    auto text = VELMORA_TRY(to_string(ctx, value));
    if (text == "local")
        return CronZone::Local;
    if (text == "UTC" || text == "utc")
        return CronZone::Utc;
    return std::unexpected(ScriptError::range_error("cron timeZone must be \"local\" or \"UTC\""));
}

std::expected<CronSchedule, ScriptError> schedule_arg(CallArgs const& call)
{
    if (call.args.empty())
        return std::unexpected(ScriptError::type_error("a cron expression is required"));
    auto text = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    return CronSchedule::parse(text);
}

void arm(Context& context, CronService& service, Job& job);

void fire(std::weak_ptr<Context> const& weak, std::uint64_t id)
{
    auto context = weak.lock();
    if (!context || context->is_shutting_down())
        return;
    auto service = context->service<CronService>();
    if (!service)
        return;
    auto found = service->jobs.find(id);
    if (found == service->jobs.end())
        return;
    auto job = found->second; // the job may be stopped by its own handler
    // This timer is spent; clearing its id keeps a stop() from the handler from cancelling a dead
    // one.
    job->timer = 0;
    if (!job->next)
        return;
    TimePoint const now = service->now();
    if (now < *job->next) {
        arm(*context, *service, *job); // woke early: the wall clock moved back, or the wait was capped
        return;
    }
    TimePoint const due = *job->next;
    // Counting from the later of the two times merges missed occurrences into one call. A job for
    // every minute, due at 10:00 but woken at 10:07:30, is called once with 10:00 and next waits
    // for 10:08.
    job->next = job->schedule.next_after(std::max(due, now), job->zone);
    // Arming before the handler runs keeps the schedule going when the handler throws, and gives a
    // stop() inside it a timer to cancel.
    arm(*context, *service, *job);

    // An occurrence that finds the previous call still running is skipped, so a slow handler
    // never piles up calls.
    if (job->running)
        return;
    JSContextRef ctx = global_context(*context);
    // The handler is given the time it was due, not the time it woke. If the Date cannot be made,
    // this call is dropped but the next is already armed.
    auto date = make_date(ctx, due);
    if (!date)
        return;
    // The wait for a promise the handler answers is in place before the microtasks the call
    // queued run, so a promise they settle is seen.
    ScriptRun run(Runtime::Impl::current());
    JSValueRef exception = nullptr;
    run.enter(
        [&](JSValueRef* thrown) -> JSValueRef {
            JSValueRef args[] = { *date };
            JSValueRef result = JSObjectCallAsFunction(ctx, job->handler.object(), nullptr, 1, args, thrown);
            if (*thrown) {
                context->impl().report(ctx, std::exchange(*thrown, nullptr));
                return nullptr;
            }
            if (!is_promise(ctx, result))
                return nullptr;
            // Set before the wait begins, so that a settlement cannot be overwritten by a late
            // `true`, which would make every later occurrence be skipped.
            job->running = true;
            // Weak pointers let a stopped job or a closed context go while the promise is still
            // pending.
            std::weak_ptr<Job> weak_job = job;
            await_value(ctx, result, [weak, weak_job](JSContextRef ctx, std::expected<JSValueRef, ScriptError> settled) {
                if (auto job = weak_job.lock())
                    job->running = false;
                auto context = weak.lock();
                if (!settled && context && !context->is_shutting_down())
                    context->impl().report(ctx, make_error(ctx, settled.error()));
            });
            return nullptr;
        },
        &exception);
}

void arm(Context& context, CronService& service, Job& job)
{
    if (!job.next)
        return;
    // Rounded up so the timer does not end just short of the due time: 0.4 ms left becomes 1 ms,
    // where rounding down would give repeated waits of zero.
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*job.next - service.now());
    // An overdue job gets 0 and a wait of 90 seconds gets 60; fire() sees that it is early and
    // arms the rest.
    auto const delay = std::clamp(wait, std::chrono::milliseconds(0), LONGEST_WAIT);
    // Overwrites the timer id, so the job must have no timer armed when this is called.
    job.timer = context.loop().add_timer(delay, [weak = context.weak_from_this(), id = job.id] { fire(weak, id); });
}

CronService* service_of(CallArgs const& call)
{
    return call.context ? call.context->service<CronService>().get() : nullptr;
}

// The arguments are checked before a job is made, so a bad call uses up no id.
std::expected<JSValueRef, ScriptError> cron_schedule(CallArgs const& call)
{
    auto* service = service_of(call);
    if (!service)
        return std::unexpected(ScriptError::error("cron is not available in this context"));
    auto schedule = VELMORA_TRY(schedule_arg(call));
    if (!is_callable(call.ctx, call.arg(1)))
        return std::unexpected(ScriptError::type_error("the cron handler must be a function"));
    auto zone = VELMORA_TRY(zone_option(call.ctx, call.arg(2)));

    auto job = std::make_shared<Job>(schedule);
    job->id = service->next_id++;
    job->zone = zone;
    job->handler = Protected(call.ctx, call.arg(1));
    // May be empty; the job is then stored without a timer and nextRun answers null.
    job->next = schedule.next_after(service->now(), zone);
    auto object = VELMORA_TRY(make_instance(call.ctx, JOB_CLASS, std::make_unique<JobObject>(job->id, schedule.expression())));
    VELMORA_TRY_VOID(set_property(call.ctx, object, "expression", make_string(call.ctx, schedule.expression()),
        PropertyFlags::Sealed));
    // Stored and armed last: if making the script object failed after this, a job would run that
    // no script could stop.
    service->jobs.emplace(job->id, job);
    arm(*call.context, *service, *job);
    return object;
}

// Creates no job, and works without a service by reading the system clock.
std::expected<JSValueRef, ScriptError> cron_next(CallArgs const& call)
{
    auto* service = service_of(call);
    auto schedule = VELMORA_TRY(schedule_arg(call));
    TimePoint from = service ? service->now() : Clock::now();
    if (!JSValueIsUndefined(call.ctx, call.arg(1))) {
        // A conversion that throws gives NaN and so ends in the range error below; null converts
        // to 0 and counts from the epoch.
        double const ms = JSValueToNumber(call.ctx, call.arg(1), nullptr); // a Date converts to its time
        if (!std::isfinite(ms))
            return std::unexpected(ScriptError::range_error("cron.next: the start time is not a valid time"));
        // A Date reaches far beyond the clock (which ends in 2262 and starts in 1677): no
        // occurrence from such a start can be told, and converting it would overflow.
        // One millisecond of margin keeps the rounding of the conversion inside the range.
        auto const limit = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() - 1);
        if (std::abs(ms) > limit)
            return make_date(call.ctx, std::nullopt);
        from = TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
    }
    auto zone = VELMORA_TRY(zone_option(call.ctx, call.arg(2)));
    return make_date(call.ctx, schedule.next_after(from, zone));
}

// Null covers a foreign object, a missing service and a stopped job alike, so callers check the
// object's class themselves first.
std::shared_ptr<Job> job_of(CallArgs const& call)
{
    auto* object = native_cast<JobObject>(call.ctx, call.this_object, JOB_CLASS);
    auto* service = service_of(call);
    if (!object || !service)
        return nullptr;
    auto found = service->jobs.find(object->id);
    return found == service->jobs.end() ? nullptr : found->second;
}

// Stopping twice is harmless, as the second call finds no job. A promise the handler already
// answered is not cancelled.
std::expected<JSValueRef, ScriptError> job_stop(CallArgs const& call)
{
    if (!native_cast<JobObject>(call.ctx, call.this_object, JOB_CLASS))
        return std::unexpected(ScriptError::type_error("CronJob.stop called on an object that is not a CronJob"));
    if (auto job = job_of(call)) {
        if (job->timer)
            call.context->loop().cancel_timer(job->timer);
        service_of(call)->jobs.erase(job->id);
    }
    return JSValueMakeUndefined(call.ctx);
}

// Null once stopped or when no occurrence is left. Inside the handler it already gives the
// following occurrence, since fire() moves on before calling.
std::expected<JSValueRef, ScriptError> job_next_run(CallArgs const& call)
{
    if (!native_cast<JobObject>(call.ctx, call.this_object, JOB_CLASS))
        return std::unexpected(ScriptError::type_error("CronJob.nextRun called on an object that is not a CronJob"));
    auto job = job_of(call);
    return make_date(call.ctx, job ? job->next : std::nullopt);
}

}

std::expected<void, ScriptError> install_cron(Context& context) { return install_cron(context, {}); }

// A repeated call changes nothing, so the clock given by the first one stays. Without a clock in
// the options the system clock is used.
std::expected<void, ScriptError> install_cron(Context& context, CronOptions options)
{
    JSContextRef ctx = global_context(context);
    if (find_class(ctx, JOB_CLASS))
        return {};
    std::function<TimePoint()> now = options.now;
    if (!now)
        now = [] { return Clock::now(); };
    // The service is in place before any script function that looks it up is defined.
    if (!context.set_service(std::make_shared<CronService>(std::move(now))))
        return std::unexpected(ScriptError::context_closed());

    auto job_class = VELMORA_TRY(define_class(ctx, { .name = std::string(JOB_CLASS), .expose = false }));
    VELMORA_TRY(define_function(ctx, job_class.prototype, "stop", 0, job_stop, PropertyFlags::Hidden));
    VELMORA_TRY(define_function(ctx, job_class.prototype, "nextRun", 0, job_next_run, PropertyFlags::Hidden));

    JSObjectRef cron = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(define_function(ctx, cron, "schedule", 2, cron_schedule));
    VELMORA_TRY(define_function(ctx, cron, "next", 1, cron_next));
    return define_own_property(ctx, JSContextGetGlobalObject(ctx), make_string(ctx, "cron"), cron, PropertyFlags::Hidden);
}

}
