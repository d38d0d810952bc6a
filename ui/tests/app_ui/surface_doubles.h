/*
 * Records what a surface presenter asks of its views, its core and the shell, so that a test can
 * read it back without opening a real window. The views double hands out window and content
 * doubles and keeps a shared pointer to each under the surface's id, so a test can still inspect
 * one after the presenter has closed it. The core and shell doubles append calls as text in the
 * order they arrive, which lets a test compare whole sequences. Refusals and runner screens are
 * set through public fields, which have to be filled before the call they are meant to affect.
 */
#pragma once

#include <velmora/ui/app_ui/surface_presenter.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <fmt/format.h>

#include <functional>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ui::app_ui::testing {

struct RecordedWindow final : SurfaceWindow {
    SurfaceRect frame;
    bool shown = false;
    bool closed = false;
    void show() override { shown = true; }
    void hide() override { shown = false; }
    bool visible() const override { return shown; }
    void close() override
    {
        shown = false;
        closed = true;
    }
};

struct RecordedDockedContent final : DockedContent {
    bool closed = false;
    // A browser tab's title and favicon; none for a mini-app's page.
    std::optional<DockedTabInfo> info;
    std::function<void()> changed;
    // The object's own address serves as the view: it is non-null and differs between live
    // contents, so a test can look for it among a container's subviews. No widget is behind it.
    // The cast is needed because the method is const while the result is a plain void pointer.
    void* native_view() const override { return const_cast<RecordedDockedContent*>(this); }
    void close() override { closed = true; }
    std::optional<DockedTabInfo> tab_info() const override { return info; }
    void set_on_tab_changed(std::function<void()> on_changed) override { changed = std::move(on_changed); }
    // The slot's maximise as last handed over.
    std::function<void()> maximize;
    bool maximized = false;
    void set_maximize(std::function<void()> toggle, bool is_maximized) override
    {
        maximize = std::move(toggle);
        maximized = is_maximized;
    }
};

struct RecordingSurfaceViews final : SurfaceViews {
    // With the default frame a 960 by 720 window is centred at x = (1280 - 960) / 2 = 160 and y =
    // (800 - 720) / 2 = 40, which the presenter tests rely on.
    SurfaceRect context { 0, 0, 1280, 800 };
    // Makes the window and content makers return null before they record anything, so a refused
    // request leaves no entry in the maps.
    bool refuse = false;
    std::map<std::string, std::shared_ptr<RecordedWindow>> made;
    std::map<std::string, std::shared_ptr<RecordedDockedContent>> docked;

    SurfaceRect context_frame(std::int32_t, std::string const&) override { return context; }
    std::shared_ptr<SurfaceWindow> make_window(SurfaceRequest const& request, SurfaceRect const& frame, SurfaceRect const&) override
    {
        if (refuse)
            return nullptr;
        auto window = std::make_shared<RecordedWindow>();
        window->frame = frame;
        // A later window for the same id replaces the earlier entry, so the map's size counts ids
        // and not calls.
        made[request.id] = window;
        return window;
    }
    // A runner host's page container and device screen, when one is attached.
    std::optional<SurfaceRect> anchor;
    std::optional<SurfaceRect> device_screen;
    // Kept apart from the ordinary windows so that a test can tell which of the two makers the
    // presenter chose.
    std::map<std::string, std::shared_ptr<RecordedWindow>> full_screen;
    std::optional<SurfaceRect> anchor_context() override { return anchor; }
    std::optional<SurfaceRect> device_screen_context() override { return device_screen; }
    std::shared_ptr<SurfaceWindow> make_full_screen_window(SurfaceRequest const& request, SurfaceRect const& screen) override
    {
        if (refuse)
            return nullptr;
        auto window = std::make_shared<RecordedWindow>();
        window->frame = screen;
        full_screen[request.id] = window;
        return window;
    }
    // Whether web asides get a docked browser; without one they are refused, as in a build
    // without the browser.
    bool browsers = false;
    std::shared_ptr<DockedContent> make_docked_browser(SurfaceRequest const& request) override
    {
        if (refuse || !browsers)
            return nullptr;
        auto content = std::make_shared<RecordedDockedContent>();
        // An engaged but default-filled info marks this content as a browser tab. Page content
        // leaves it empty, and tab_info() passes that difference on.
        content->info = DockedTabInfo {};
        docked[request.id] = content;
        return content;
    }
    std::shared_ptr<DockedContent> make_docked_content(SurfaceRequest const& request) override
    {
        if (refuse)
            return nullptr;
        auto content = std::make_shared<RecordedDockedContent>();
        docked[request.id] = content;
        return content;
    }
    // Both arguments are kept for each call. An empty first half means the override was cleared,
    // which is not the same as an empty string.
    std::vector<std::pair<std::optional<std::string>, bool>> user_agents;
    void apply_user_agent(std::optional<std::string> const& user_agent, bool reload_existing) override
    {
        user_agents.emplace_back(user_agent, reload_existing);
    }
    // Finds ordinary windows only, not full-screen ones. An id without a window throws
    // std::out_of_range, so a wrong expectation ends the test instead of dereferencing null.
    std::shared_ptr<RecordedWindow> window(std::string const& id) { return made.at(id); }
};

