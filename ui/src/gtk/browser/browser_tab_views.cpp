/*
 * Ties the browser's tabs to WebKitGTK and the desktop. A view is looked up by tab id through the
 * core, wrapped for the shared browser code, and given its menu and press handlers at the first
 * lookup. A right click is held back until the page's script has answered what can be downloaded;
 * the press is then replayed and the menu built from that answer. Icons come from the core's cache
 * or from an address the page's policies allow, and memory pressure from GLib's monitor or a poll.
 * The widgets and the icon loader are held weakly across asynchronous steps.
 */
#include "browser_tab_views.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/media/poster_downloads.h"

#include <velmora/base/net/engine_ports.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/browser/content_policy.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/json/lenient.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <utility>

namespace velmora::ui::gtk {

namespace {

constexpr char const* LOG_TAG = "BrowserContextMenu";
// Holds a weak pointer to the wrapper on the widget, so that lookups can share it.
constexpr char const* WRAPPER_KEY = "velmora-browser-tab-view";
// Holds the widget's MenuTarget. Its presence also says that the menu and press handlers are
// already connected.
constexpr char const* MENU_KEY = "velmora-browser-context-menu";

// A signal handler on an object that may go before its subscription does.
nyapp::Subscription connect_watched(gpointer object, char const* signal, GCallback callback, std::function<void()>* handler)
{
    // The closure owns the handler: GLib runs this deleter on a disconnect as well as when the
    // object goes, so the caller must not delete it.
    gulong id = g_signal_connect_data(object, signal, callback, handler,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    auto watched = std::make_shared<GObjectWeak<GObject>>(G_OBJECT(object));
    // Disconnects only while the object still lives. Once it has gone its handlers went with it,
    // and the id names nothing.
    return nyapp::Subscription([watched, id] {
        if (auto alive = watched->lock())
            g_signal_handler_disconnect(alive.get(), id);
    });
}

void run_handler(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// One tab's view as the shared browser code sees it. Holding this wrapper does not keep the widget
// alive: the methods lock it for one call and, once it is gone, answer with nothing or false, or
// do nothing.
class GtkTabWebView final : public shell::BrowserTabWebView {
public:
    GtkTabWebView(WebKitWebView* view, std::string tab_id)
        : m_view(view)
        , m_tab_id(std::move(tab_id))
    {
    }

    // A strong reference for the length of one call, on the toolkit's thread; null once the
    // widget is gone.
    GObjectPtr<WebKitWebView> held() const
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        return m_view.lock();
    }

    // An empty address counts as none, so a view that has loaded nothing and one that is gone both
    // give nullopt.
    std::optional<std::string> url() const override
    {
        auto view = held();
        auto uri = view.get() ? webview::gtk::view_address(view.get()) : std::nullopt;
        return uri && !uri->empty() ? std::optional<std::string>(std::move(*uri).kept()) : std::nullopt;
    }
    // True when what url() returns is not the whole address. A view that is gone counts as not
    // cut.
    bool url_cut() const override
    {
        auto view = held();
        auto uri = view.get() ? webview::gtk::view_address(view.get()) : std::nullopt;
        return uri && uri->cut();
    }
    // The page's own title wins whenever it is not empty. If the core has none either, an empty
    // page title comes back as an empty text, and nullopt is left for a view that gave no title at
    // all.
    std::optional<std::string> title() const override
    {
        auto view = held();
        auto title = view.get() ? webview::gtk::view_title(view.get()) : std::nullopt;
        // The document shown for a page that failed has no title of its own: it goes by the
        // title the core gave the tab for that very address, which names the failure, where
        // the title of the page shown before would stay.
        if (view.get() && (!title || title->empty()))
            if (auto shown = url())
                if (auto named = core_title_for(*shown))
                    return named;
        return title ? std::optional<std::string>(std::move(*title).kept()) : std::nullopt;
    }
    bool can_go_back() const override
    {
        auto view = held();
        return view.get() && webkit_web_view_can_go_back(view.get());
    }
    bool can_go_forward() const override
    {
        auto view = held();
        return view.get() && webkit_web_view_can_go_forward(view.get());
    }
    // Counts the entries behind the current one: 0 on the first page, 2 after following two links
    // from it. Nullopt means that there is no current entry, which is not the same as 0.
    std::optional<std::size_t> history_position() const override
    {
        auto view = held();
        auto* list = view.get() ? webkit_web_view_get_back_forward_list(view.get()) : nullptr;
        if (!list || !webkit_back_forward_list_get_current_item(list))
            return std::nullopt;
        // The list is made for this call but its items stay WebKit's, so only the list's own cells
        // are freed.
        GList* behind = webkit_back_forward_list_get_back_list(list);
        auto const count = static_cast<std::size_t>(g_list_length(behind));
        g_list_free(behind);
        return count;
    }
    // Read from the history and not from the view, so it need not equal url() at every moment, for
    // one while a load is under way.
    std::optional<std::string> history_entry_url() const override
    {
        auto view = held();
        auto* list = view.get() ? webkit_web_view_get_back_forward_list(view.get()) : nullptr;
        auto* current = list ? webkit_back_forward_list_get_current_item(list) : nullptr;
        auto uri = current ? webview::gtk::history_item_address(current) : std::nullopt;
        return uri ? std::optional<std::string>(std::move(*uri).kept()) : std::nullopt;
    }
    bool is_loading() const override
    {
        auto view = held();
        return view.get() && webkit_web_view_is_loading(view.get());
    }
    void go_back() override
    {
        if (auto view = held())
            webkit_web_view_go_back(view.get());
    }
    void go_forward() override
    {
        if (auto view = held())
            webkit_web_view_go_forward(view.get());
    }
    // Loads the current entry again as a step through the history, which adds no entry. With an
    // empty history nothing happens.
    void go_to_current_entry() override
    {
        auto view = held();
        auto* list = view.get() ? webkit_web_view_get_back_forward_list(view.get()) : nullptr;
        if (auto* current = list ? webkit_back_forward_list_get_current_item(list) : nullptr)
            webkit_web_view_go_to_back_forward_list_item(view.get(), current);
    }
    void reload() override
    {
        if (auto view = held())
            webkit_web_view_reload(view.get());
    }
    void load_file(std::string const& url) override
    {
        if (auto view = held())
            webkit_web_view_load_uri(view.get(), url.c_str());
    }
    void load_request(std::string const& url) override
    {
        if (auto view = held())
            webkit_web_view_load_uri(view.get(), url.c_str());
    }
    std::vector<std::string> content_policies() const override
    {
        auto view = held();
        auto* resource = view.get() ? webkit_web_view_get_main_resource(view.get()) : nullptr;
        auto* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        // The headers of one name come joined by commas, as the policies of one header are.
        auto policy = webview::gtk::response_content_policy(response);
        // An empty list says that no policy came by header, which is not a policy that forbids.
        // Policies written in the page's markup are not looked for here; the icon loader adds
        // those itself.
        if (!policy)
            return {};
        // A policy longer than is kept may forbid in what was cut: it lets no picture in.
        if (policy->cut())
            return { "default-src 'none'" };
        return { std::move(*policy).kept() };
    }
    // When the widget is gone, `done` runs inside this call; otherwise it runs later, with the
    // value as JSON, or nullopt if the script failed. A caller must be ready for both orders.
    void evaluate(std::string const& script, std::function<void(std::optional<std::string>)> done) override
    {
        auto view = held();
        if (!view.get()) {
            done(std::nullopt);
            return;
        }
        // A C callback carries only a pointer, so the function moves to the heap. The callback's
        // unique_ptr takes it back and frees it whichever way the callback returns.
        auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
        webkit_web_view_evaluate_javascript(view.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(std::optional<std::string>)>> answer(
                    static_cast<std::function<void(std::optional<std::string>)>*>(data));
                GError* error = nullptr;
                auto const value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
                if (!value) {
                    g_clear_error(&error);
                    (*answer)(std::nullopt);
                    return;
                }
                (*answer)(webview::gtk::script_json(value.get()));
            },
            pending);
    }
    // Turns four signal connections into one subscription. The handler is shared among them, while
    // each connection has its own small heap function that its closure frees. A view already gone
    // gives an empty subscription and no changes.
    nyapp::Subscription observe(std::function<void(Change)> handler) override
    {
        auto view = held();
        if (!view.get())
            return {};
        auto shared = std::make_shared<std::function<void(Change)>>(std::move(handler));
        auto on = [&](gpointer object, char const* signal, Change change) {
            auto* call = new std::function<void()>([shared, change] { (*shared)(change); });
            return connect_watched(object, signal, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { run_handler(data); }), call);
        };
        auto title = on(view.get(), "notify::title", Change::Title);
        auto uri = on(view.get(), "notify::uri", Change::Url);
        // The signal does not say which direction became possible or impossible, so both are told
        // at every change of the history.
        auto* history = new std::function<void()>([shared] {
            (*shared)(Change::CanGoBack);
            (*shared)(Change::CanGoForward);
        });
        // Two handlers listen to this one signal, and GLib runs them in the order they were
        // connected: a new entry tells CanGoBack, CanGoForward and then EntryAdded, while a step
        // back tells only the first two.
        auto list = connect_watched(webkit_web_view_get_back_forward_list(view.get()), "changed",
            G_CALLBACK(+[](WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) { run_handler(data); }), history);
        // Told apart from a step through the history, which only moves the current entry.
        auto* added = new std::function<void()>([shared] { (*shared)(Change::EntryAdded); });
        auto entry = connect_watched(webkit_web_view_get_back_forward_list(view.get()), "changed",
            G_CALLBACK(+[](WebKitBackForwardList*, WebKitBackForwardListItem* item_added, gpointer, gpointer data) {
                // Null when the current entry merely moved or entries were only removed.
                if (item_added)
                    run_handler(data);
            }),
            added);
        // The four live and end together with the subscription returned; dropping one of them
        // early would silence its kind of change.
        auto held = std::make_shared<std::array<nyapp::Subscription, 4>>();
        (*held)[0] = std::move(title);
        (*held)[1] = std::move(uri);
        (*held)[2] = std::move(list);
        (*held)[3] = std::move(entry);
        return nyapp::Subscription([held] {
            for (auto& one : *held)
                one.reset();
        });
    }

