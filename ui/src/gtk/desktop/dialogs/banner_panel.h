#pragma once

#include <velmora/base/threads/thread_checker.h>
#include <velmora/platform/ui_callbacks.h>
#include "gtk/common/core/main_loop.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui {

// The desktop banner on screen: one floating card at the top-right of the usable area, slid
// in, replaced by the next one without an outcome. A chosen action or the close button hides
// the card and then reports (banner id, dismissed, action id). Main thread only; the report
// may show or hide banners again.
class BannerPanel {
public:
    using Report = std::function<void(std::string const& id, bool dismissed, std::string const& action_id)>;
    explicit BannerPanel(Report report);
    ~BannerPanel();
    BannerPanel(BannerPanel const&) = delete;
    BannerPanel& operator=(BannerPanel const&) = delete;

    void show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path);
    void hide();

    std::string const& current_id() const { return m_current_id; }
    GtkWidget* window() const { return m_window; }

private:
    void choose(std::string const& action_id, bool dismissed);

    Report m_report;
    GtkWidget* m_window = nullptr;
    std::string m_current_id;
    gtk::LaterRun m_animation;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
