#pragma once

// The status-bar panels of the declared user interface on GTK: an activator's float shows one
// mini-app page in an undecorated window of its own that floats below the status item. The
// desktop's status item does not tell the application where it sits, so the panel hangs at the
// top trailing corner of the screen's work area, where status items are. Escape in any of the
// application's windows or a click on its other windows dismisses it through the runtime. Main
// thread only.

#include <velmora/ui/app_ui/config.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::gtk {

class IndependentPanels {
public:
    static IndependentPanels& shared();

    // Shows the page in the surface's panel (made on the first call); whether it shows.
    bool present(app_ui::NyAppUIConfig::Surface const& surface, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, std::uint64_t session_id);
    // Shows the panel again when its page's web view is still alive.
    bool reshow(app_ui::NyAppUIConfig::Surface const& surface);
    // Takes the panel off the screen, its page reported hidden; it stays for the next show.
    void hide(std::string const& id);
    // Drops the panel and the page it showed.
    void discard(std::string const& id);
    bool shown(std::string const& id) const;

private:
    struct Panel;
    IndependentPanels();
    ~IndependentPanels();
    void place(Panel& panel);
    void watch_outside_clicks();

    std::map<std::string, std::unique_ptr<Panel>> m_panels;
};

}
