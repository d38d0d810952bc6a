// Operations on one WebKit2GTK web view. Every WebKit call runs on the main thread; calls
// from other threads queue their step there, holding a reference of the view until it ran.

#include "gtk_internal.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/base/try.h>
#include <velmora/log/log_message.h>
#include <velmora/log/plain.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/engine_url.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::webview::gtk {

namespace {

constexpr char const* TARGET = "velmora_webview::apple::webview";

template<typename T>
struct Pending {
    std::shared_ptr<OnceSlot<T>> slot;
    Async<T> receiver;
};

template<typename T>
Pending<T> pending()
{
    auto [slot, receiver] = make_once_slot<T>();
    return { std::move(slot), std::move(receiver) };
}

// Answers `slot` with `value` after `timeout` unless something answered first.
template<typename T>
void arm_timeout(std::shared_ptr<OnceSlot<T>> slot, std::chrono::milliseconds timeout, T value)
{
    platform::post_to_main_after(timeout, [slot = std::move(slot), value = std::move(value)]() mutable { slot->send(std::move(value)); });
}

std::string error_text(GError* error, char const* fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

using TextSlot = std::shared_ptr<OnceSlot<ScriptText>>;

// A script's answer owed to `slot`, and how many documents the view had committed when it
// was sent.
struct OwedText {
    TextSlot slot;
    std::uint64_t commits = 0;
};

OwedText* owed(WebKitWebView* view, TextSlot const& slot)
{
    auto* info = view_info(view);
    if (!info)
        return new OwedText { slot, 0 };
    // Ended as the page moves on, unless answered (or timed out) before.
    std::erase_if(info->document_scripts, [](auto const& entry) { return entry.first.expired(); });
    info->document_scripts.emplace_back(std::weak_ptr<void>(slot), [weak = std::weak_ptr(slot)] {
        if (auto held = weak.lock())
            held->send(std::unexpected(WebViewScriptError::navigation_changed()));
    });
    return new OwedText { slot, info->commits };
}

// Answers a finished script's value as text, or the error it ended with. A script whose
// document went away under it (the page moved on) ends without an answer: that is the
// navigation's doing, not the script's.
void answer(WebKitWebView* view, OwedText const& owed, JSCValue* value, GError* error, char const* fallback)
{
    auto const held = platform::GObjectPtr<JSCValue>::adopt(value);
    if (!value) {
        auto const* info = view_info(view);
        bool const moved = info && (info->provisional || info->commits != owed.commits);
        auto const text = error_text(error, fallback);
        owed.slot->send(std::unexpected(moved ? WebViewScriptError::navigation_changed() : WebViewScriptError::platform(text)));
        return;
    }
    owed.slot->send(script_text(value));
}

// A script a caller runs in the view for its answer (automation's evaluations, its input) is
// a gesture to the engine, and may open one new window as a press does. A script sent to the
// page with no answer asked (its document's scripts, the bridge's messages) earns none: the
// page's own calls would earn it windows.
void note_host_script(WebKitWebView* view)
{
    if (auto* info = view_info(view))
        info->activation.note_gesture();
}

// Calls `body` as an async function in the view and answers `slot` with its value's text.
void call_async_function(
    WebKitWebView* view, std::string const& body, std::optional<std::string> const& world, TextSlot const& slot)
{
    note_host_script(view);
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
        world ? world->c_str() : nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<OwedText> owed(static_cast<OwedText*>(data));
            GError* error = nullptr;
            JSCValue* value
                = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            answer(WEBKIT_WEB_VIEW(source), *owed, value, error, "callAsyncJavaScript returned null result");
        },
        owed(view, slot));
}

// Evaluates `script` in the view and answers `slot` with its value's text.
void evaluate_for_text(WebKitWebView* view, std::string const& script, TextSlot const& slot)
{
    note_host_script(view);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<OwedText> owed(static_cast<OwedText*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            answer(WEBKIT_WEB_VIEW(source), *owed, value, error, "Apple evaluateJavaScript returned null result");
        },
        owed(view, slot));
}

std::string png_bytes(cairo_surface_t* surface)
{
    std::string out;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, unsigned char const* data, unsigned int length) -> cairo_status_t {
            static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

// The picture with each mark drawn onto a copy of it: a 2-pixel box over its element and a label
// in the box's colour holding its text, above the box where there is room. The engine's
// picture is not drawn on: its pixels are not ours to write. `css_width` is the view's width
// in its own (unzoomed) pixels; the picture may hold more pixels on a display that scales.
cairo_surface_t* with_marks(cairo_surface_t* surface, std::vector<ScreenshotMark> const& marks, double css_width, double zoom)
{
    int const width = cairo_image_surface_get_width(surface);
    int const height = cairo_image_surface_get_height(surface);
    auto* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
    auto* cr = cairo_create(out);
    double device_x = 1, device_y = 1;
    cairo_surface_get_device_scale(surface, &device_x, &device_y);
    cairo_scale(cr, device_x, device_y);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_identity_matrix(cr);
    double const scale = css_width > 0 ? width * std::max(zoom, 1e-3) / css_width : 1;
    cairo_scale(cr, scale, scale);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 11);
    for (auto const& mark : marks) {
        double const r = ((mark.rgb >> 16) & 0xff) / 255.0, g = ((mark.rgb >> 8) & 0xff) / 255.0, b = (mark.rgb & 0xff) / 255.0;
        cairo_set_source_rgb(cr, r, g, b);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, mark.x + 1, mark.y + 1, std::max(0.0, mark.width - 2), std::max(0.0, mark.height - 2));
        cairo_stroke(cr);
        // A frame alone, with no label to carry.
        if (mark.label.empty())
            continue;
        cairo_text_extents_t extents {};
        cairo_text_extents(cr, mark.label.c_str(), &extents);
        bool const above = mark.y >= 14;
        double const left = std::max(0.0, mark.x);
        double const top = above ? mark.y - 14 : mark.y;
        cairo_rectangle(cr, left, top, extents.x_advance + 6, 14);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, left + 3, top + 11);
        cairo_show_text(cr, mark.label.c_str());
    }
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

