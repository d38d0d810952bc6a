#pragma once

// The status-bar panels of the declared user interface on GTK: an activator's float shows one
// mini-app page in an undecorated window of its own that hangs below the activator's button.
// Where the desktop did not tell where that button sits, the panel hangs at the top trailing
// corner of the screen's work area, where status items are. Escape in any of the application's
// windows or a click on its other windows dismisses it through the runtime. Main thread only.

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/app_ui/config.h>
#include <velmora/ui/app_ui/window_position.h>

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
    // Where the activator's button sits on the screen, as the status item learns it: the
    // panels it opens hang below it from their next showing on.
    void set_activator_button(std::string const& activator_id, app_ui::ScreenRect const& button);

private:
    struct Panel;
    IndependentPanels();
    ~IndependentPanels();
    void place(Panel& panel);
    void watch_outside_clicks();

    std::map<std::string, std::unique_ptr<Panel>> m_panels;
    std::map<std::string, app_ui::ScreenRect> m_activator_buttons;
    base::ThreadChecker m_thread;
};

}