    // The pointer is borrowed: the strong reference taken here is gone on return, so it is good
    // only while something else keeps the widget.
    WebKitWebView* widget() const
    {
        auto view = held();
        return view.get();
    }

private:
    // The title the core holds for the tab when it was given for this address.
    std::optional<std::string> core_title_for(std::string const& address) const
    {
        // Held until the title has been copied into the result, since `tabs` refers to the state
        // this lock guards.
        auto held = browser::lock_state();
        auto const& tabs = browser::browser_state(held).tabs;
        auto found = tabs.find(m_tab_id);
        // The document that says why a page was not opened or stopped stands for the address
        // the tab keeps, under which the core named it.
        if (found == tabs.end() || (found->second.title_url != address && !browser::is_error_document_url(address)))
            return std::nullopt;
        return found->second.title;
    }

    GObjectWeak<WebKitWebView> m_view;
    std::string m_tab_id;
    base::ThreadChecker m_thread;
};

// What a context menu item acts on: its tab, and the address under the pointer.
struct MenuTarget {
    std::string tab_id;
    // Empty in the target kept on the widget. Each menu item works on a copy that has its own
    // address filled in.
    std::string url;
    std::function<bool(std::string const&)> open_in_new_tab;
    TellTab tell;
    // The name the page's script gave the download; none when the hit test found it.
    std::optional<std::string> suggested_filename;
};

// What the page's script answered for the latest right click, kept on the web view for the
// menu that press opens.
struct DownloadCandidate {
    std::string url;
    std::optional<std::string> suggested_filename;
    std::string menu_title;
};
// Tells two cases apart that one optional could not: no PageAnswer on the view means that the page
// was not asked, and one without a candidate that it was asked and named nothing.
struct PageAnswer {
    std::optional<DownloadCandidate> candidate;
};
constexpr char const* ANSWER_KEY = "velmora-browser-download-candidate";
// The press handed back to the web view once the page answered.
constexpr char const* REPLAY_KEY = "velmora-browser-replayed-press";

// The caller gets a reference to the action and must release it; a menu item made from the action
// keeps its own. The action carries a copy of the target, so the caller's may go at once.
GSimpleAction* menu_action(char const* name, MenuTarget target, void (*activate)(MenuTarget const&, WebKitWebView*), WebKitWebView* view)
{
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    struct Bound {
        MenuTarget target;
        void (*activate)(MenuTarget const&, WebKitWebView*);
        GObjectWeak<WebKitWebView> view;
    };
    auto* bound = new Bound { std::move(target), activate, GObjectWeak<WebKitWebView>(view) };
    // Kept on the action so that both end together. The handler reads it back from the action it
    // is called with.
    g_object_set_data_full(G_OBJECT(action), "velmora-target", bound, [](gpointer data) { delete static_cast<Bound*>(data); });
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer) {
        auto* bound = static_cast<Bound*>(g_object_get_data(G_OBJECT(self), "velmora-target"));
        // An item chosen after the view has gone does nothing. The lock also keeps the view alive
        // for the length of the call.
        if (auto alive = bound->view.lock())
            bound->activate(bound->target, alive.get());
    }), nullptr);
    return action;
}

