/*
 * Pairs a host view with an optional event handler and hands the view to its caller, while a
 * coordinator owns the subscription that feeds the handler.
 */
#include <velmora/ui/nyapp/pages/host_view_representable.h>

#include <utility>

namespace velmora::ui::nyapp {

void NyAppHostViewRepresentable::Coordinator::observe(std::shared_ptr<NyAppHostView> const& view, EventHandler handler)
{
    // Ends the former subscription before the new one starts, so a coordinator feeds one handler
    // at a time.
    m_task.reset();
    // The subscription holds the handler, not the coordinator: it ends when the coordinator
    // goes, and the host view drops it then.
    m_task = view->subscribe([handler = std::move(handler)](NyAppHostViewEvent const& event) { handler(event); });
}

NyAppHostViewRepresentable::NyAppHostViewRepresentable(std::shared_ptr<NyAppHostView> host_view, EventHandler on_event)
    : m_host_view(std::move(host_view))
    , m_on_event(std::move(on_event))
{
}

NyAppHostViewRepresentable::NyAppHostViewRepresentable(NyAppHostView::Services services,
    std::shared_ptr<NyAppController> controller, std::shared_ptr<HostViewContainer> container, EventHandler on_event)
    : NyAppHostViewRepresentable(
          NyAppHostView::create(std::move(services), std::move(controller), std::move(container)), std::move(on_event))
{
}

NyAppHostViewRepresentable NyAppHostViewRepresentable::on_event(EventHandler handler) const
{
    // The copy shares the same host view and replaces the handler instead of adding a second one.
    return NyAppHostViewRepresentable(m_host_view, std::move(handler));
}

std::shared_ptr<NyAppHostView> NyAppHostViewRepresentable::make_view(Coordinator& coordinator) const
{
    // Without a handler the coordinator is left untouched, including any subscription it already
    // has.
    if (m_on_event)
        coordinator.observe(m_host_view, m_on_event);
    return m_host_view;
}

}
