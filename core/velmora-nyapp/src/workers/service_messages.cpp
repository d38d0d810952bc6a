#include <velmora/nyapp/workers/service_messages.h>

#include <velmora/nyapp/app/nyapp.h>

namespace velmora::nyapp {

EvalReplySender& EvalReplySender::operator=(EvalReplySender&& other) noexcept
{
    if (this != &other) {
        EvalReplySender dropped(std::move(*this));
        m_done = std::exchange(other.m_done, nullptr);
    }
    return *this;
}

EvalReplySender::~EvalReplySender()
{
    if (m_done)
        send(std::unexpected(NyAppError::channel("channel closed")));
}

void EvalReplySender::send(EvalReply reply)
{
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(reply));
}

bool same_app_instance(NyApp const& a, NyApp const& b)
{
    return a.session().id() == b.session().id();
}

std::string AppBusScope::printed() const
{
    if (!page_instance_id)
        return "App";
    // The quoted form escapes what would break the quotes, as a debug print does.
    std::string quoted = "\"";
    for (char c : *page_instance_id) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return "PageInstance(" + quoted + ")";
}

std::shared_ptr<NyApp> const& ServiceMessage::app() const
{
    return std::visit([](auto const& message) -> std::shared_ptr<NyApp> const& { return message.app; }, value);
}

bool ServiceMessage::is_fan_out_or_teardown() const
{
    switch (value.index()) {
    case 1: // TerminateAppSvc
    case 3: // TerminatePage
    case 4: // AppServiceEvent
    case 6: // PageEvent
    case 7: // AppBus
        return true;
    default:
        return false;
    }
}

bool ServiceMessage::is_lifecycle() const
{
    switch (value.index()) {
    case 0: // CreateAppSvc
    case 1: // TerminateAppSvc
    case 3: // TerminatePage
    case 4: // AppServiceEvent
        return true;
    default:
        return false;
    }
}

std::string_view ServiceMessage::name() const
{
    static constexpr std::string_view NAMES[] = { "CreateAppSvc", "TerminateAppSvc", "CreatePage", "TerminatePage",
        "AppServiceEvent", "PageSource", "PageEvent", "AppBus", "EvalAppService" };
    return NAMES[value.index()];
}

}