bool is_http(std::string const& url)
{
    auto lower = base::to_ascii_lower(url);
    return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string download_title(std::string const& url, char const* kind)
{
    auto lower = base::to_ascii_lower(url);
    // The query and fragment are cut off before the ending is looked at: "/Report.PDF?page=2"
    // becomes "/report.pdf" and is titled as a PDF. With neither mark, find_first_of gives npos
    // and the whole address is kept.
    auto cut = lower.find_first_of("?#");
    auto path = lower.substr(0, cut);
    if (path.ends_with(".pdf"))
        return "Download PDF";
    return kind;
}

// Hands the download to the core: the page's own answer of what the right click can download
// (its file name), else the address the hit test found.
void start_download(MenuTarget const& target, WebKitWebView* view)
{
    // A name that is set, even to an empty text, shows that the target came from the page's
    // answer, so there is nothing more to ask. The script is then a plain null, and both cases
    // take the same path below.
    std::string const script = target.suggested_filename
        ? std::string("null")
        : std::string("window.__velmoraBrowserContextMenu ? window.__velmoraBrowserContextMenu.lastCandidate() : null");
    auto* settings = webkit_web_view_get_settings(view);
    // The user agent and the page's address are read now: by the time the script answers, the view
    // may show another page or be gone.
    std::string agent = settings && webkit_settings_get_user_agent(settings) ? webkit_settings_get_user_agent(settings) : "";
    auto page = webview::gtk::view_address(view);
    std::string source = page ? std::move(*page).kept() : "";
    GtkTabWebView wrapper(view, target.tab_id);
    // The callback holds copies and nothing of `wrapper`, which ends with this function while the
    // answer may still be out. The download is asked for even without an answer; only the name
    // then stays as it was.
    wrapper.evaluate(script, [target, agent, source](std::optional<std::string> answer) {
        std::string url = target.url, name = target.suggested_filename.value_or("");
        if (answer && !target.suggested_filename) {
            auto text = velmora::json::parse_lenient<nlohmann::json>(*answer);
            // The script returns a JSON text, which evaluate wraps once more as the JSON of a
            // string: the first parse gives the text, the second the object in it. The answer null
            // is no string and leaves the name empty.
            auto candidate = text.is_string() ? velmora::json::parse_lenient<nlohmann::json>(text.get<std::string>()) : nlohmann::json();
            // The script's last candidate may belong to another click, so its name is used only
            // when its address is the one being downloaded.
            if (candidate.is_object() && candidate.value("url", "") == target.url && candidate["suggestedFilename"].is_string())
                name = candidate["suggestedFilename"].get<std::string>();
        }
        // A download that never comes about says why where it was asked for: the core's refusal,
        // or the transfer's failure when it gives up later.
        auto say = [tab_id = target.tab_id, tell = target.tell](std::string const& reason) {
            if (tell)
                tell(tab_id, l10n::format(l10n::text("ny_browser_download_failed"), reason));
        };
        auto accepted = bridge::start_browser_tab_download_reporting(target.tab_id, url, agent, name, source, "", say);
        if (accepted) {
            VELMORA_LOG_INFO(LOG_TAG, "Browser download bridge accepted tab={} url={}", target.tab_id, url);
        } else {
            VELMORA_LOG_ERROR(LOG_TAG, "Browser download bridge rejected tab={} url={}", target.tab_id, url);
            say(accepted.error());
        }
    });
}

// The tab's page path for the log, "-" when the tab is gone.
std::string page_path(std::string const& tab_id)
{
    auto info = browser::browser_tab_info(tab_id);
    return info && !info->path.empty() ? info->path : std::string("-");
}

// The candidate of the script's answer (the JSON of its value): a JSON text with "url" (an
// http or https address) and "menuTitle", and "suggestedFilename" when it has one.
// What the page answered is the page's to write (a page may define the function it calls):
// it is read only within a size and a depth.
constexpr std::size_t MAX_CANDIDATE_ANSWER = 16 * 1024;

// Decodes in two layers, as the answer is a JSON string that itself holds JSON. An answer that
// breaks a rule gives nullopt as a whole, without a partial candidate.
std::optional<DownloadCandidate> decode_candidate(std::string const& answer)
{
    // Checked before parsing: 16 * 1024 is 16384 bytes, so an answer of 16385 is dropped unread.
    // The outer text is what counts, with its quotes and escapes.
    if (answer.size() > MAX_CANDIDATE_ANSWER)
        return std::nullopt;
    // Used for both parses. The object expected is flat, so eight levels are ample, and deeper
    // nesting fails the parse. Of a key written twice the last value counts.
    json::ParseOptions const bounded { .recursion_limit = 8, .duplicate_keys = json::DuplicateKeys::KeepLast };
    auto value = json::parse(answer, bounded);
    if (!value || !value->is_string())
        return std::nullopt;
    auto parsed = json::parse(value->get<std::string>(), bounded);
    if (!parsed)
        return std::nullopt;
    auto const& text = *parsed;
    if (!text.is_object() || !text.contains("url") || !text["url"].is_string() || !text.contains("menuTitle")
        || !text["menuTitle"].is_string())
        return std::nullopt;
    DownloadCandidate candidate { text["url"].get<std::string>(), std::nullopt, text["menuTitle"].get<std::string>() };
    if (!candidate.url.starts_with("http://") && !candidate.url.starts_with("https://"))
        return std::nullopt;
    // A missing name and a null one both mean no name. A name of another type, such as a number,
    // rejects the whole candidate and not just the name.
    if (auto name = text.find("suggestedFilename"); name != text.end()) {
        if (name->is_string())
            candidate.suggested_filename = name->get<std::string>();
        else if (!name->is_null())
            return std::nullopt;
    }
    return candidate;
}

// A right click's press while the page answers: the release that came meanwhile is held, and
// both are handed to the web view, in their order, once the page has answered.
struct PressState {
    // True from the moment a press is held back until the page's answer arrives. Further right
    // presses in that time are swallowed and ask nothing.
    bool waiting = false;
    // An owned copy. The destructor frees it when the widget goes before the answer has come.
    GdkEvent* held_release = nullptr;
    // Borrowed, and set only while replay() runs.
    GdkEvent* replaying = nullptr;
    ~PressState()
    {
        if (held_release)
            gdk_event_free(held_release);
    }
};
constexpr char const* PRESS_KEY = "velmora-browser-right-press";

// Made at first use and kept on the widget, so that the press handler, the release handler and the
// script's callback share one state, which is freed with the widget.
PressState& press_state(GtkWidget* widget)
{
    auto* state = static_cast<PressState*>(g_object_get_data(G_OBJECT(widget), PRESS_KEY));
    if (!state) {
        state = new PressState();
        g_object_set_data_full(G_OBJECT(widget), PRESS_KEY, state, [](gpointer data) { delete static_cast<PressState*>(data); });
    }
    return *state;
}

// Hands an event to the web view as if it came now, past the handlers below.
void replay(GtkWidget* widget, PressState& state, GdkEvent* event)
{
    // The handlers know a replayed event by its address: gtk_widget_event hands them this very
    // pointer and returns after they have run. Without the mark a replayed press would be held
    // back and asked about again, without end.
    state.replaying = event;
    gtk_widget_event(widget, event);
    state.replaying = nullptr;
}

// A right click on a web page first asks the page what lies under the pointer that can be
// downloaded (a background picture, a data attribute's address, a picture under an overlay:
// what the hit test does not see); the web view gets the press, and opens its menu, once the
// page has answered.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto& state = press_state(widget);
    // A replayed press goes on to WebKit, as do the presses of other buttons, which are not held
    // even while an answer is awaited.
    if (state.replaying == reinterpret_cast<GdkEvent*>(event) || event->button != GDK_BUTTON_SECONDARY)
        return FALSE;
    // A fast second click also arrives as GDK_2BUTTON_PRESS, which is not asked about. While the
    // first press waits it is swallowed, as it would otherwise reach the web view ahead of it;
    // else it passes.
    if (event->type != GDK_BUTTON_PRESS || state.waiting)
        return state.waiting;
    auto* view = WEBKIT_WEB_VIEW(widget);
    // An earlier press may have left an answer that no menu took. It is dropped before the return
    // for the browser's own pages below, so that it cannot show up in this press's menu.
    g_object_set_data(G_OBJECT(widget), ANSWER_KEY, nullptr);
    auto uri = webview::gtk::view_address(view);
    if (uri && base::to_ascii_lower(uri->kept()).starts_with("velmora:"))
        return FALSE;
    auto const& target = *static_cast<MenuTarget*>(data);
    double zoom = webkit_web_view_get_zoom_level(view);
    // Written as a negation so that a NaN is caught as well; the divisions below need a zoom above
    // zero.
    if (!(zoom > 0))
        zoom = 1;
    double const width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    // Widget coordinates become the page's: at zoom 1.5 a click at x 300 asks about 200. They are
    // first held within the widget, so that at a width of 800 an x of 805 counts as 800.
    double const x = std::clamp(event->x, 0.0, width) / zoom, y = std::clamp(event->y, 0.0, height) / zoom;
    // fmt writes the numbers with a point whatever the locale; decimal commas would turn the two
    // arguments into four.
    auto const script = fmt::format(
        "window.__velmoraBrowserContextMenu ? window.__velmoraBrowserContextMenu.downloadCandidate({}, {}) : null", x, y);
    // What the answer will need. The press is a copy because GTK's own event is not kept past the
    // handler, and the path is taken now because the tab may be gone when the log line is written.
    struct Pending {
        GObjectWeak<WebKitWebView> view;
        GdkEvent* press;
        std::string path;
    };
    auto* pending = new Pending { GObjectWeak<WebKitWebView>(view), gdk_event_copy(reinterpret_cast<GdkEvent*>(event)),
        page_path(target.tab_id) };
    // Set before control returns to the main loop, so that the release of this very click is
    // already held.
    state.waiting = true;
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> held(static_cast<Pending*>(data));
            GError* error = nullptr;
            auto const value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
            // Made even when the script fails: an answer without a candidate still tells the menu
            // that the page was asked, and the menu then adds no download item.
            auto answer = std::make_unique<PageAnswer>();
            if (!value) {
                VELMORA_LOG_ERROR(LOG_TAG, "Resolve download candidate JS failed path={} error={}", held->path,
                    error ? error->message : "no result");
                g_clear_error(&error);
            } else {
                auto const json = webview::gtk::script_json(value.get());
                answer->candidate = json ? decode_candidate(*json) : std::nullopt;
                if (answer->candidate)
                    VELMORA_LOG_INFO(LOG_TAG, "Resolved download candidate path={} title={} url={}", held->path,
                        answer->candidate->menu_title, answer->candidate->url);
                else
                    VELMORA_LOG_DEBUG(LOG_TAG, "No custom download candidate for path={}", held->path);
            }
            if (auto alive = held->view.lock(); alive.get()) {
                auto* widget = GTK_WIDGET(alive.get());
                auto& state = press_state(widget);
                state.waiting = false;
                // The answer must be on the view before the press is replayed, since that press
                // brings up the menu that takes it.
                g_object_set_data_full(G_OBJECT(widget), ANSWER_KEY, answer.release(),
                    [](gpointer data) { delete static_cast<PageAnswer*>(data); });
                replay(widget, state, held->press);
                // Taken out of the state before it is replayed: a right click that starts
                // meanwhile finds the place empty, and the state's destructor cannot free this
                // event a second time.
                if (auto* release = std::exchange(state.held_release, nullptr)) {
                    replay(widget, state, release);
                    gdk_event_free(release);
                }
            }
            // The copy is freed here whether or not the view was still there to get it.
            gdk_event_free(held->press);
        },
        pending);
    return TRUE;
}