WebViewCookie to_cookie(SoupCookie* cookie)
{
    WebViewCookie out;
    out.name = base::utf8_lossy(soup_cookie_get_name(cookie));
    out.value = base::utf8_lossy(soup_cookie_get_value(cookie));
    out.domain = base::utf8_lossy(soup_cookie_get_domain(cookie));
    out.path = base::utf8_lossy(soup_cookie_get_path(cookie));
    out.host_only = !out.domain.starts_with('.');
    out.secure = soup_cookie_get_secure(cookie);
    out.http_only = soup_cookie_get_http_only(cookie);
    auto* expires = soup_cookie_get_expires(cookie);
    out.session = expires == nullptr;
    if (expires)
        out.expires_unix_ms = g_date_time_to_unix(expires) * 1000 + g_date_time_get_microsecond(expires) / 1000;
    switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_LAX:
        out.same_site = WebViewCookieSameSite::Lax;
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        out.same_site = WebViewCookieSameSite::Strict;
        break;
    case SOUP_SAME_SITE_POLICY_NONE:
        out.same_site = WebViewCookieSameSite::None;
        break;
    }
    return out;
}

WebKitCookieManager* cookie_manager(WebKitWebView* view)
{
    return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
}

// All cookies of the view's store, then `then` with them (main thread).
void with_all_cookies(WebKitWebView* view, std::function<void(std::expected<std::vector<SoupCookie*>, std::string>)> then)
{
    using Then = std::function<void(std::expected<std::vector<SoupCookie*>, std::string>)>;
    webkit_cookie_manager_get_all_cookies(
        cookie_manager(view), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Then> then(static_cast<Then*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) {
                (*then)(std::unexpected(error_text(error, "cookie list failed")));
                return;
            }
            std::vector<SoupCookie*> cookies;
            for (auto* item = list; item; item = item->next)
                if (item->data)
                    cookies.push_back(static_cast<SoupCookie*>(item->data));
            (*then)(cookies);
            g_list_free_full(list, [](gpointer c) { soup_cookie_free(static_cast<SoupCookie*>(c)); });
        },
        new Then(std::move(then)));
}

// Deletes cookies one by one and answers once the last deletion completed.
void delete_cookies(WebKitWebView* view, std::vector<SoupCookie*> const& cookies, std::shared_ptr<OnceSlot<VoidResult>> slot)
{
    struct Run {
        std::size_t pending = 0;
        std::shared_ptr<OnceSlot<VoidResult>> slot;
    };
    auto run = std::make_shared<Run>(Run { cookies.size(), slot });
    if (cookies.empty()) {
        slot->send({});
        return;
    }
    for (auto* cookie : cookies)
        webkit_cookie_manager_delete_cookie(
            cookie_manager(view), cookie, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Run>> run(static_cast<std::shared_ptr<Run>*>(data));
                webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                if (--(*run)->pending == 0)
                    (*run)->slot->send({});
            },
            new std::shared_ptr<Run>(run));
}

GdkDevice* keyboard_device(GtkWidget* widget)
{
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat ? gdk_seat_get_keyboard(seat) : nullptr;
}

GdkDevice* pointer_device(GtkWidget* widget)
{
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Main thread: the document the view shows in this turn, as the engine reports it.
ShownDocument shown_document_of(WebKitWebView* view)
{
    auto address = view_address(view);
    return { address ? std::optional(std::move(*address).kept()) : std::nullopt, view_origin(view) };
}

InputResult not_attached() { return std::unexpected(WebViewInputError::platform("WebView is not attached to a window")); }

bool attached(WebKitWebView* view)
{
    auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) && gtk_widget_get_window(GTK_WIDGET(view));
}

void send_key(GtkWidget* widget, GdkEventType type, unsigned keyval, std::string const& text)
{
    auto* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.string = g_strdup(text.c_str());
    event->key.length = static_cast<gint>(text.size());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), keyval, &keys, &count)
        && count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    if (auto* device = keyboard_device(widget))
        gdk_event_set_device(event, device);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

void send_button(GtkWidget* widget, GdkEventType type, double x, double y)
{
    auto* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    if (auto* device = pointer_device(widget))
        gdk_event_set_device(event, device);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

// A closed view whose first load had neither committed nor ended, kept until its web process is
// up: destroyed while that process was still on its way up, the engine kept its connection to
// the process once it came (a thread and an event descriptor) until the application ended, and
// a tab closed as soon as it opened left one every few tabs. The process is up once it asks
// about the view's navigation, which is refused: the view then goes on the next turn. A view
// that asks nothing goes after UNLOADED_VIEW_GRACE.
constexpr auto UNLOADED_VIEW_GRACE = std::chrono::seconds(2);

struct ClosedView {
    WebKitWebView* view = nullptr;
    std::string tag;
    gulong asked = 0;
    bool released = false;
};

void release_closed_view(std::shared_ptr<ClosedView> const& closed)
{
    if (std::exchange(closed->released, true))
        return;
    if (closed->asked)
        g_signal_handler_disconnect(closed->view, closed->asked);
    gtk_widget_destroy(GTK_WIDGET(closed->view));
    // By hand, here: a holder in the job would release the view on whatever thread drops a job
    // the main loop never ran.
    g_object_unref(closed->view);
    VELMORA_LOG_INFO(TARGET, "[WebViewInner] WebView instance completely released ({})", closed->tag);
}

gboolean refuse_closed_views_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer data)
{
    webkit_policy_decision_ignore(decision);
    platform::post_to_main([closed = *static_cast<std::shared_ptr<ClosedView>*>(data)] { release_closed_view(closed); });
    return TRUE;
}

