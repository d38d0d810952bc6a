// Which document of a browser tab's page asks with a dialog. The engine hands the browser a
// tab's alert, confirm, prompt and leave question with no word of the frame that asks, and an
// embedded page of another site that asked for a password was shown under the tab's site. Each
// frame's own world tells a script world of the browser's, which no page script reaches, that
// its document is about to ask; the engine's messages of a view arrive in the order the page
// sent them, so the last such word before a dialog is its document's. A frame's word can name
// only that frame, and a dialog that comes with no word, or with the word of another kind, is
// named as an embedded page's: only the top document's own word names the tab's site.
//
// The dialog itself comes as a message the page's process waits on, and the engine hands such
// a message over at once while the main thread waits on that process for something of its own,
// ahead of the words sent before it. A word already read may then not be this dialog's: a frame's
// leave word comes whenever the frame is left, and one that was let go without a question (an
// embedded page's first empty document, as its address loads) stays until the next dialog. So
// every dialog waits until the main loop has nothing else to hand over, the words queued before
// it among them, and is named by the last word then.

#include "gtk_internal.h"

#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/web_value.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::webview::gtk {

namespace {

constexpr char const* WORLD = "velmora-dialog-speaker";
constexpr char const* CHANNEL = "velmoraDialogSpeaker";
constexpr char const* SPEAKER_KEY = "velmora-dialog-speaker";

struct Speaker {
    bool leave = false;
    bool top = false;
    std::string host;
    // The document it spoke in, by the view's count of commits.
    std::uint64_t commit = 0;
};

// A dialog waiting to be named: the page's process waits on it, so it is the view's one.
struct Waiting {
    bool leave = false;
    std::string top_site;
    std::function<void(std::string)> named;
    // Which wait the posted jobs that end it belong to.
    std::uint64_t ticket = 0;
};

constexpr char const* WAITING_KEY = "velmora-dialog-speaker-waiting";
// Past this a word that has still not come is taken for none: a busy main loop never idles.
constexpr std::chrono::milliseconds WORD_WAIT { 2000 };
std::uint64_t g_tickets = 0;

Speaker* speaker_of(WebKitWebView* view) { return static_cast<Speaker*>(g_object_get_data(G_OBJECT(view), SPEAKER_KEY)); }

// The site named for a dialog by the word there is (or is not); the word is used up.
std::string named_site(WebKitWebView* view, bool leave, std::string top_site)
{
    auto* info = view_info(view);
    auto* speaker = speaker_of(view);
    // Each word names one dialog, of the document shown.
    bool const told = info && speaker && speaker->commit == info->commits && speaker->leave == leave && !speaker->host.empty();
    bool const top = told && speaker->top;
    auto const host = told ? speaker->host : std::string();
    if (speaker)
        g_object_set_data(G_OBJECT(view), SPEAKER_KEY, nullptr);
    if (top)
        return top_site;
    if (host.empty())
        return "An embedded page says";
    return fmt::format("An embedded page on {} says", WebValue::address_for_person(host));
}

// Names the waiting dialog with what there is now.
void name_waiting(WebKitWebView* view)
{
    auto* waiting = static_cast<Waiting*>(g_object_steal_data(G_OBJECT(view), WAITING_KEY));
    if (!waiting)
        return;
    auto named = std::move(waiting->named);
    auto site = named_site(view, waiting->leave, std::move(waiting->top_site));
    delete waiting;
    named(std::move(site));
}

// Ends the wait `ticket` of the view, unless the view or the wait is gone.
platform::MainJob end_wait(WebKitWebView* view, std::uint64_t ticket)
{
    return [weak = platform::GObjectWeak<WebKitWebView>(view), ticket] {
        auto view = weak.lock();
        if (!view || !view_info(view.get()))
            return;
        auto* waiting = static_cast<Waiting*>(g_object_get_data(G_OBJECT(view.get()), WAITING_KEY));
        if (waiting && waiting->ticket == ticket)
            name_waiting(view.get());
    };
}

void on_speaker(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    auto* info = view_info(view);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!info || !value || !jsc_value_is_string(value))
        return;
    // Only the browser's own world posts here; a host is short all the same.
    note_dialog_speaker(view, WebValue::from_engine(WebValue::Kind::Name, script_text(value)).kept());
}

}

void install_dialog_speaker(WebKitWebView* view)
{
    auto* manager = webkit_web_view_get_user_content_manager(view);
    auto add = [&](std::string_view source, char const* world) {
        auto* script = world ? webkit_user_script_new_for_world(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                             : webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    add(user_scripts::dialog_speaker_world(), WORLD);
    add(user_scripts::dialog_speaker_page(), nullptr);
    auto const signal = fmt::format("script-message-received::{}", CHANNEL);
    g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(on_speaker), view, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_in_world(manager, CHANNEL, WORLD);
}

void note_dialog_speaker(WebKitWebView* view, std::string_view word)
{
    auto* info = view_info(view);
    auto const first = word.find('\n');
    auto const second = first == std::string_view::npos ? std::string_view::npos : word.find('\n', first + 1);
    if (!info || second == std::string_view::npos)
        return;
    auto* speaker = speaker_of(view);
    if (!speaker) {
        speaker = new Speaker;
        g_object_set_data_full(G_OBJECT(view), SPEAKER_KEY, speaker, [](gpointer p) { delete static_cast<Speaker*>(p); });
    }
    speaker->leave = word.substr(0, first) == "leave";
    speaker->top = word.substr(first + 1, second - first - 1) == "1";
    speaker->host = std::string(word.substr(second + 1));
    speaker->commit = info->commits;
}

void name_dialog_speaker(WebKitWebView* view, bool leave, std::string top_site, std::function<void(std::string)> named)
{
    // One dialog at a time: the page's process waits on each.
    g_object_set_data(G_OBJECT(view), WAITING_KEY, nullptr);
    auto const ticket = ++g_tickets;
    auto* waiting = new Waiting { leave, std::move(top_site), std::move(named), ticket };
    g_object_set_data_full(G_OBJECT(view), WAITING_KEY, waiting, [](gpointer p) { delete static_cast<Waiting*>(p); });
    // Below every source of the engine's and the toolkit's: it runs once the queue holding the
    // words sent before the dialog has been handed over.
    platform::post_to_main_when_idle(end_wait(view, ticket));
    platform::post_to_main_after(WORD_WAIT, end_wait(view, ticket));
}

}
