#pragma once

// Pull-to-refresh on GTK: the thin bar along the top of a page area, and the controllers of the
// page web views, fed by the web views' scroll events. Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>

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

    GtkWidget* widget() const { return m_area.get(); }
    RefreshBarModel& model() { return *m_model; }
    std::shared_ptr<RefreshBarModel> const& shared_model() const { return m_model; }

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer self);
    void update();

    std::shared_ptr<RefreshBarModel> m_model;
    ui::gtk::GObjectPtr<GtkWidget> m_area;
    guint m_tick = 0;
    std::uint32_t m_color = 0;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

// The strip a phone's pull uncovers: the page area's pages give up the room above them, the
// page offset, to show it in the page's under-page colour with the eight-spoke spinner near its
// top. (The page keeps its bottom edge and gets shorter: WebKit's view, moved inside a layer of
// its own, leaves its top unpainted.)
class GtkRefreshStrip final : public RefreshStrip {
public:
    // `pages` is the widget that shows the pages; `under_page` the shown page's under-page colour.
    GtkRefreshStrip(GtkWidget* pages, std::function<std::optional<GdkRGBA>()> under_page);
    ~GtkRefreshStrip() override;
    GtkRefreshStrip(GtkRefreshStrip const&) = delete;
    GtkRefreshStrip& operator=(GtkRefreshStrip const&) = delete;

    // What the page area holds in place of its pages.
    GtkWidget* widget() const { return m_clip; }
    // The page area goes: nothing is drawn or moved from now on.
    void release();

    void set_page_offset(double offset, bool animated, std::move_only_function<void()> done) override;
    double page_offset() const override { return m_offset; }
    void show(double opacity) override;
    void hide() override;
    void set_glyph_scale(double scale) override;
    void set_spinning(bool spinning) override;
    bool spinning() const override { return m_spin.pending(); }
    double top_inset() const override;
    void paint(std::optional<std::uint32_t> glyph_rgb) override;

    bool shown() const { return m_opacity.has_value(); }
    int phase() const { return m_phase; }

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
    void place(double offset);
    void end_animation();

    ui::gtk::GObjectWatch<GtkWidget> m_clip;
    ui::gtk::GObjectWatch<GtkWidget> m_area;
    ui::gtk::GObjectWatch<GtkWidget> m_pages;
    std::function<std::optional<GdkRGBA>()> m_under_page;
    double m_offset = 0;
    std::optional<double> m_opacity;
    double m_scale = 1;
    int m_phase = 0;
    ui::gtk::LaterRun m_spin;
    std::optional<std::uint32_t> m_glyph;
    GdkRGBA m_background { 1, 1, 1, 1 };
    struct Animation {
        double from = 0;
        double to = 0;
        gint64 start = 0;
        std::move_only_function<void()> done;
    };
    std::optional<Animation> m_animation;
    guint m_tick = 0;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

// The controllers of the page web views, one per web view while it lives.
class GtkPullToRefresh {
public:
    GtkPullToRefresh(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler);
    ~GtkPullToRefresh();

    // The page came into a page area with that bar (and strip); the page it replaced (if any)
    // left it.
    void attach(std::shared_ptr<PageWebView> const& view, std::shared_ptr<RefreshBarModel> const& bar,
        std::shared_ptr<RefreshStrip> const& strip = nullptr);
    // The declared colour of the refresh indicator for a page (its app's dark or light mode).
    void set_indicator_color(std::function<std::optional<std::uint32_t>(PageWebView const&)> color) { m_indicator_color = std::move(color); }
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
    std::function<std::optional<std::uint32_t>(PageWebView const&)> m_indicator_color;
    std::map<std::uintptr_t, std::shared_ptr<Entry>> m_entries;
    base::ThreadChecker m_thread;
};

}
