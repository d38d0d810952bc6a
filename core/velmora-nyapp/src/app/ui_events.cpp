/*
 * Passes UI events of a mini-app to one process-wide handler and reports whether it dealt with
 * them. The handler is installed once or replaced at will; on_nyapp_event reaches it through
 * nyapp_event_result, which logs a warning when none is set.
 */
#include <velmora/nyapp/app/ui_events.h>

#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>

#include <mutex>

namespace velmora::nyapp {

namespace {

// The mutex guards the handler, and each access in the functions below takes it.
struct HandlerSlot {
    std::mutex mutex;
    NyAppEventResult handler;
};

HandlerSlot& slot()
{
    // Built on first use, so installation does not depend on the initialization order of other
    // statics.
    static HandlerSlot instance;
    return instance;
}

}

std::string_view as_str(NyAppUiEventType type)
{
    switch (type) {
    case NyAppUiEventType::TabBarClick: return "TabBarClick";
    case NyAppUiEventType::CapsuleClick: return "CapsuleClick";
    case NyAppUiEventType::NavigationClick: return "NavigationClick";
    case NyAppUiEventType::BackPress: return "BackPress";
    case NyAppUiEventType::PullDownRefresh: return "PullDownRefresh";
    }
    return "Unknown";
}

std::optional<NyAppUiEventType> ui_event_type(std::uint8_t number)
{
    // The bound relies on PullDownRefresh being the last enumerator; one added after it would be
    // rejected until this line changes.
    if (number > static_cast<std::uint8_t>(NyAppUiEventType::PullDownRefresh))
        return std::nullopt;
    return static_cast<NyAppUiEventType>(number);
}

void install_nyapp_event_result(NyAppEventResult handler)
{
    std::lock_guard lock(slot().mutex);
    slot().handler = std::move(handler);
}

NyAppEventResult installed_nyapp_event_result()
{
    // Returns a copy, which stays callable after another handler is installed.
    std::lock_guard lock(slot().mutex);
    return slot().handler;
}

NyAppEventOutcome nyapp_event_result(NyApp& app, NyAppUiEventType type, std::string const& data)
{
    NyAppEventResult handler;
    {
        std::lock_guard lock(slot().mutex);
        handler = slot().handler;
    }
    if (!handler) {
        log::new_log_message(log::LogTag::Native, fmt::format("No handler for UI event {}, data: {}", as_str(type), data))
            .with_level(log::LogLevel::Warn)
            .with_appid(app.appid());
        return NyAppEventOutcome::NotHandled;
    }
    // The handler runs without the slot's lock: it may navigate, restart or close the app.
    return handler(app, type, data);
}

bool NyApp::on_nyapp_event(NyAppUiEventType type, std::string const& data)
{
    // Whatever outcome is not NotHandled counts as handled.
    return nyapp_event_result(*this, type, data) != NyAppEventOutcome::NotHandled;
}

}