void release_when_its_process_is_up(WebKitWebView* view, std::string tag)
{
    auto closed = std::make_shared<ClosedView>(ClosedView { view, std::move(tag) });
    closed->asked = g_signal_connect_data(view, "decide-policy", G_CALLBACK(refuse_closed_views_navigation),
        new std::shared_ptr<ClosedView>(closed),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ClosedView>*>(data); }, GConnectFlags(0));
    platform::post_to_main_after(UNLOADED_VIEW_GRACE, [closed] { release_closed_view(closed); });
}

// Main thread: why the view can take no input now (it is gone, or has no window); none when it can.
std::optional<InputResult> unfit_for_input(WebKitWebView* view)
{
    if (!view_info(view))
        return std::unexpected(WebViewInputError::webview_destroyed());
    if (!attached(view))
        return not_attached();
    return std::nullopt;
}

// A guarded input waiting for the page's answer: the navigations let go when its script was sent.
struct GuardedInput {
    platform::GObjectPtr<WebKitWebView> view;
    std::shared_ptr<OnceSlot<InputResult>> slot;
    InputGuard guard;
    std::function<InputResult(WebKitWebView*)> step;
    std::uint64_t allowed = 0;
    // The key presses the input makes; none for a scroll.
    unsigned keys = 0;
    // Main thread: whether the time-out or the page's answer came first.
    bool ended = false;
};

// Keys are checked against the document in a script world of their own, which counts the
// trusted key releases the document has had; the guard's script answers that count. A key goes
// where the focus is, and a page can put the focus into a frame of another document (another
// site's, which the approval never named): then the script answers where the focus is instead.
constexpr char const* KEY_GUARD_WORLD = "velmora-key-guard";
constexpr char const* KEY_GUARD_SCRIPT = "(() => { const w = globalThis; if (!w.__velmoraKeys) { const k = { up: 0, waiting: [] };"
    " w.__velmoraKeys = k; addEventListener('keyup', (e) => { if (!e.isTrusted) return; k.up += 1;"
    " k.waiting = k.waiting.filter((seen) => !seen()); }, true); }"
    " const a = document.activeElement; if (a && /^(IFRAME|FRAME|OBJECT|EMBED)$/.test(a.tagName)) { let o = '';"
    " try { o = new URL(a.getAttribute('src') || a.getAttribute('data') || 'about:blank', location.href).origin; } catch (e) {}"
    " return o && o !== 'null' ? 'an embedded frame of ' + o : 'an embedded frame'; }"
    " return w.__velmoraKeys.up; })()";
// The longest the page's navigations wait for the keys to reach it: a bound for a page that
// never takes them (a key the page answers takes a few milliseconds). Two seconds let a loaded
// machine's navigation go first, and one key pressed out of three hundred reached the next
// origin; a page that answers keys loses nothing by a longer wait.
constexpr auto KEYS_LANDING_BOUND = std::chrono::milliseconds(30000);

// The engine passes a key on to the page only once the page has taken the one before, and a
// navigation the page asks for in the meantime could put another document there to take it.
// So the navigations wait from the turn that checked the document until that document has had
// every key's release (or the bound has passed), and are decided then, in the order asked.
void hold_navigations_until_keys_land(WebKitWebView* view, double seen_before, unsigned keys)
{
    auto* info = view_info(view);
    if (!info)
        return;
    hold_navigations(info);
    // The page counts a key once it has had it: keys still on their way to this document, sent
    // by an earlier press, are owed on top of what it has counted.
    double const owed_before = info->keys_owed_commit == info->commits ? std::max(seen_before, info->keys_owed) : seen_before;
    info->keys_owed = owed_before + keys;
    info->keys_owed_commit = info->commits;
    // The hold keeps no closed view alive: its waiting navigations go with it.
    struct Hold {
        platform::GObjectWeak<WebKitWebView> view;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>(Hold { platform::GObjectWeak<WebKitWebView>(view) });
    // A key that never reached the document (the page moved the focus into a frame on its way)
    // would leave it owed for good: past the bound, the page's own count is taken again.
    auto release = [hold](bool landed) {
        if (std::exchange(hold->released, true))
            return;
        auto view = hold->view.lock();
        auto* info = view ? view_info(view.get()) : nullptr;
        if (!info)
            return;
        if (!landed)
            info->keys_owed_commit.reset();
        release_navigations(view.get(), info);
    };
    platform::post_to_main_after(KEYS_LANDING_BOUND, [release] { release(false); });
    auto const body = fmt::format("const k = globalThis.__velmoraKeys; if (!k) return false; const seen = () => k.up >= {};"
                                  " if (seen()) return true; return await new Promise((done) => {{ k.waiting.push(() => seen() && (done(true), true));"
                                  " setTimeout(() => done(false), {}); }});",
        info->keys_owed, KEYS_LANDING_BOUND.count());
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, KEY_GUARD_WORLD,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> release(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            bool landed = false;
            if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                landed = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                g_object_unref(value);
            }
            g_clear_error(&error);
            (*release)(landed);
        },
        new std::function<void(bool)>(release));
}