// A release must not reach the web view before the press it belongs to. While that press waits,
// the first release is kept for the replay and later ones are swallowed.
gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    auto& state = press_state(widget);
    if (!state.waiting || event->button != GDK_BUTTON_SECONDARY || state.replaying == reinterpret_cast<GdkEvent*>(event))
        return FALSE;
    if (!state.held_release)
        state.held_release = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
}

// Edits WebKit's own menu in place: unwanted stock items go, a reload is ensured, then the link
// and download items are put in. The order matters, as the link item's position is worked out
// along the way and a download item shifts what is below it.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data)
{
    auto const& base_target = *static_cast<MenuTarget*>(data);
    // The page's answer for the press that opened this menu, taken once.
    std::unique_ptr<PageAnswer> answer(static_cast<PageAnswer*>(g_object_steal_data(G_OBJECT(view), ANSWER_KEY)));
    auto page = webview::gtk::view_address(view);
    bool const internal = page && base::to_ascii_lower(page->kept()).starts_with("velmora:");
    // The tab's own windows are tabs: links open in a tab of the window, and downloads go to
    // the core's downloads rather than WebKit's.
    int link_position = -1;
    bool has_reload = false;
    // Removed only after the loop, since a removal would change the list being walked.
    std::vector<WebKitContextMenuItem*> dropped;
    int kept = 0;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            // The place among the items that stay: dropped items leave the loop by `continue` and
            // are not counted. In a menu of "Open Link", this item and "Copy Link" the place is 1,
            // which still holds after the removal.
            link_position = kept;
            dropped.push_back(item);
            continue;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            dropped.push_back(item);
            continue;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            has_reload = true;
            break;
        default:
            break;
        }
        ++kept;
    }
    for (auto* item : dropped)
        webkit_context_menu_remove(menu, item);
    // Every tab's menu can reload the page.
    if (!has_reload) {
        // Each insertion at the top moves the link's place down: 1 becomes 2 under Reload, and 3
        // with the separator between them. A place of -1 means that there was no such item and is
        // left alone.
        webkit_context_menu_prepend(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
        if (link_position >= 0)
            ++link_position;
        // A separator is added only when something stands below Reload.
        if (webkit_context_menu_get_n_items(menu) > 1) {
            webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
            if (link_position >= 1)
                ++link_position;
        }
    }
    auto const link_value = webkit_hit_test_result_context_is_link(hit) ? webview::gtk::link_address(hit) : std::nullopt;
    // Points into link_value, which has to stay alive and unchanged for as long as `link` is used
    // below.
    char const* link = link_value ? link_value->kept().c_str() : nullptr;
    if (link && is_http(link) && base_target.open_in_new_tab) {
        MenuTarget target = base_target;
        target.url = link;
        auto const action = GObjectPtr<GSimpleAction>::adopt(menu_action("open-link-in-new-tab", target,
            [](MenuTarget const& t, WebKitWebView*) { (void)t.open_in_new_tab(t.url); }, view));
        auto* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), l10n::text("ny_browser_open_link_in_new_tab").c_str(), nullptr);
        // With no stock item to stand in for, the new one goes to the top.
        webkit_context_menu_insert(menu, item, link_position < 0 ? 0 : link_position);
    }
    // A download of what lies under the pointer heads the menu: what the page answered, else
    // (a menu not opened by the pointer) what the hit test found.
    std::optional<std::pair<std::string, std::string>> download;
    // The page's answer wins over the hit test, which is not looked at in this case.
    if (answer && answer->candidate && !internal) {
        auto const& candidate = *answer->candidate;
        VELMORA_LOG_INFO(LOG_TAG, "Presenting custom browser download menu path={} title={} url={}", page_path(base_target.tab_id),
            webview::WebValue::logged(candidate.menu_title), webview::WebValue::logged(candidate.url));
        MenuTarget target = base_target;
        target.url = candidate.url;
        // Set even when the page gave no name: start_download takes an empty text as a sign that
        // the page has answered, and does not ask again.
        target.suggested_filename = candidate.suggested_filename.value_or("");
        auto const action = GObjectPtr<GSimpleAction>::adopt(menu_action("download-resource", target, start_download, view));
        auto* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), candidate.menu_title.c_str(), nullptr);
        bool const others = webkit_context_menu_get_n_items(menu) > 0;
        webkit_context_menu_prepend(menu, item);
        if (others)
            webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
        // FALSE has WebKit show the menu as it was edited here; TRUE would suppress it.
        return FALSE;
    }
    // A page that was asked and named nothing gets no download item, whatever the hit test says.
    if (!answer && !internal) {
        // The first with an http or https address wins, in the order image, media, link. A picture
        // inside a link is therefore offered as the picture, and the link only when the picture's
        // address is of another kind, such as data:.
        auto const image = webkit_hit_test_result_context_is_image(hit) ? webview::gtk::image_address(hit) : std::nullopt;
        auto const media = webkit_hit_test_result_context_is_media(hit) ? webview::gtk::media_address(hit) : std::nullopt;
        if (image && is_http(image->kept().c_str()))
            download = std::pair { image->kept(), std::string("Download Image") };
        else if (media && is_http(media->kept().c_str()))
            download = std::pair { media->kept(), std::string("Download Media") };
        else if (link && is_http(link))
            download = std::pair { std::string(link), std::string("Download Linked File") };
    }
    if (download) {
        MenuTarget target = base_target;
        // suggested_filename stays unset here, so start_download asks the page for a name once the
        // item is chosen.
        target.url = download->first;
        auto const action = GObjectPtr<GSimpleAction>::adopt(menu_action("download-resource", target, start_download, view));
        auto* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()),
            download_title(download->first, download->second.c_str()).c_str(), nullptr);
        bool const others = webkit_context_menu_get_n_items(menu) > 0;
        webkit_context_menu_prepend(menu, item);
        if (others)
            webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
    }
    return FALSE;
}

