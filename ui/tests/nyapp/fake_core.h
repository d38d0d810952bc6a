/*
 * Answers the core port's questions from maps and fields that a test fills in beforehand, and
 * writes many of the requests it gets into one list of text lines. A line is the kind of call
 * followed by its arguments, joined by spaces, so a test can compare order as well as content.
 * Lookups leave the maps as they are; a missing entry gives zero, false, empty text, an empty
 * binding or no value. Nothing here calls back into the code under test: the number of a waiting
 * callback is kept for the test to use.
 */
#pragma once

// A recording double of the core for the mini-app layer's tests.

#include <velmora/ui/nyapp/core/core_port.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::testing {

class FakeCore : public NyAppCorePort {
public:
    // Per app: the live session number.
    std::map<std::string, std::uint64_t> sessions;
    // The page instance the next opens create; empty refuses them.
    std::string created_page_instance = "page-1";
    // Handed out when created_page_instance is empty and the open is refused.
    std::string created_error = "nyapp not found";
    // One list for all kinds, so the order between kinds can be checked too; clearing it in
    // mid-test leaves the answers as they were.
    std::vector<std::string> calls;
    std::vector<std::pair<std::int32_t, std::string>> logs;
    std::map<std::string, PageBinding> current_pages; // by app id
    // A native id of 0 means no web view, so a test gives its views other numbers.
    std::map<std::string, std::uintptr_t> webviews;    // by page instance id
    std::map<std::string, std::string> webtags;        // by page instance id
    std::optional<std::string> home;
    CurrentNyApp current;
    // What await_page_webview answers; the callback's number goes into awaited either way.
    bool await_answers_live = false;
    std::vector<std::uint64_t> awaited;
    std::vector<std::tuple<std::uint64_t, bool, std::string>> callbacks;
    bridge::NavigationBarState bar;
    int bar_fetches = 0;