// The page's answer: the turn that asks the guard and, when it holds, sends the input.
void on_guarded_input_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<GuardedInput>> held(static_cast<std::shared_ptr<GuardedInput>*>(data));
    auto& input = **held;
    GError* error = nullptr;
    double seen_before = 0;
    // Where the focus is when it is not in the document the guard checks.
    std::optional<std::string> focus_elsewhere;
    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        if (jsc_value_is_number(value))
            seen_before = jsc_value_to_double(value);
        else if (jsc_value_is_string(value))
            focus_elsewhere = WebValue::from_engine(WebValue::Kind::Name, script_text(value)).kept();
        g_object_unref(value);
    }
    // A page that could not answer has gone.
    bool const answered = !error;
    g_clear_error(&error);
    if (std::exchange(input.ended, true))
        return;
    auto* view = input.view.get();
    if (auto unfit = unfit_for_input(view)) {
        input.slot->send(std::move(*unfit));
        return;
    }
    // A load under way is about to replace the document shown, though the engine still names
    // that document's address: whatever is sent now may reach the next one.
    auto const* info = view_info(view);
    if (!answered || info->allowed_navigations != input.allowed || info->provisional || !input.guard(shown_document_of(view))) {
        input.slot->send(std::unexpected(WebViewInputError::navigation_changed()));
        return;
    }
    if (focus_elsewhere) {
        input.slot->send(std::unexpected(WebViewInputError::element_not_interactable(
            fmt::format("the focus is in {}, not in the page the key press was approved on", *focus_elsewhere))));
        return;
    }
    if (input.keys > 0)
        hold_navigations_until_keys_land(view, seen_before, input.keys);
    input.slot->send(input.step(view));
}

// An input sent only in the turn where `guard` holds of the document the view shows then. The
// engine tells of a navigation the page makes only after letting it go, so the address it gives
// in a turn may still be that of a document the page is leaving: the guard is asked in the turn
// that takes the page's answer to a script sent once the navigations let go so far were
// counted. A main-frame navigation let go before has reported its start by that answer, and
// shows in the address, unless the engine loads its page in another process, whose word may
// come later: that page cannot commit before its response, which waits with the navigations
// while the keys land. One let go since refuses the input as the guard's refusal does.
Async<InputResult> guarded_input_step(
    WebKitWebView* target, InputGuard guard, std::function<InputResult(WebKitWebView*)> step, unsigned keys)
{
    auto [slot, receiver] = pending<InputResult>();
    on_main(target, [slot, guard = std::move(guard), step = std::move(step), keys](WebKitWebView* view) mutable {
        if (auto unfit = unfit_for_input(view)) {
            slot->send(std::move(*unfit));
            return;
        }
        auto input = std::make_shared<GuardedInput>(GuardedInput { platform::GObjectPtr<WebKitWebView>::ref(view), slot,
            std::move(guard), std::move(step), view_info(view)->allowed_navigations, keys });
        // The time-out holds neither the input nor the view it refers to.
        platform::post_to_main_after(std::chrono::duration_cast<std::chrono::milliseconds>(EVAL_TIMEOUT),
            [weak = std::weak_ptr<GuardedInput>(input), slot] {
                auto input = weak.lock();
                if (!input || !std::exchange(input->ended, true))
                    slot->send(std::unexpected(WebViewInputError::platform("the page did not answer before the input")));
            });
        send_script(view, [input](WebKitWebView* view) {
            if (input->keys > 0)
                webkit_web_view_evaluate_javascript(view, KEY_GUARD_SCRIPT, -1, KEY_GUARD_WORLD, nullptr, nullptr,
                    on_guarded_input_answer, new std::shared_ptr<GuardedInput>(input));
            else
                webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr, on_guarded_input_answer,
                    new std::shared_ptr<GuardedInput>(input));
        });
    }, false);
    return std::move(receiver);
}

// One key press per character, its case kept: bytes that are not UTF-8 press the U+FFFD they
// read as, as many as key_presses counts.
void press_each_character(GtkWidget* widget, std::string const& text)
{
    std::string const typed = base::utf8_lossy(text);
    for (std::size_t at = 0; at < typed.size();) {
        char32_t ch = 0;
        auto const length = base::decode_utf8(typed, at, ch);
        std::string const character = typed.substr(at, length);
        at += length;
        auto value = gdk_unicode_to_keyval(ch);
        send_key(widget, GDK_KEY_PRESS, value, character);
        send_key(widget, GDK_KEY_RELEASE, value, character);
    }
}

// The key presses a post makes: its one key, or a press for each character of its text.
unsigned key_presses(unsigned keyval, std::string const& text)
{
    return keyval != 0 ? 1u : static_cast<unsigned>(base::utf8_character_count(text));
}

// The engine's picture of the whole document, or of what the view shows, handed to `taken` on
// the main thread (which then owns the surface), or the engine's error. Main thread.
void take_snapshot(WebKitWebView* view, bool whole_document,
    std::move_only_function<void(std::expected<cairo_surface_t*, WebViewError>)> taken)
{
    using Taken = std::move_only_function<void(std::expected<cairo_surface_t*, WebViewError>)>;
    webkit_web_view_get_snapshot(view, whole_document ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Taken> taken(static_cast<Taken*>(data));
            GError* error = nullptr;
            auto* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface)
                (*taken)(std::unexpected(WebViewError::generic(error_text(error, "WebKitWebView snapshot failed without an error"))));
            else
                (*taken)(surface);
        },
        new Taken(std::move(taken)));
}