class GtkTabWebViews final : public shell::BrowserTabWebViews {
public:
    GtkTabWebViews(std::function<bool(std::string const&)> open_in_new_tab, TellTab tell)
        : m_open_in_new_tab(std::move(open_in_new_tab))
        , m_tell(std::move(tell))
    {
    }

    // Goes from the tab's id to the core's record of it, from that record's path and session to
    // the webview, and from there to the GTK widget. A step that finds nothing gives null, so a
    // tab can exist and still have no view here.
    std::shared_ptr<shell::BrowserTabWebView> find(std::string const& tab_id) override
    {
        auto info = browser::browser_tab_info(tab_id);
        if (!info)
            return nullptr;
        auto view = browser::browser_find_webview(info->path, info->session_id);
        if (!view || !*view)
            return nullptr;
        auto* widget = static_cast<GtkWidget*>(webview::gtk::native_widget((*view)->platform()));
        if (!widget || !WEBKIT_IS_WEB_VIEW(widget))
            return nullptr;
        // One wrapper per widget while someone holds it.
        auto* slot = static_cast<std::weak_ptr<GtkTabWebView>*>(g_object_get_data(G_OBJECT(widget), WRAPPER_KEY));
        // The widget holds the wrapper weakly, so a wrapper ends with its last holder and a later
        // lookup makes a new one.
        if (slot)
            if (auto held = slot->lock())
                return held;
        auto wrapper = std::make_shared<GtkTabWebView>(WEBKIT_WEB_VIEW(widget), tab_id);
        // Setting the key again also frees the expired weak pointer that an earlier wrapper left.
        g_object_set_data_full(G_OBJECT(widget), WRAPPER_KEY, new std::weak_ptr<GtkTabWebView>(wrapper),
            [](gpointer data) { delete static_cast<std::weak_ptr<GtkTabWebView>*>(data); });
        // The target outlives the wrappers: it is made once for the widget, with the handlers.
        // Connecting them again for each new wrapper would handle one right click several times.
        if (auto* target = static_cast<MenuTarget*>(g_object_get_data(G_OBJECT(widget), MENU_KEY))) {
            // A tab that moved (into a docked aside or back) tells the person where it is now
            // shown: whoever looked it up last shows it.
            target->tell = m_tell;
        } else {
            // Its context menu offers the inspector only in a run that debugs its pages.
            webkit_settings_set_enable_developer_extras(
                webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), nyapp::web_view_debugging_enabled());
            target = new MenuTarget { tab_id, {}, m_open_in_new_tab, m_tell };
            g_object_set_data_full(G_OBJECT(widget), MENU_KEY, target, [](gpointer data) { delete static_cast<MenuTarget*>(data); });
            // The handlers share the bare pointer to the target, which the widget owns. The target
            // may be changed in place, as above, but not replaced under the same key while they
            // are connected.
            g_signal_connect(widget, "context-menu", G_CALLBACK(on_context_menu), target);
            g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button_press), target);
            g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button_release), target);
        }
        return wrapper;
    }

