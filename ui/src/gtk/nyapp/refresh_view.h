#pragma once

// Pull-to-refresh on GTK: the thin bar along the top of a page area, and the controllers of the
// page web views, fed by the web views' scroll events. Main thread only.

#include <velmora/ui/nyapp/pull_to_refresh.h>

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

namespace velmora::ui::nyapp::gtk {

// Draws a refresh bar model: the pull's fill from the left, a highlight sweeping across while
// refreshing, the solid flash and fade of the completion.
class GtkRefreshBar {
public:
    explicit GtkRefreshBar(std::shared_ptr<RefreshBarModel> model);
    ~GtkRefreshBar();
    GtkRefreshBar(GtkRefreshBar const&) = delete;
    GtkRefreshBar& operator=(GtkRefreshBar const&) = delete;

    GtkWidget* widget() const { return m_area; }
    RefreshBarModel& model() { return *m_model; }
    std::shared_ptr<RefreshBarModel> const& shared_model() const { return m_model; }
    // The bar's colour as 0xAARRGGBB; 0 uses the theme's dimmed text colour.
    void set_color(std::uint32_t argb) { m_color = argb; }

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer self);
    void update();

    std::shared_ptr<RefreshBarModel> m_model;
    GtkWidget* m_area;
    guint m_tick = 0;
    std::uint32_t m_color = 0;
};

// The controllers of the page web views, one per web view while it lives.
class GtkPullToRefresh {
public:
    GtkPullToRefresh(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler);
    ~GtkPullToRefresh();

    // The page came into a page area with that bar; the page it replaced (if any) left it.
    void attach(std::shared_ptr<PageWebView> const& view, std::shared_ptr<RefreshBarModel> const& bar);
    void detach(PageWebView const& view);
    // The controller of the app's page with that web view tag.
    std::shared_ptr<PullToRefreshController> find(std::string const& app_id, std::string const& webtag) const;
    // The controller of a web view, when it has one.
    std::shared_ptr<PullToRefreshController> of(PageWebView const& view) const;

private:
    struct Entry;
    void purge();

    std::shared_ptr<NyAppCorePort> m_core;
    std::shared_ptr<Scheduler> m_scheduler;
    std::map<std::uintptr_t, std::shared_ptr<Entry>> m_entries;
};

}
