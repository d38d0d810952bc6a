#pragma once

// The units of work that the rest of the core sends to the logic workers. Script values of a
// mini-app live only on the worker thread that serves it, so everything that touches an app's
// logic travels as one ServiceMessage: built by the sender, moved through the pool's service
// channel and the worker's queue, consumed by the worker. A message is never copied; the
// answer channels it carries close unanswered when it is dropped on the way.

#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/lifecycle_events.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmora::nyapp {

class NyApp;

// A request, notification, channel frame or state acknowledgement from a page's view, bound for
// the logic. The page bridge defines it; the workers only carry it to the page service.
struct AppServiceCommand;

// Two references denote the same app instance when their sessions have equal ids: an app that
// was closed and opened again is a different instance, even under the same app id.
bool same_app_instance(NyApp const& a, NyApp const& b);

// Where handlers of the app event bus are grouped.
struct AppBusScope {
    // Absent: the app scope; present: the scope of one page instance.
    std::optional<std::string> page_instance_id;

    static AppBusScope app() { return {}; }
    static AppBusScope page_instance(std::string id) { return { std::move(id) }; }
    // `App`, or `PageInstance("id")`.
    std::string printed() const;
    friend bool operator==(AppBusScope const&, AppBusScope const&) = default;
    friend auto operator<=>(AppBusScope const&, AppBusScope const&) = default;
};

struct AppBusEvent {
    std::string event_name;
    AppBusScope scope;
    std::optional<std::string> payload; // expected to be JSON text
};

// The page traffic a PageSource message runs against a page service.
struct PageSvcSource {
    struct Bridge {
        std::shared_ptr<AppServiceCommand> command;
    };
    struct Native {
        std::string method;
        std::optional<std::string> payload; // JSON text
    };
    std::variant<Bridge, Native> value;
};

// Shared between a queued termination and the pool: the worker marks it when it starts handling
// the termination, so the pool stops asking the worker's engine to interrupt running script from
// then on (an interruption aimed at the old app must never reach the next one).
class TerminationStart {
public:
    // Runs `interrupt` unless the worker has started the termination; both under one lock, so
    // the worker cannot start in between.
    template<typename F>
    bool interrupt_unless_started(F&& interrupt)
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return false;
        interrupt();
        return true;
    }
    void mark_started()
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }

private:
    std::mutex m_mutex;
    bool m_started = false;
};

struct TerminateAck { };
// Success, or the display text of the failure.
using CreatePageResult = std::expected<void, std::string>;
using EvalReply = std::expected<std::string, NyAppError>;

// The reply channel of an evaluation: hands at most one reply straight to the requester's
// callback, on the thread that answers. Dropped unanswered (the message was dropped on the way,
// or the evaluation was abandoned), it answers the callback with the channel error "channel
// closed" instead, so a requester always hears back exactly once.
class EvalReplySender {
public:
    using Callback = std::move_only_function<void(EvalReply)>;
    explicit EvalReplySender(Callback done)
        : m_done(std::move(done))
    {
    }
    EvalReplySender(EvalReplySender&& other) noexcept
        : m_done(std::exchange(other.m_done, nullptr))
    {
    }
    EvalReplySender& operator=(EvalReplySender&& other) noexcept;
    ~EvalReplySender();

    void send(EvalReply reply);

private:
    Callback m_done;
};

namespace service_message {

struct CreateAppSvc {
    std::shared_ptr<NyApp> app;
};
struct TerminateAppSvc {
    std::shared_ptr<NyApp> app;
    std::size_t worker = 0; // where the router delivers it; the worker never reads it
    base::OneShotSender<TerminateAck> ack;
    std::shared_ptr<TerminationStart> start; // may be null
};
struct CreatePage {
    std::string path;
    std::optional<std::string> instance_id;
    std::shared_ptr<NyApp> app;
    base::OneShotSender<CreatePageResult> ack;
};
struct TerminatePage {
    std::string path;
    std::optional<std::string> instance_id;
    std::shared_ptr<NyApp> app;
};
struct AppServiceEventMsg {
    std::optional<std::string> args; // JSON text
    std::shared_ptr<NyApp> app;
    AppServiceEvent event = AppServiceEvent::OnLaunch;
};
struct PageSource {
    PageSvcSource source;
    std::string path;
    std::optional<std::string> instance_id;
    std::shared_ptr<NyApp> app;
};
struct PageEvent {
    std::string path;
    std::optional<std::string> instance_id;
    std::optional<std::string> args; // JSON text
    std::shared_ptr<NyApp> app;
    PageLifecycleEvent event = PageLifecycleEvent::OnLoad;
};
struct AppBus {
    AppBusEvent event;
    std::shared_ptr<NyApp> app;
};
struct EvalAppService {
    std::string script;
    std::shared_ptr<NyApp> app;
    EvalReplySender reply;
};

}

// In declaration order; the index is the variant's number.
struct ServiceMessage {
    std::variant<service_message::CreateAppSvc, service_message::TerminateAppSvc, service_message::CreatePage,
        service_message::TerminatePage, service_message::AppServiceEventMsg, service_message::PageSource,
        service_message::PageEvent, service_message::AppBus, service_message::EvalAppService>
        value;

    // The app instance the message concerns.
    std::shared_ptr<NyApp> const& app() const;
    // TerminateAppSvc, TerminatePage, AppServiceEvent, PageEvent and AppBus may arrive after an
    // instance lost its worker and are then dropped quietly; the others are work whose loss is
    // an error.
    bool is_fan_out_or_teardown() const;
    // CreateAppSvc, TerminateAppSvc, TerminatePage and AppServiceEvent: few (one per lifecycle
    // step), and the life of the app or of a page hangs on each, so a full queue never turns
    // them away.
    bool is_lifecycle() const;
    // "CreateAppSvc", "TerminateAppSvc", ...
    std::string_view name() const;
};

}