struct RecordingSurfaceCore final : SurfaceCore {
    // Surface and page notifications share this one list, so their order relative to each other
    // can be checked, such as hidden before closed before disposed.
    std::vector<std::string> events;
    std::vector<std::string> errors;
    void on_surface_closed(std::string const& app_id, std::string const& id, std::string_view reason) override
    {
        events.push_back(fmt::format("closed {} {} {}", app_id, id, reason));
    }
    void page_visible(std::string const& page_instance_id) override { events.push_back("visible " + page_instance_id); }
    void page_hidden(std::string const& page_instance_id, std::string_view reason) override
    {
        events.push_back(fmt::format("hidden {} {}", page_instance_id, reason));
    }
    void dispose_page(std::string const& page_instance_id, std::string_view reason) override
    {
        events.push_back(fmt::format("disposed {} {}", page_instance_id, reason));
    }
    // Only the message is kept; the two strings before it are dropped and cannot be checked
    // through this double.
    void log_error(std::string const&, std::string const&, std::string const& message) override { errors.push_back(message); }
};

// The shell window as the presenter drives it: a real workspace manager without a toolkit, and
// the panel calls recorded.
struct RecordingNyAppShell final : velmora::ui::shell::NyAppShell {
    std::shared_ptr<velmora::ui::workspace::WorkspaceManager> manager
        = velmora::ui::workspace::WorkspaceManager::create(nullptr);
    std::vector<std::string> calls;

    velmora::ui::shell::NyAppShellStartupBehavior startup_behavior() const override
    {
        return velmora::ui::shell::NyAppShellStartupBehavior::managedByAppUI;
    }
    std::shared_ptr<velmora::ui::workspace::WorkspaceManager> workspace_manager() const override { return manager; }
    void* window() const override { return nullptr; }
    void show_panel(std::string const& id, bool) override { calls.push_back("show " + id); }
    void hide_panel(std::string const& id, bool, bool) override { calls.push_back("hide " + id); }
    // These calls leave no trace in the list, so an expected sequence names show, hide and attach
    // alone.
    void set_panel_fullscreen(std::string const&, bool) override { }
    void unregister_panel(std::string const&) override { }
    void mount_aside_nyapp(std::string const&, std::string const&, std::string const&, std::optional<std::string> const&) override
    {
    }
    void attach_panel_content_view(void* content, velmora::ui::workspace::LoadingContentView& container) override
    {
        // The content really enters the container, so a test can compare the container's subviews
        // as well as the recorded call.
        container.add_content(content);
        calls.push_back("attach");
    }
    bool toggle_nyapp_aside_from_keyboard() override { return false; }
};

}
