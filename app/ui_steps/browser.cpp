#include "handlers.h"

#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/host/observe.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/ui/gtk/app/browser_window.h>
#include <velmora/webview/gtk_backend.h>

#include <webkit2/webkit2.h>

#include <algorithm>

namespace brevon::ui_steps::browser {

namespace {

// The members a "tab" step can check of the browser's current tab.
nlohmann::json current_tab_seen(std::string const& id, velmora::browser::BrowserTabInfo const& info)
{
    nlohmann::json seen = { { "title", info.title.value_or("") }, { "url", info.current_url.value_or("") },
        { "canGoBack", info.can_go_back }, { "canGoForward", info.can_go_forward },
        { "count", velmora::bridge::browser_tab_ids().size() } };
    // The URL asked for and not shown yet (a page that did not load).
    auto held = velmora::browser::lock_state();
    auto const& tabs = velmora::browser::browser_state(held).tabs;
    auto found = tabs.find(id);
    seen["pending"] = found != tabs.end() && found->second.pending_url ? *found->second.pending_url : "";
    seen["id"] = id;
    return seen;
}

// The web view of the browser's current tab; none noted as the step's last sight.
std::shared_ptr<velmora::webview::WebView> current_tab_view(Run& run)
{
    auto id = velmora::bridge::browser_current_tab_id();
    auto info = id.empty() ? std::nullopt : velmora::browser::browser_tab_info(id);
    using FoundView = std::expected<std::shared_ptr<velmora::webview::WebView>, velmora::browser::BrowserError>;
    auto view = info ? velmora::browser::browser_find_webview(info->path, info->session_id) : FoundView(nullptr);
    if (!view || !*view) {
        run.last = "no tab web view";
        return nullptr;
    }
    return *view;
}

}

bool discard(Run& run, nlohmann::json const& step)
{
    // The shell's browser as a memory-pressure event finds it: idle tabs lose their pages.
    auto discarded = velmora::ui::gtk::discard_idle_browser_tabs(step.at("browserDiscard").get<double>());
    run.last = discarded ? std::to_string(*discarded) : "no shell browser";
    return discarded && *discarded == step.value("expect", std::size_t { 1 });
}

bool discarded(Run& run, nlohmann::json const& step)
{
    auto count = velmora::ui::gtk::discarded_browser_tab_count();
    run.last = count ? std::to_string(*count) : "no shell browser";
    return count && *count == step.at("browserDiscarded").get<std::size_t>();
}

bool tab_open(Run& run, nlohmann::json const& step)
{
    // The user interface opens a browser tab for the current mini-app, as its tab strip would;
    // "unowned" opens one for nobody (the browser's own pages).
    if (!first_attempt(run))
        return false;
    auto url = text(step, "tab open");
    auto current = velmora::bridge::get_current_nyapp();
    auto id = step.value("unowned", false) ? velmora::bridge::open_unowned_browser_tab(url)
                                           : velmora::bridge::open_browser_tab(current.appid, current.session_id, url);
    run.last = id.value_or("no tab");
    return id && (!step.value("present", true) || velmora::ui::gtk::present_browser_tab(*id));
}

bool tab_present(Run& run, nlohmann::json const& step)
{
    // Shows the tab so titled, as the person's choice of it would.
    if (!first_attempt(run))
        return false;
    auto const wanted = text(step, "tab present");
    for (auto const& id : velmora::bridge::browser_tab_ids()) {
        auto info = velmora::browser::browser_tab_info(id);
        if (info && info->title.value_or("") == wanted)
            return velmora::ui::gtk::present_browser_tab(id);
    }
    run.last = "no tab so titled";
    return false;
}

bool tab(Run& run, nlohmann::json const& step)
{
    // The browser's current tab as the core reports it: every given member must match.
    auto id = velmora::bridge::browser_current_tab_id();
    auto info = id.empty() ? std::nullopt : velmora::browser::browser_tab_info(id);
    if (!info) {
        run.last = "no current tab";
        return false;
    }
    auto seen = current_tab_seen(id, *info);
    run.last = seen.dump();
    for (auto const& [key, value] : step.at("tab").items())
        if (seen[key] != value)
            return false;
    return true;
}

bool tab_titled(Run& run, nlohmann::json const& step)
{
    // Some tab, shown or not, has the title.
    auto wanted = text(step, "tab titled");
    run.last.clear();
    for (auto const& id : velmora::bridge::browser_tab_ids()) {
        auto info = velmora::browser::browser_tab_info(id);
        auto title = info ? info->title.value_or("") : "";
        run.last += title + ";";
        if (title == wanted)
            return true;
    }
    return false;
}

bool tab_navigate(Run&, nlohmann::json const& step)
{
    return velmora::bridge::browser_tab_navigate(velmora::bridge::browser_current_tab_id(), text(step, "tab navigate"));
}

bool tab_download(Run&, nlohmann::json const& step)
{
    // The user interface downloads a link of the current tab (its context menu).
    auto id = velmora::bridge::browser_current_tab_id();
    return velmora::bridge::start_browser_tab_download(id, text(step, "tab download"), "", "", "", "");
}

bool tab_back(Run& run, nlohmann::json const&)
{
    auto view = current_tab_view(run);
    return view && view->go_back().has_value();
}

bool tab_eval(Run& run, nlohmann::json const& step)
{
    auto view = current_tab_view(run);
    if (!view)
        return false;
    if (run.pending)
        return pending_answer_is(run, step.at("expect"));
    run.pending = view->eval_js(text(step, "tab eval"));
    return false;
}

bool tab_inspectable(Run& run, nlohmann::json const& step)
{
    // Whether the current tab's page offers the inspector (WebKit's developer extras).
    auto view = current_tab_view(run);
    if (!view)
        return false;
    auto* widget = static_cast<GtkWidget*>(velmora::webview::gtk::native_widget(view->platform()));
    if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) {
        run.last = "no WebKit view";
        return false;
    }
    bool const inspectable = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)));
    run.last = inspectable ? "inspectable" : "not inspectable";
    return inspectable == step.at("tab inspectable").get<bool>();
}

bool window_title(Run& run, nlohmann::json const& step)
{
    auto title = velmora::ui::gtk::browser_window_title();
    run.last = title.value_or("(not shown)");
    return title && *title == text(step, "browser window");
}

bool downloads(Run& run, nlohmann::json const& step)
{
    // The downloads store of the data directory holds a record with every given text.
    auto dir = velmora::app::data_dir();
    std::optional<std::string> listed;
    if (dir)
        if (auto snapshot = velmora::transfer::download::list_downloads(*dir))
            listed = velmora::transfer::download::store::snapshot_to_json(*snapshot);
    run.last = listed.value_or("no downloads store");
    return listed && std::ranges::all_of(step.at("downloads"), [&](nlohmann::json const& wanted) {
        return run.last.find(wanted.get<std::string>()) != std::string::npos;
    });
}

}
