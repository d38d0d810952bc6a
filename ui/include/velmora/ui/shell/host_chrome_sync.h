#pragma once

// The shell window's chrome around a mini-app (its sidebar group and selection, its navigation
// bar, the tab bar update waiters) follows change signals that come in bursts. They are merged
// per mini-app and applied together a millisecond later, so that a burst costs one refresh and
// a caller waiting for a tab bar update is answered after the chrome was redrawn. Main thread
// only.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/subscription.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

class HostChromeSync : public std::enable_shared_from_this<HostChromeSync> {
public:
    // One batch: each mini-app once, in the order of its first signal, with whether its tab bar
    // changed.
    using Batch = std::vector<std::pair<std::string, bool>>;

    HostChromeSync(std::shared_ptr<nyapp::Scheduler> scheduler, std::function<void(Batch const&)> flush);

    // A signal for the mini-app; once its tab bar changed, the batch keeps it so.
    void schedule(std::string const& app_id, bool tab_bar_changed);
    bool scheduled() const { return m_scheduled; }

private:
    void flush();

    std::shared_ptr<nyapp::Scheduler> m_scheduler;
    std::function<void(Batch const&)> m_flush;
    Batch m_pending;
    bool m_scheduled = false;
    nyapp::Subscription m_queued;
};

}
