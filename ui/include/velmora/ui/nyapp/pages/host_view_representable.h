#pragma once

// A host view as a value for hosts that describe their windows declaratively: the toolkit makes
// the view once from the value (the wrapped host view itself, never a copy), keeps one
// coordinator per made view, and ignores later values for a made view. With a handler the
// coordinator observes the host view's events until the coordinator goes. Main thread only.

#include <velmora/ui/nyapp/core/subscription.h>
#include <velmora/ui/nyapp/pages/host_view.h>

#include <functional>
#include <memory>

namespace velmora::ui::nyapp {

class NyAppHostViewRepresentable {
public:
    using EventHandler = std::function<void(NyAppHostViewEvent const&)>;

    // One observation of a made view's events; released with the made view.
    class Coordinator {
    public:
        // Ends any running observation and starts one that hands the host view's events to the
        // handler, in the order it emits them; earlier events are not replayed.
        void observe(std::shared_ptr<NyAppHostView> const& view, EventHandler handler);
        bool observing() const { return static_cast<bool>(m_task); }

    private:
        Subscription m_task;
    };

    explicit NyAppHostViewRepresentable(std::shared_ptr<NyAppHostView> host_view, EventHandler on_event = {});
    // A fresh host view of the controller in a new container, wrapped.
    NyAppHostViewRepresentable(NyAppHostView::Services services, std::shared_ptr<NyAppController> controller,
        std::shared_ptr<HostViewContainer> container, EventHandler on_event = {});

    // The same host view with this handler in place of any earlier one.
    NyAppHostViewRepresentable on_event(EventHandler handler) const;

    std::unique_ptr<Coordinator> make_coordinator() const { return std::make_unique<Coordinator>(); }
    // The wrapped host view, observed through the coordinator when the value has a handler.
    std::shared_ptr<NyAppHostView> make_view(Coordinator& coordinator) const;
    // A later value changes nothing on a made view.
    void update_view(NyAppHostView&, Coordinator&) const { }

    std::shared_ptr<NyAppHostView> const& host_view() const { return m_host_view; }

private:
    std::shared_ptr<NyAppHostView> m_host_view;
    EventHandler m_on_event;
};

}