    std::uint64_t get_nyapp_session_id(std::string_view app_id) override
    {
        // An app without an entry answers 0, which page_binding takes as no session.
        auto it = sessions.find(std::string(app_id));
        return it == sessions.end() ? 0 : it->second;
    }
    CreatedPageInstance create_page_instance_for_open(std::string_view app_id, std::string_view path, std::uint64_t session_id,
        std::int32_t kind, std::string_view page_instance_id) override
    {
        // Written before the refusal is decided, so a refused open leaves its line as well.
        calls.push_back(fmt("create", app_id, path, std::to_string(session_id), std::to_string(kind), page_instance_id));
        // An empty created_page_instance refuses the open even when the caller names a page of its
        // own.
        if (created_page_instance.empty())
            return { .error = created_error };
        // A page id from the caller wins over the prepared one: asked for "next" this answers
        // "next", asked for none it answers "page-1" by default.
        return { .ok = true, .page_instance_id = page_instance_id.empty() ? created_page_instance : std::string(page_instance_id),
            .app_id = std::string(app_id), .resolved_path = std::string(path) };
    }
    bool on_nyapp_closed(std::string_view app_id, std::uint64_t session_id) override
    {
        // The closed app stays in sessions; a test that needs it gone must erase the entry itself.
        calls.push_back(fmt("closed", app_id, std::to_string(session_id)));
        return true;
    }
    CurrentNyApp get_current_nyapp() override { return current; }
    std::optional<std::string> home_app_id() override { return home; }
    PageBinding page_binding(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id) override
    {
        calls.push_back(fmt("binding", app_id, std::to_string(session_id), page_instance_id));
        // The test for 0 is needed because an unknown app also answers 0: without it, session 0 of
        // an app that was not set up would match.
        if (get_nyapp_session_id(app_id) != session_id || session_id == 0)
            return {};
        // Without a page id the app's current page is meant, given back whole as the test stored
        // it.
        if (page_instance_id.empty()) {
            auto it = current_pages.find(std::string(app_id));
            return it == current_pages.end() ? PageBinding {} : it->second;
        }
        auto id = std::string(page_instance_id);
        // A named page exists once it has a web view or a web view tag. Asking with contains keeps
        // a mere lookup from adding an empty entry, as operator[] would.
        if (!webviews.contains(id) && !webtags.contains(id))
            return {};
        // The path is made from the id, so webviews["next"] = 7 gives { "next", "/next", 7 }. A
        // page known by its tag alone gets web view 0.
        return { id, "/" + id, webviews.contains(id) ? webviews[id] : 0 };
    }
    std::map<std::string, PageBinding> webtag_pages; // by web view tag
    std::map<std::string, PageBinding> browser_tabs; // by browser tab id
    std::pair<std::string, std::string> refresh_colors; // light, dark
    PageBinding page_binding_for_webtag(std::string_view, std::string_view webtag) override
    {
        // Unlike page_binding this looks at neither app nor session, and leaves no line in calls.
        auto it = webtag_pages.find(std::string(webtag));
        return it == webtag_pages.end() ? PageBinding {} : it->second;
    }
    std::uintptr_t find_webview_by_page_instance_id(std::string_view id) override
    {
        calls.push_back(fmt("find", id));
        auto it = webviews.find(std::string(id));
        return it == webviews.end() ? 0 : it->second;
    }
    std::string page_webtag(std::string_view id) override
    {
        calls.push_back(fmt("webtag", id));
        auto it = webtags.find(std::string(id));
        return it == webtags.end() ? std::string() : it->second;
    }
    bool await_page_webview(std::string_view app_id, std::uint64_t session_id, std::string_view id, std::uint64_t callback_id) override
    {
        calls.push_back(fmt("await", app_id, std::to_string(session_id), id, std::to_string(callback_id)));
        awaited.push_back(callback_id);
        return await_answers_live;
    }
    bool notify_page_instance_mounted(std::string_view id) override { return record("mounted", id); }
    bool notify_page_instance_visible(std::string_view id) override { return record("visible", id); }
    bool notify_page_instance_hidden(std::string_view id, std::string_view reason) override
    {
        calls.push_back(fmt("hidden", id, reason));
        return true;
    }
    bridge::NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path) override
    {
        ++bar_fetches;
        calls.push_back(fmt("bar", app_id, path));
        return bar;
    }
    bool on_nyapp_event(std::string_view app_id, NyAppUiEvent kind, std::string_view payload) override
    {
        // The kind is written as its number, so a capsule action reads "event app 1
        // clean_cache_restart".
        calls.push_back(fmt("event", app_id, std::to_string(int(kind)), payload));
        return true;
    }
    // Per app: the tab bar and the items it shows, by position.
    std::map<std::string, bridge::TabBar> tab_bars;
    std::map<std::string, std::vector<bridge::TabBarItem>> tab_items;
    std::map<std::string, bool> refresh_enabled; // by path
    int item_fetches = 0;
    std::optional<bridge::TabBar> get_tab_bar(std::string_view app_id) override
    {
        auto it = tab_bars.find(std::string(app_id));
        return it == tab_bars.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<bridge::TabBarItem> get_tab_bar_item(std::string_view app_id, std::int32_t position) override
    {
        // Counts lookups that find nothing as well.
        ++item_fetches;
        auto it = tab_items.find(std::string(app_id));
        // The app must be known before its items are read, and a negative position is turned away
        // before the cast to an unsigned size.
        if (it == tab_items.end() || position < 0 || std::size_t(position) >= it->second.size())
            return std::nullopt;
        return it->second[std::size_t(position)];
    }
    bool is_pull_down_refresh_enabled(std::string_view, std::string_view path) override
    {
        calls.push_back(fmt("refresh-enabled", path));
        // The path alone decides, whatever the app; a path without an entry counts as off.
        auto it = refresh_enabled.find(std::string(path));
        return it != refresh_enabled.end() && it->second;
    }
    std::optional<std::string> resolve_ny_uri(std::string_view, std::string_view uri) override
    {
        return "file:///apps/" + std::string(uri);
    }
    bool on_page_show(std::string_view app_id, std::string_view path) override
    {
        calls.push_back(fmt("show", app_id, path));
        return true;
    }
    bool set_surface_viewport(std::string_view app_id, double width, double height) override
    {
        // Sizes are cut to whole numbers, so 320.9 by 480 is written as "320 480".
        calls.push_back(fmt("viewport", app_id, std::to_string(int(width)), std::to_string(int(height))));
        return true;
    }
    std::string page_background_color(bool) override { return ""; }
    std::string refresh_indicator_color(bool dark) override { return dark ? refresh_colors.second : refresh_colors.first; }
    PageBinding browser_tab_binding(std::string_view tab_id) override
    {
        calls.push_back(fmt("tab-binding", tab_id));
        auto it = browser_tabs.find(std::string(tab_id));
        return it == browser_tabs.end() ? PageBinding {} : it->second;
    }
    std::string builtin_browser_app_id() override { return "app.velmora.browser"; }
    // Lands in callbacks, not in calls. The text is copied because a string view may not outlive
    // the call.
    void on_callback(std::uint64_t id, bool ok, std::string_view text) override { callbacks.emplace_back(id, ok, std::string(text)); }
    void on_host_appearance_changed() override { calls.push_back("appearance-changed"); }
    void on_host_locale_changed(std::string_view locale) override { calls.push_back(fmt("locale", locale)); }
    void forward_host_log(std::int32_t level, std::string_view tag, std::string_view message) override
    {
        logs.emplace_back(level, std::string(tag) + ": " + std::string(message));
    }

    // The calls whose first word is `kind`.
    std::vector<std::string> calls_of(std::string_view kind) const
    {
        std::vector<std::string> found;
        // The space after the kind keeps longer words apart: asking for "refresh" does not find
        // "refresh-enabled /p".
        for (auto const& call : calls)
            if (call.starts_with(std::string(kind) + " ") || call == kind)
                found.push_back(call);
        return found;
    }

private:
    bool record(std::string_view what, std::string_view id)
    {
        calls.push_back(fmt(what, id));
        return true;
    }
    // Parts must be texts, so callers pass numbers through std::to_string first. An empty part
    // still adds its space: a binding asked without a page is written "binding app 3 " with a
    // blank at the end, and blanks inside a part are kept too.
    template <typename... Parts>
    static std::string fmt(std::string_view first, Parts const&... parts)
    {
        std::string text(first);
        ((text += " ", text += std::string_view(parts)), ...);
        return text;
    }
};

}
