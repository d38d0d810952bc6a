#pragma once

// The browser view on GTK: a toolbar (back, forward, reload, the address field with its
// bookmark star, the downloads that run, and the page menu) above the web container that holds the active tab's web
// view, with a toast over it; in a compact window the compact bar below the web container
// stands in for the toolbar. It lives in the shell window's main area and acts through the
// window's browser tab coordinator. Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace velmora::ui::gtk {

class GtkCompactBrowserBar;

class GtkBrowserView final : public shell::BrowserChromeView {
public:
    // `container` is the main area's box the view is packed into on its first showing.
    explicit GtkBrowserView(GtkWidget* container);
    ~GtkBrowserView() override;

    void set_coordinator(std::weak_ptr<shell::BrowserTabCoordinator> coordinator) { m_coordinator = std::move(coordinator); }
    GtkWidget* widget() const { return m_root; }
    bool shown() const { return m_root && gtk_widget_get_visible(m_root); }

    void mount() override;
    void unmount() override;
    void place(shell::BrowserTabWebView& view) override;
    void remove(shell::BrowserTabWebView& view) override;
    void focus_web_view(shell::BrowserTabWebView& view) override;
    void set_address(std::string const& text) override;
    void replace_address(std::string const& text) override;
    void focus_address() override;
    bool keyboard_lost() const override;
    void set_address_bar_visible(bool visible) override;
    void set_back_enabled(bool enabled) override;
    void set_forward_enabled(bool enabled) override;
    void set_page_save_state(std::optional<bridge::BrowserBookmarkState> const& bookmark_state) override;
    void copy_text(std::string const& text) override;
    void show_toast(std::string const& key) override;
    // A text of its own over the page, left long enough to read a reason.
    void show_message(std::string const& text);
    void show_pin_limit_alert() override;
    void set_compact_projection(bool compact) override;
    void set_page_actions_visible(bool visible, bool bookmarks_enabled) override;
    void update_compact_bar(shell::CompactBrowserBarState const& state) override;

private:
    void build();
    void show_page_menu();
    void release_placed();
    void build_compact_bar(GtkWidget* sheet_layer);
    void apply_projection();
    std::shared_ptr<shell::BrowserTabCoordinator> coordinator() const { return m_coordinator.lock(); }

    GObjectWatch<GtkWidget> m_container;
    GObjectWatch<GtkWidget> m_root;
    GtkWidget* m_toolbar = nullptr;
    GtkWidget* m_toolbar_separator = nullptr;
    std::unique_ptr<GtkCompactBrowserBar> m_bar;
    bool m_compact = false;
    bool m_page_actions_visible = true;
    std::optional<shell::CompactBrowserBarState> m_bar_state;
    GtkWidget* m_back = nullptr;
    GtkWidget* m_forward = nullptr;
    GtkWidget* m_reload = nullptr;
    GtkWidget* m_address = nullptr;
    GtkWidget* m_star = nullptr;
    GtkWidget* m_pin = nullptr;
    GtkWidget* m_bookmarks = nullptr;
    GtkWidget* m_menu = nullptr;
    GtkWidget* m_web = nullptr;
    // Where the page's short messages are laid over it; the root's, so gone with it.
    GtkOverlay* m_toast_host = nullptr;
    // The web view in the container and its press handler, which marks the tab as used.
    GObjectWatch<GtkWidget> m_placed;
    gulong m_press_handler = 0;
    gulong m_key_handler = 0;
    std::weak_ptr<shell::BrowserTabCoordinator> m_coordinator;
    base::ThreadChecker m_thread;
};

}