private:
    std::function<bool(std::string const&)> m_open_in_new_tab;
    TellTab m_tell;
};

// The side a tab's icon is shown at in its sidebar row.
constexpr int ROW_ICON_SIDE = 16;

// A tab's icon is vetted off the main thread at the side the sidebar's row shows it, which then
// finds it decoded: a site's vector icon may draw for seconds.
constexpr PictureFit ROW_ICON_FIT { ROW_ICON_SIDE, ROW_ICON_SIDE };

// Looks for an icon in steps that answer later: the cache, the page's load, its script, then one
// or two fetches. `done` gets the picture's bytes, or null when there is none. A step that needs
// the loader after it has gone ends without calling `done`.
class GtkFaviconLoader final : public shell::BrowserFaviconLoader, public std::enable_shared_from_this<GtkFaviconLoader> {
public:
    explicit GtkFaviconLoader(std::shared_ptr<nyapp::Scheduler> scheduler)
        : m_scheduler(std::move(scheduler))
    {
    }

    void resolve(std::shared_ptr<shell::BrowserTabWebView> view, std::function<void(std::shared_ptr<std::string const>)> done) override
    {
        // The page the icon is for. It is carried through all the steps, to notice a tab that has
        // moved on and to store the icon under the right address.
        auto initial = view->url();
        // Only what the cache holds: a fetch for the page waits for the page, whose policies
        // say where its pictures may come from.
        auto path = initial ? bridge::browser_cached_favicon_path(*initial) : std::string();
        if (path.empty()) {
            wait_for_load(std::move(view), std::move(initial), std::move(done), 0);
            return;
        }
        // The icon kept for the page, read as a regular file and vetted off the main thread.
        std::weak_ptr<GtkFaviconLoader> weak = shared_from_this();
        vet_picture_file_later(path, ROW_ICON_FIT,
            [weak, view = std::move(view), initial = std::move(initial), done = std::move(done)](std::optional<std::string> bytes) mutable {
                // A cached file that cannot be read or is no picture does not end the search,
                // which goes on with the page itself.
                if (bytes) {
                    done(std::make_shared<std::string const>(std::move(*bytes)));
                    return;
                }
                if (auto self = weak.lock())
                    self->wait_for_load(std::move(view), std::move(initial), std::move(done), 0);
            },
            PictureAsker::browser());
    }

private:
    // 25 checks 200 milliseconds apart give a page about five seconds. After that its icon is
    // looked for even if it is still loading.
    static constexpr int LOAD_CHECKS = 25;

    void wait_for_load(std::shared_ptr<shell::BrowserTabWebView> view, std::optional<std::string> initial,
        std::function<void(std::shared_ptr<std::string const>)> done, int check)
    {
        if (check < LOAD_CHECKS && view->is_loading()) {
            std::weak_ptr<GtkFaviconLoader> weak = shared_from_this();
            // The timer's function holds the subscription that keeps the timer going, so no one
            // else has to. The reset at its end breaks that ring; without it the two could keep
            // each other alive.
            auto timer = std::make_shared<nyapp::Subscription>();
            *timer = m_scheduler->after(std::chrono::milliseconds(200), [weak, view, initial, done, check, timer]() mutable {
                if (auto self = weak.lock())
                    self->wait_for_load(view, initial, done, check + 1);
                timer.reset();
            });
            return;
        }
        // The tab went on to another page during the wait, and an icon found now would be stored
        // under the wrong address.
        if (view->url() != initial) {
            done(nullptr);
            return;
        }
        std::weak_ptr<GtkFaviconLoader> weak = shared_from_this();
        // Read before the script is started, right after the address was checked, so that they
        // belong to this page and not to one loaded while the answer is out.
        auto header_policies = view->content_policies();
        view->evaluate(shell::favicon_link_finder_script(),
            [weak, initial, done, policies = std::move(header_policies)](std::optional<std::string> answer) mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                std::optional<std::string> declared;
                if (answer) {
                    auto value = velmora::json::parse_lenient<nlohmann::json>(*answer);
                    if (value.is_object()) {
                        // Only a full http or https address is taken. An icon written into the
                        // page as data: counts as not declared, and the site's default address is
                        // left to try.
                        if (auto icon = value.find("icon"); icon != value.end() && icon->is_string() && is_http(icon->get<std::string>()))
                            declared = icon->get<std::string>();
                        // Policies from the page's markup join those of the header, and both are
                        // weighed together below.
                        if (auto metas = value.find("policies"); metas != value.end() && metas->is_array())
                            for (auto const& meta : *metas)
                                if (meta.is_string())
                                    policies.push_back(meta.get<std::string>());
                    }
                }
                // The icon is a picture of the page's: it is fetched only where the page may load
                // that picture itself.
                auto const allowed = [&](std::optional<std::string> const& url) {
                    // Without a page address nothing is allowed, so a view that had none ends with
                    // a null icon.
                    return url && initial && browser::policies_allow_picture(policies, *initial, *url);
                };
                auto fallback = initial ? shell::default_favicon_url(*initial) : std::nullopt;
                // Both addresses are checked before either is fetched: the fallback may be needed
                // much later, when the policies are no longer at hand.
                if (!allowed(fallback))
                    fallback.reset();
                if (!allowed(declared))
                    declared.reset();
                if (declared)
                    self->fetch(*declared, initial, fallback, done);
                else if (fallback)
                    self->fetch(*fallback, initial, std::nullopt, done);
                else
                    done(nullptr);
            });
    }

    // Gets one address, vets what came and stores it for `page`. If nothing usable comes,
    // `fallback` has its turn, and that second call carries no fallback of its own, so at most two
    // addresses are tried.
    void fetch(std::string const& url, std::optional<std::string> page, std::optional<std::string> fallback,
        std::function<void(std::shared_ptr<std::string const>)> done)
    {
        // A port the engine never lets the page reach is not reached for its icon either.
        if (base::engine_refuses_port(url)) {
            fetched_none(page, fallback, done);
            return;
        }
        std::weak_ptr<GtkFaviconLoader> weak = shared_from_this();
        // The map keeps the subscription of a fetch that is still out. Without a holder it would
        // end at once, and destroying the loader lets go of those left.
        auto key = m_next++;
        m_fetches[key] = nyapp::gtk::poster_fetcher()(url, [weak, key, page, fallback, done](std::optional<std::string> bytes) {
            auto self = weak.lock();
            if (!self)
                return;
            // Dropped after this turn: the fetch's own answer is running now.
            self->m_scheduler->post([weak, key] {
                // Runs from the scheduler, hence after the assignment to m_fetches[key] has
                // finished even if the answer came during the call itself.
                if (auto later = weak.lock())
                    later->m_fetches.erase(key);
            });
            if (!bytes) {
                self->fetched_none(page, fallback, done);
                return;
            }
            // The bytes are whatever the server sent. An error page in place of an icon fails the
            // vetting and gives the fallback its turn, as a failed fetch does.
            vet_picture_later(std::move(*bytes), ROW_ICON_FIT, [weak, page, fallback, done](std::optional<std::string> vetted) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!vetted) {
                    self->fetched_none(page, fallback, done);
                    return;
                }
                // Only vetted bytes are stored, under the page's address and not the icon's. The
                // result is ignored: the icon is still handed on when it could not be stored.
                if (page)
                    (void)bridge::browser_favicon_store(*page,
                        std::span(reinterpret_cast<std::uint8_t const*>(vetted->data()), vetted->size()));
                done(std::make_shared<std::string const>(std::move(*vetted)));
            }, PictureAsker::browser());
        });
    }

    // An address gave no picture: the fallback's turn, or none.
    void fetched_none(std::optional<std::string> const& page, std::optional<std::string> const& fallback,
        std::function<void(std::shared_ptr<std::string const>)> const& done)
    {
        if (fallback)
            fetch(*fallback, page, std::nullopt, done);
        else
            done(nullptr);
    }

    std::shared_ptr<nyapp::Scheduler> m_scheduler;
    std::map<int, nyapp::Subscription> m_fetches;
    // Counts up and is not reused on an erase, so the late erase of one fetch cannot hit a newer
    // one.
    int m_next = 0;
};