// A picture of what the view shows (a rect of it, with marks drawn on) or of the whole document, as PNG.
Async<PngResult> take_png(WebKitWebView* target, std::optional<SnapshotRect> rect, bool full, std::vector<ScreenshotMark> marks = {})
{
    auto [slot, receiver] = pending<PngResult>();
    on_main(target, [slot, rect, full, marks = std::move(marks)](WebKitWebView* view) mutable {
        auto timeout = full ? FULL_PAGE_TIMEOUT : SNAPSHOT_TIMEOUT;
        arm_timeout<PngResult>(slot, std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
            std::unexpected(WebViewError::generic(full ? "full-page screenshot timed out" : "screenshot timed out")));
        // Picture pixels per CSS pixel of the viewport, as the view stood when it was asked.
        double const css_width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
        double const zoom = webkit_web_view_get_zoom_level(view);
        take_snapshot(view, full, [slot, rect, full, marks = std::move(marks), css_width, zoom](
                                      std::expected<cairo_surface_t*, WebViewError> taken) {
            if (!taken) {
                slot->send(std::unexpected(std::move(taken).error()));
                return;
            }
            auto* surface = *taken;
            if (!marks.empty()) {
                auto* marked = with_marks(surface, marks, css_width, zoom);
                cairo_surface_destroy(surface);
                surface = marked;
            }
            cairo_surface_t* out = surface;
            int const width = cairo_image_surface_get_width(surface);
            int const height = cairo_image_surface_get_height(surface);
            if (rect || (full && (width > 16384 || height > 16384))) {
                double scale = 1;
                double x = 0, y = 0, w = width, h = height;
                if (rect) {
                    x = rect->x, y = rect->y, w = rect->width, h = rect->height;
                } else {
                    scale = std::max(0.1, std::min({ 1.0, 16384.0 / width, 16384.0 / height }));
                }
                int const pw = std::max(1, static_cast<int>(std::lround(w * scale)));
                int const ph = std::max(1, static_cast<int>(std::lround(h * scale)));
                out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
                auto* cr = cairo_create(out);
                cairo_scale(cr, scale, scale);
                cairo_set_source_surface(cr, surface, -x, -y);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
            }
            auto png = png_bytes(out);
            cairo_surface_destroy(out);
            if (png.empty())
                slot->send(std::unexpected(WebViewError::generic("PNG data was empty")));
            else
                slot->send(std::move(png));
        });
    }, true);
    return std::move(receiver);
}

// The engine paints the whole document, or what the view shows, into a picture of its own;
// its pixels are handed over as they are, with no encoding, to be read on the caller's
// thread: the surface lives as long as its last holder.
Async<PictureResult> paint_picture(WebKitWebView* target, bool whole_document)
{
    auto [slot, receiver] = pending<PictureResult>();
    on_main(target, [slot, whole_document](WebKitWebView* view) {
        arm_timeout<PictureResult>(slot, std::chrono::duration_cast<std::chrono::milliseconds>(whole_document ? FULL_PAGE_TIMEOUT : SNAPSHOT_TIMEOUT),
            std::unexpected(WebViewError::generic("the page picture timed out")));
        double const zoom = webkit_web_view_get_zoom_level(view);
        take_snapshot(view, whole_document, [slot, zoom](std::expected<cairo_surface_t*, WebViewError> taken) {
            if (!taken) {
                slot->send(std::unexpected(std::move(taken).error()));
                return;
            }
            auto* surface = *taken;
            if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE
                || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
                int const w = cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_width(surface) : 0;
                int const h = cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE ? cairo_image_surface_get_height(surface) : 0;
                auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h));
                auto* cr = cairo_create(image);
                cairo_set_source_surface(cr, surface, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_destroy(surface);
                surface = image;
            }
            cairo_surface_flush(surface);
            PagePicture picture;
            picture.width = cairo_image_surface_get_width(surface);
            picture.height = cairo_image_surface_get_height(surface);
            picture.stride = cairo_image_surface_get_stride(surface);
            double sx = 1, sy = 1;
            cairo_surface_get_device_scale(surface, &sx, &sy);
            picture.scale = sx * zoom;
            picture.pixels = std::shared_ptr<std::uint8_t const>(cairo_image_surface_get_data(surface),
                [surface](std::uint8_t const*) { cairo_surface_destroy(surface); });
            if (!picture.pixels.get() || picture.width <= 0 || picture.height <= 0)
                slot->send(std::unexpected(WebViewError::generic("the page picture was empty")));
            else
                slot->send(std::move(picture));
        });
    }, true);
    return std::move(receiver);
}

class GtkPlatformWebView final : public PlatformWebView {
public:
    explicit GtkPlatformWebView(WebKitWebView* view)
        : m_view(WEBKIT_WEB_VIEW(g_object_ref(view)))
    {
    }

