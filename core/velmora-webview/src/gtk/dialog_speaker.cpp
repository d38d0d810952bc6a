// Which document of a browser tab's page asks with a dialog. The engine hands the browser a
// tab's alert, confirm, prompt and leave question with no word of the frame that asks, and an
// embedded page of another site that asked for a password was shown under the tab's site. Each
// frame's own world tells a script world of the browser's, which no page script reaches, that
// its document is about to ask; the engine's messages of a view arrive in the order the page
// sent them, so the last such word before a dialog is its document's. A frame's word can name
// only that frame, and a dialog that comes with no word, or with the word of another kind, is
// named as an embedded page's: only the top document's own word names the tab's site.

#include "gtk_internal.h"

#include <velmora/webview/gtk_values.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/web_value.h>

#include <fmt/format.h>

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

void on_speaker(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    auto* info = view_info(view);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!info || !value || !jsc_value_is_string(value))
        return;
    // Only the browser's own world posts here; a host is short all the same.
    auto const text = WebValue::from_engine(WebValue::Kind::Name, script_text(value)).kept();
    auto const first = text.find('\n');
    auto const second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    if (second == std::string::npos)
        return;
    auto* speaker = static_cast<Speaker*>(g_object_get_data(G_OBJECT(view), SPEAKER_KEY));
    if (!speaker) {
        speaker = new Speaker;
        g_object_set_data_full(G_OBJECT(view), SPEAKER_KEY, speaker, [](gpointer p) { delete static_cast<Speaker*>(p); });
    }
    speaker->leave = std::string_view(text).substr(0, first) == "leave";
    speaker->top = std::string_view(text).substr(first + 1, second - first - 1) == "1";
    speaker->host = text.substr(second + 1);
    speaker->commit = info->commits;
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

std::string dialog_speaker(WebKitWebView* view, bool leave, std::string top_site)
{
    auto* info = view_info(view);
    auto* speaker = static_cast<Speaker*>(g_object_get_data(G_OBJECT(view), SPEAKER_KEY));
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

}