// Tells of memory pressure from one of two sources, chosen when start() is called: the desktop's
// monitor, which speaks up by itself, or the kernel's figures, read every ten seconds. The
// scheduler is needed only for the second.
class GtkMemoryPressure final : public shell::MemoryPressureSource {
public:
    explicit GtkMemoryPressure(std::shared_ptr<nyapp::Scheduler> scheduler)
        : m_scheduler(std::move(scheduler))
    {
    }

    nyapp::Subscription start(std::function<void(shell::MemoryPressure)> notify) override
    {
        // Asked once for each start(): a monitor that appears on the bus later is not taken up by
        // a poll already running.
        if (desktop_monitor_available()) {
            // The subscription holds the monitor until it ends, after taking its handler off.
            if (auto monitor = GObjectPtr<GMemoryMonitor>::adopt(g_memory_monitor_dup_default())) {
                VELMORA_LOG_INFO("BrowserTabCoordinator", "memory pressure from the desktop's low-memory monitor");
                // Levels below critical are all told as warning. The signal's closure owns this
                // function and frees it on the disconnect.
                auto* handler = new std::function<void(shell::MemoryPressure)>(std::move(notify));
                gulong id = g_signal_connect_data(monitor.get(), "low-memory-warning",
                    G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
                        (*static_cast<std::function<void(shell::MemoryPressure)>*>(data))(
                            level >= G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL ? shell::MemoryPressure::critical
                                                                             : shell::MemoryPressure::warning);
                    }),
                    handler, [](gpointer data, GClosure*) { delete static_cast<std::function<void(shell::MemoryPressure)>*>(data); },
                    GConnectFlags(0));
                return nyapp::Subscription(
                    [monitor = std::move(monitor), id] { g_signal_handler_disconnect(monitor.get(), id); });
            }
        }
        VELMORA_LOG_INFO("BrowserTabCoordinator", "memory pressure from /proc/pressure/memory");
        // `running` stops a poll whose turn has already come, `poll` is the function itself and
        // `timer` the wait for its next turn. The wait holds `poll` and `poll` holds `timer`: a
        // ring that the returned subscription breaks by resetting the timer.
        auto running = std::make_shared<bool>(true);
        auto poll = std::make_shared<std::function<void()>>();
        auto timer = std::make_shared<nyapp::Subscription>();
        *poll = [running, notify = std::move(notify), scheduler = m_scheduler, weak_poll = std::weak_ptr(poll), timer] {
            if (!*running)
                return;
            // Opened anew at each turn to get fresh figures. A kernel without this file gives an
            // empty text.
            std::ifstream file("/proc/pressure/memory");
            std::string text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
            if (auto reading = shell::parse_memory_pressure(text)) {
                auto pressure = shell::classify_memory_pressure(*reading);
                // A calm reading is not told, so a listener hears of pressure again at each turn
                // while it lasts but never that it has ended.
                if (pressure != shell::MemoryPressure::none)
                    notify(pressure);
            }
            // `running` is looked at again because notify may have ended the subscription. The
            // next wait starts only after this reading, and the weak pointer keeps the function
            // from holding itself.
            if (auto next = weak_poll.lock(); next && *running)
                *timer = scheduler->after(std::chrono::seconds(10), [next] { (*next)(); });
        };
        *timer = m_scheduler->after(std::chrono::seconds(10), [poll] { (*poll)(); });
        return nyapp::Subscription([running, poll, timer]() mutable {
            *running = false;
            // Drops the wait for the next turn, so that the poll does not linger for up to ten
            // seconds.
            timer->reset();
        });
    }