    // Cleanup happens on the main thread: signals go, handlers and scripts are removed, the
    // view leaves its parent, stops loading and is released, once its web process is up when
    // its first load had neither committed nor ended (see ClosedView).
    ~GtkPlatformWebView() override
    {
        auto* view = m_view;
        std::string tag;
        if (auto* info = view_info(view))
            tag = info->tag;
        auto cleanup = [view, tag]() {
            auto* info = view_info(view);
            bool const loaded = info && info->committed;
            g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, info);
            g_signal_handlers_disconnect_matched(webkit_web_view_get_back_forward_list(view), G_SIGNAL_MATCH_DATA, 0, 0,
                nullptr, nullptr, view);
            auto* manager = webkit_web_view_get_user_content_manager(view);
            for (auto name : { "Velmora", "VelmoraConsole", "VelmoraLifecycle", "VelmoraFileInput" })
                webkit_user_content_manager_unregister_script_message_handler(manager, name);
            g_signal_handlers_disconnect_matched(manager, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, nullptr, nullptr);
            webkit_user_content_manager_remove_all_scripts(manager);
            webkit_web_view_stop_loading(view);
            if (auto* parent = gtk_widget_get_parent(GTK_WIDGET(view)))
                gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
            g_object_set_data(G_OBJECT(view), "velmora-view-info", nullptr);
            if (loaded)
                release_closed_view(std::make_shared<ClosedView>(ClosedView { view, tag }));
            else
                release_when_its_process_is_up(view, tag);
        };
        if (platform::is_main_thread()) {
            cleanup();
        } else {
            VELMORA_LOG_INFO(TARGET, "[WebViewInner] Apple WebViewInner dropped and cleanup requested ({})", tag);
            platform::post_to_main(std::move(cleanup));
        }
    }

    WebKitWebView* view() const { return m_view; }

    VoidResult load_url(std::string const& url) override
    {
        // Checked on the caller's thread, whichever it is: an address the engine cannot load
        // fails the call that asked for it.
        auto engine = VELMORA_TRY(engine_url(url));
        auto load = [url = std::move(engine)](WebKitWebView* view) {
            note_host_load(view, url);
            webkit_web_view_load_uri(view, url.c_str());
        };
        if (platform::is_main_thread()) {
            load(m_view);
            return {};
        }
        on_main(m_view, std::move(load), false);
        return {};
    }

    VoidResult load_data(std::string const& html, std::string const& base_url) override
    {
        if (platform::is_main_thread()) {
            if (!g_uri_is_valid(base_url.c_str(), G_URI_FLAGS_NONE, nullptr))
                return std::unexpected(WebViewError::generic("Invalid base URL: " + base_url));
            note_host_load(m_view, base_url);
            webkit_web_view_load_html(m_view, html.c_str(), base_url.c_str());
            VELMORA_LOG_INFO(TARGET, "Loaded HTML data into WebView with base URL: {}", base_url);
            return {};
        }
        on_main(m_view, [html, base_url](WebKitWebView* view) {
            if (g_uri_is_valid(base_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
                note_host_load(view, base_url);
                webkit_web_view_load_html(view, html.c_str(), base_url.c_str());
            } else
                VELMORA_LOG_WARN(TARGET, "Invalid base URL: {}", base_url);
        }, false);
        return {};
    }

    void exec_js(std::string const& script) override { run_script(std::make_shared<std::string const>(script)); }
    void evaluate_in_document(std::string script) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        run_script(std::make_shared<std::string const>(std::move(script)));
    }
    // One copy of the script for both steps, shared: a page's message can be megabytes.
    void run_script(std::shared_ptr<std::string const> held)
    {
        on_main(m_view, [held = std::move(held)](WebKitWebView* view) {
            send_script(view, [held](WebKitWebView* view) {
                webkit_web_view_evaluate_javascript(view, held->c_str(), static_cast<gssize>(held->size()), nullptr,
                    nullptr, nullptr, nullptr, nullptr);
            });
        }, false);
    }

    Async<ScriptText> call_async_javascript_envelope(std::string const& body) override
    {
        return call_async_in(body, std::nullopt);
    }

    Async<ScriptText> call_async_javascript_envelope_in_world(std::string const& body, std::string const& world) override
    {
        return call_async_in(body, world);
    }

    Async<ScriptText> call_async_in(std::string const& body, std::optional<std::string> world)
    {
        auto [slot, receiver] = pending<ScriptText>();
        on_main(m_view, [slot, body, world](WebKitWebView* view) {
            arm_timeout<ScriptText>(slot, std::chrono::duration_cast<std::chrono::milliseconds>(EVAL_TIMEOUT),
                std::unexpected(WebViewScriptError::timeout()));
            send_script(view, [slot, body, world](WebKitWebView* view) {
                call_async_function(view, body, world, slot);
            });
        }, true);
        return std::move(receiver);
    }

    Async<ScriptText> eval_js_raw_string(std::string const& script) override
    {
        auto [slot, receiver] = pending<ScriptText>();
        on_main(m_view, [slot, script](WebKitWebView* view) {
            arm_timeout<ScriptText>(slot, std::chrono::duration_cast<std::chrono::milliseconds>(EVAL_TIMEOUT),
                std::unexpected(WebViewScriptError::timeout()));
            send_script(view, [slot, script](WebKitWebView* view) { evaluate_for_text(view, script, slot); });
        }, true);
        return std::move(receiver);
    }

    Async<std::expected<std::optional<std::string>, WebViewError>> current_url() override
    {
        using R = std::expected<std::optional<std::string>, WebViewError>;
        auto [slot, receiver] = pending<R>();
        on_main(m_view, [slot](WebKitWebView* view) {
            auto uri = view_address(view);
            slot->send(uri ? std::optional(std::move(*uri).kept()) : std::nullopt);
        }, true);
        return std::move(receiver);
    }

    void reload() override { on_main(m_view, [](WebKitWebView* v) { webkit_web_view_reload(v); }, true); }
    void go_back() override { on_main(m_view, [](WebKitWebView* v) { webkit_web_view_go_back(v); }, true); }
    void go_forward() override { on_main(m_view, [](WebKitWebView* v) { webkit_web_view_go_forward(v); }, true); }

    ShownDocument shown_document() override;
    void move_now(ViewMove move) override;

    void set_user_agent(std::optional<std::string> ua) override
    {
        on_main(m_view, [ua](WebKitWebView* view) {
            webkit_settings_set_user_agent(webkit_web_view_get_settings(view), ua ? ua->c_str() : nullptr);
        }, false);
    }

    std::expected<NativeNavigationKey, WebViewError> load_trusted_data(std::string const& html, std::string const& base_url) override
    {
        auto result = std::make_shared<std::expected<NativeNavigationKey, WebViewError>>(
            std::unexpected(WebViewError::generic("trusted data load did not run")));
        auto step = [this, result, html, base_url]() {
            if (!g_uri_is_valid(base_url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
                *result = std::unexpected(WebViewError::generic("Invalid base URL: " + base_url));
                return;
            }
            auto* info = view_info(m_view);
            auto key = next_navigation_key();
            info->promised_keys.push_back(key);
            note_host_load(m_view, base_url);
            webkit_web_view_load_html(m_view, html.c_str(), base_url.c_str());
            *result = key;
        };
        if (auto ran = platform::run_on_main_and_wait(step, std::chrono::seconds(30)); !ran)
            return std::unexpected(WebViewError::generic(ran.error().text()));
        return *result;
    }

    Async<std::expected<std::vector<WebViewCookie>, WebViewError>> list_cookies() override
    {
        using R = std::expected<std::vector<WebViewCookie>, WebViewError>;
        auto [slot, receiver] = pending<R>();
        on_main(m_view, [slot](WebKitWebView* view) {
            with_all_cookies(view, [slot](auto cookies) {
                if (!cookies)
                    return (void)slot->send(std::unexpected(WebViewError::generic(cookies.error())));
                std::vector<WebViewCookie> out;
                for (auto* c : *cookies)
                    out.push_back(to_cookie(c));
                slot->send(std::move(out));
            });
        }, true);
        return std::move(receiver);
    }

    Async<VoidResult> set_cookie(WebViewCookieSetRequest request) override
    {
        auto [slot, receiver] = pending<VoidResult>();
        on_main(m_view, [slot, request](WebKitWebView* view) {
            auto* uri = g_uri_parse(std::string(base::trim(request.url)).c_str(), G_URI_FLAGS_NONE, nullptr);
            if (!uri || !g_uri_get_host(uri)) {
                if (uri)
                    g_uri_unref(uri);
                return (void)slot->send(std::unexpected(WebViewError::generic("invalid cookie url")));
            }
            std::string host = g_uri_get_host(uri);
            g_uri_unref(uri);
            auto path = base::is_blank(request.path) ? std::string("/") : request.path;
            auto domain = request.domain && !base::is_blank(*request.domain) ? cookie_domain_attribute(*request.domain) : host;
            int max_age = -1;
            if (request.expires_unix_ms)
                max_age = static_cast<int>(std::min<std::int64_t>(
                    cookie_max_age_seconds(*request.expires_unix_ms, log::unix_time_millis()), INT32_MAX));
            auto* cookie = soup_cookie_new(request.name.c_str(), request.value.c_str(), domain.c_str(), path.c_str(), max_age);
            if (!cookie)
                return (void)slot->send(std::unexpected(WebViewError::generic("cookie request did not produce a valid cookie")));
            soup_cookie_set_secure(cookie, request.secure);
            soup_cookie_set_http_only(cookie, request.http_only);
            if (request.same_site)
                soup_cookie_set_same_site_policy(cookie,
                    *request.same_site == WebViewCookieSameSite::Lax      ? SOUP_SAME_SITE_POLICY_LAX
                        : *request.same_site == WebViewCookieSameSite::Strict ? SOUP_SAME_SITE_POLICY_STRICT
                                                                              : SOUP_SAME_SITE_POLICY_NONE);
            webkit_cookie_manager_add_cookie(
                cookie_manager(view), cookie, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<OnceSlot<VoidResult>>> slot(static_cast<std::shared_ptr<OnceSlot<VoidResult>>*>(data));
                    GError* error = nullptr;
                    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error))
                        (*slot)->send(std::unexpected(WebViewError::generic(error_text(error, "cookie set request was canceled"))));
                    else
                        (*slot)->send({});
                },
                new std::shared_ptr<OnceSlot<VoidResult>>(slot));
            soup_cookie_free(cookie);
        }, true);
        return std::move(receiver);
    }

    Async<VoidResult> delete_cookie(std::string name, std::string domain, std::string path) override
    {
        auto [slot, receiver] = pending<VoidResult>();
        on_main(m_view, [slot, name, domain, path](WebKitWebView* view) {
            with_all_cookies(view, [slot, name, domain, path, held = platform::GObjectPtr<WebKitWebView>::ref(view)](auto cookies) {
                auto* view = held.get();
                if (!cookies) {
                    slot->send(std::unexpected(WebViewError::generic(cookies.error())));
                } else {
                    auto wanted = normalize_cookie_domain(domain);
                    std::vector<SoupCookie*> selected;
                    for (auto* c : *cookies) {
                        auto stored = normalize_cookie_domain(soup_cookie_get_domain(c));
                        if (name == soup_cookie_get_name(c) && !stored.empty() && stored == wanted && path == soup_cookie_get_path(c))
                            selected.push_back(c);
                    }
                    delete_cookies(view, selected, slot);
                }
            });
        }, true);
        return std::move(receiver);
    }

    Async<VoidResult> clear_cookies() override
    {
        auto [slot, receiver] = pending<VoidResult>();
        on_main(m_view, [slot](WebKitWebView* view) {
            with_all_cookies(view, [slot, held = platform::GObjectPtr<WebKitWebView>::ref(view)](auto cookies) {
                if (!cookies)
                    slot->send(std::unexpected(WebViewError::generic(cookies.error())));
                else
                    delete_cookies(held.get(), *cookies, slot);
            });
        }, true);
        return std::move(receiver);
    }

    Async<std::expected<ClearSiteDataResult, WebViewError>> clear_site_data(std::string host, bool cache, bool site) override
    {
        using R = std::expected<ClearSiteDataResult, WebViewError>;
        auto [slot, receiver] = pending<R>();
        platform::post_to_main([slot, host, cache, site]() {
            arm_timeout<R>(slot, std::chrono::duration_cast<std::chrono::milliseconds>(SITE_DATA_CLEAR_TIMEOUT),
                std::unexpected(WebViewError::generic("clear site data timed out")));
            int types = 0;
            if (cache)
                types |= STORE_CACHE_TYPES;
            if (site)
                types |= SITE_DATA_TYPES;
            struct Job {
                std::shared_ptr<OnceSlot<R>> slot;
                std::string host;
                WebKitWebsiteDataTypes types;
                ClearSiteDataResult result;
            };
            auto* manager = default_website_data_manager();
            webkit_website_data_manager_fetch(manager, WebKitWebsiteDataTypes(types), nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Job> job(static_cast<Job*>(data));
                    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
                    GList* records = webkit_website_data_manager_fetch_finish(manager, result, nullptr);
                    GList* matching = nullptr;
                    for (auto* item = records; item; item = item->next) {
                        auto* record = static_cast<WebKitWebsiteData*>(item->data);
                        if (site_record_matches(webkit_website_data_get_name(record), job->host))
                            matching = g_list_prepend(matching, record);
                    }
                    if (matching && (job->types & STORE_CACHE_TYPES))
                        forget_memory_caches(manager, 0, matching);
                    if (!matching) {
                        job->slot->send(job->result);
                    } else {
                        webkit_website_data_manager_remove(manager, job->types, matching, nullptr,
                            [](GObject*, GAsyncResult*, gpointer data) {
                                std::unique_ptr<Job> job(static_cast<Job*>(data));
                                job->slot->send(job->result);
                            },
                            new Job(*job));
                        g_list_free(matching);
                    }
                    g_list_free_full(records, [](gpointer r) { webkit_website_data_unref(static_cast<WebKitWebsiteData*>(r)); });
                },
                new Job { slot, host, WebKitWebsiteDataTypes(types), { cache, site } });
        });
        return std::move(receiver);
    }

    void clear_browsing_data() override
    {
        on_main(m_view, [](WebKitWebView* view) {
            webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(view), WEBKIT_WEBSITE_DATA_ALL, 0,
                nullptr, nullptr, nullptr);
            VELMORA_LOG_INFO(TARGET, "Clearing browsing data");
        }, false);
    }

    Async<PngResult> snapshot(std::optional<SnapshotRect> rect) override { return take_png(m_view, rect, false); }
    Async<PngResult> full_page_snapshot() override { return take_png(m_view, std::nullopt, true); }
    Async<PngResult> marked_snapshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect> crop, bool whole_document) override
    {
        return take_png(m_view, crop, whole_document, std::move(marks));
    }

    Async<PictureResult> page_picture(bool whole_document) override { return paint_picture(m_view, whole_document); }

    Async<bool> is_window_attached() override
    {
        auto [slot, receiver] = pending<bool>();
        on_main(m_view, [slot](WebKitWebView* view) { slot->send(attached(view)); }, false);
        return std::move(receiver);
    }

    Async<InputResult> focus_for_input() override
    {
        return input_step([](WebKitWebView* view) -> InputResult {
            gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
            gtk_widget_grab_focus(GTK_WIDGET(view));
            return {};
        });
    }

    Async<InputResult> post_key(unsigned keyval, std::string text, InputGuard guard) override
    {
        return input_step(std::move(guard), key_presses(keyval, text), [keyval, text](WebKitWebView* view) -> InputResult {
            auto* widget = GTK_WIDGET(view);
            if (keyval != 0) {
                send_key(widget, GDK_KEY_PRESS, keyval, text);
                send_key(widget, GDK_KEY_RELEASE, keyval, text);
                return {};
            }
            press_each_character(widget, text);
            return {};
        });
    }

    Async<InputResult> post_click(double x, double y) override
    {
        return input_step([x, y](WebKitWebView* view) -> InputResult {
            send_button(GTK_WIDGET(view), GDK_BUTTON_PRESS, x, y);
            send_button(GTK_WIDGET(view), GDK_BUTTON_RELEASE, x, y);
            return {};
        });
    }

    Async<InputResult> post_scroll(double dx, double dy, InputGuard guard) override
    {
        return input_step(std::move(guard), 0, [dx, dy](WebKitWebView* view) -> InputResult {
            auto* widget = GTK_WIDGET(view);
            auto* event = gdk_event_new(GDK_SCROLL);
            event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
            event->scroll.send_event = TRUE;
            event->scroll.time = GDK_CURRENT_TIME;
            event->scroll.direction = GDK_SCROLL_SMOOTH;
            event->scroll.x = gtk_widget_get_allocated_width(widget) / 2.0;
            event->scroll.y = gtk_widget_get_allocated_height(widget) / 2.0;
            // WebKit scrolls one smooth-scroll unit as one line step of 40 pixels.
            event->scroll.delta_x = std::isfinite(dx) ? dx / 40.0 : 0;
            event->scroll.delta_y = std::isfinite(dy) ? dy / 40.0 : 0;
            if (auto* device = pointer_device(widget))
                gdk_event_set_device(event, device);
            gtk_widget_event(widget, event);
            gdk_event_free(event);
            return {};
        });
    }

private:
    Async<InputResult> input_step(std::function<InputResult(WebKitWebView*)> step)
    {
        auto [slot, receiver] = pending<InputResult>();
        on_main(m_view, [slot, step = std::move(step)](WebKitWebView* view) {
            slot->send(attached(view) ? step(view) : not_attached());
        }, false);
        return std::move(receiver);
    }

    // The guard is asked in the turn that sends the events, `keys` presses (guarded_input_step).
    Async<InputResult> input_step(InputGuard guard, unsigned keys, std::function<InputResult(WebKitWebView*)> step)
    {
        if (!guard)
            return input_step(std::move(step));
        return guarded_input_step(m_view, std::move(guard), std::move(step), keys);
    }

    WebKitWebView* m_view;
    base::ThreadChecker m_thread;
};

ShownDocument GtkPlatformWebView::shown_document()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return shown_document_of(m_view);
}

void GtkPlatformWebView::move_now(ViewMove move)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    switch (move) {
    case ViewMove::Reload:
        webkit_web_view_reload(m_view);
        return;
    case ViewMove::Back:
        webkit_web_view_go_back(m_view);
        return;
    case ViewMove::Forward:
        webkit_web_view_go_forward(m_view);
        return;
    }
}

}

std::unique_ptr<PlatformWebView> make_platform_view(WebKitWebView* view) { return std::make_unique<GtkPlatformWebView>(view); }

void* native_widget(PlatformWebView& view)
{
    auto* gtk = dynamic_cast<GtkPlatformWebView*>(&view);
    return gtk ? static_cast<void*>(gtk->view()) : nullptr;
}

}