private:
    // GLib's monitor hears nothing unless the low-memory monitor runs on the system bus or the
    // portal relays it to a sandboxed application.
    static bool desktop_monitor_available()
    {
        if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS))
            return true;
        auto const system = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
        if (!system)
            return false;
        // This blocks the calling thread, for at most 1000 milliseconds. On a timeout or an error
        // the reply is null, `has` stays FALSE and start() polls instead.
        GVariant* owner = g_dbus_connection_call_sync(system.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.LowMemoryMonitor"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        // A gboolean and not a bool, since g_variant_get writes a value the size of an int.
        gboolean has = FALSE;
        if (owner) {
            g_variant_get(owner, "(b)", &has);
            g_variant_unref(owner);
        }
        return has;
    }

    std::shared_ptr<nyapp::Scheduler> m_scheduler;
};

// Keeps no state: the shared browser code's requests go straight to the bridge. Only the stored
// icon, which is read from its file here, and the log line, which goes two ways, take more than
// one call.
class BridgeBrowserCore final : public shell::BrowserCorePort {
public:
    void activate(std::string const& id) override { bridge::browser_tab_activate(id); }
    bool reactivate(std::string const& id) override { return bridge::browser_tab_reactivate(id); }
    void deactivate() override { bridge::browser_tab_deactivate(); }
    bool discard(std::string const& id) override { return bridge::browser_tab_discard(id); }
    bool close(std::string const& id) override { return bridge::browser_tab_close(id); }
    bool is_aside(std::string const& id) override { return bridge::browser_tab_is_aside(id); }
    bool navigate(std::string const& id, std::string const& url) override { return bridge::browser_tab_navigate(id, url); }
    bool show_own_page(std::string const& id, std::string const& url) override { return bridge::browser_tab_show_own_page(id, url); }
    bool url_is_hidden(std::string const& url) override { return bridge::browser_url_is_hidden(url); }
    std::string normalize_bookmark_url(std::string const& url) override { return bridge::browser_bookmark_normalize_url(url); }
    std::string move_to_side_panel(std::string const& id) override { return bridge::move_browser_tab_to_side_panel(id); }
    std::optional<std::string> open_tab(shell::BrowserTabOwner const& owner, std::string const& url) override
    {
        return bridge::open_browser_tab(owner.app_id, owner.session_id, url);
    }
    std::optional<std::string> open_tab_with_id(shell::BrowserTabOwner const& owner, std::string const& url, std::string const& stable) override
    {
        return bridge::open_browser_tab_with_id(owner.app_id, owner.session_id, url, stable);
    }
    std::optional<std::string> open_trusted_tab_with_id(shell::BrowserTabOwner const& owner, std::string const& url,
        std::string const& stable) override
    {
        return bridge::open_trusted_browser_tab_with_id(owner.app_id, owner.session_id, url, stable);
    }
    std::string reopen_closed_tab() override { return bridge::browser_reopen_closed_tab(); }
    std::optional<bridge::BrowserAddressInputResponse> address_input(bridge::BrowserAddressInputRequest const& request) override
    {
        return bridge::handle_browser_address_input(request);
    }
    bool bookmarks_enabled() override { return bridge::browser_bookmarks_enabled(); }
    bridge::BrowserBookmarkState bookmark_state(std::string const& url) override { return bridge::browser_bookmark_state(url); }
    bool bookmark_toggle(std::string const& url, std::string const& title) override { return bridge::browser_bookmark_toggle(url, title); }
    bool bookmark_pin(std::string const& url, std::string const& title) override { return bridge::browser_bookmark_pin(url, title); }
    bool bookmarks_command(bridge::BrowserBookmarkCommand const& command) override { return bridge::browser_bookmarks_command(command); }
    std::optional<std::string> stored_favicon(std::string const& url) override
    {
        auto path = bridge::browser_bookmark_favicon_path(url);
        if (path.empty())
            return std::nullopt;
        // Opened as binary and read through stream buffer iterators, which skip no white space, so
        // that the icon's bytes arrive unchanged.
        std::ifstream file(path, std::ios::binary);
        return std::string { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }
    // The span only borrows `bytes` for the call. The result is dropped, so the caller does not
    // learn of a failed store.
    void store_favicon(std::string const& url, std::string const& bytes) override
    {
        (void)bridge::browser_favicon_store(url, std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
    }
    void log_error(std::string const& line) override
    {
        // The line goes in as an argument and not as the format, so braces in it are printed as
        // they are.
        VELMORA_LOG_ERROR("BrowserTabCoordinator", "{}", line);
        (void)bridge::forward_host_log(4, "BrowserTabCoordinator", "", "", line);
    }
};

}

std::shared_ptr<shell::BrowserTabWebViews> make_browser_tab_web_views(
    std::function<bool(std::string const& url)> open_in_new_tab, TellTab tell)
{
    return std::make_shared<GtkTabWebViews>(std::move(open_in_new_tab), std::move(tell));
}

// Null for a view of another kind as well as for one whose widget is gone. The pointer carries no
// reference.
void* browser_tab_widget(shell::BrowserTabWebView& view)
{
    auto* gtk_view = dynamic_cast<GtkTabWebView*>(&view);
    return gtk_view ? gtk_view->widget() : nullptr;
}

// The loader has to be owned by a shared_ptr, because it calls shared_from_this, which throws
// otherwise.
std::shared_ptr<shell::BrowserFaviconLoader> make_browser_favicon_loader(std::shared_ptr<nyapp::Scheduler> scheduler)
{
    return std::make_shared<GtkFaviconLoader>(std::move(scheduler));
}

std::shared_ptr<shell::MemoryPressureSource> make_memory_pressure_source(std::shared_ptr<nyapp::Scheduler> scheduler)
{
    return std::make_shared<GtkMemoryPressure>(std::move(scheduler));
}

std::shared_ptr<shell::BrowserCorePort> make_browser_core_port() { return std::make_shared<BridgeBrowserCore>(); }

void show_shell_pin_limit_alert(GtkWidget* near)
{
    // `near` may be null or not yet in a window, in which case its topmost widget is no window;
    // the alert is then shown without a parent.
    auto* parent = near ? gtk_widget_get_toplevel(near) : nullptr;
    // The text goes in through "%s", so a percent sign in a translation is printed and not read as
    // a format.
    GtkWidget* alert = gtk_message_dialog_new(GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        l10n::text("ny_shell_pin_limit_title").c_str());
    gtk_widget_set_name(alert, "velmora-pin-limit-alert");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", l10n::text("ny_shell_pin_limit_message").c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), l10n::text("ny_common_ok").c_str(), GTK_RESPONSE_OK);
    // gtk_widget_show returns at once, so the dialog has to end itself. The button and closing the
    // window both arrive as a response, and the signal's first argument is the dialog that
    // gtk_widget_destroy takes.
    g_signal_connect(alert, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(alert);
}

}
