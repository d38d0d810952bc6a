/*
 * Plays the user interface in tests, so that platform code can run without a real one. An override
 * usually turns its arguments into texts and hands them with its own name to a private helper:
 * record() keeps the call, while flag(), text() and clipboard() keep it and then look the name up
 * in the script for the answer. Functions whose outcome comes later pass their callback id on
 * through answer_id(). What was recorded sits behind m_mutex and is copied out by the accessors;
 * the script and the hooks are read without that lock, so a test sets them up first.
 */
#pragma once

#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform::testing {

// A user interface that records every call of the whole callback catalogue (its name, its
// arguments as text and the thread it ran on) and answers from a script: flags default to true,
// texts to empty, per function name.
class RecordingUi final : public UiCallbacks {
public:
    // The thread is kept apart, in m_threads, so that a whole Call can be compared with an
    // expected one whatever thread it ran on.
    struct Call {
        std::string name;
        // In the order the override lists them, which may leave some out: present_surface keeps
        // only the id and the appid, and functions that go through with_id() leave out the
        // callback id.
        std::vector<std::string> args;
        bool operator==(Call const&) const = default;
    };

    // Script. Set before the calls are made.
    bool default_flag = true;
    // Keyed by the exact name the override records, such as "open_nyapp"; a name without an entry
    // answers default_flag. As that starts as true, questions are answered yes too:
    // host_appearance_dark says dark and is_wifi_enabled says on until a test sets them.
    std::map<std::string, bool> flags;
    // A name without an entry answers the empty text, so code that expects a word from
    // notification_permission gets one only when the test puts it here.
    std::map<std::string, std::string> texts;
    // The clipboard's answers, per function name; the default answer is an empty success.
    std::map<std::string, NativeClipboardReply> clipboard_replies;
    // autostart_is_enabled answers with a number, so it has this field of its own; an entry in
    // `flags` does not change its answer.
    std::int32_t autostart_enabled = 0;
    // This result and the next are answered as they stand, whatever uri is asked about. They start
    // as a success with the other fields at their defaults; a test of the failing case sets
    // `success` to false.
    VideoInfoResult video_info { .success = true };
    VideoThumbnailResult thumbnail { .success = true };
    // Called with (function name, callback id) by every function that takes a callback id;
    // answer through the callback registry from here (or later) to script the outcome.
    std::function<void(std::string const&, std::uint64_t)> on_callback_id;
    // Called with the function name by every function as it starts, before it is recorded; a
    // test may block here to play a user interface that does not answer.
    std::function<void(std::string const&)> on_call;

    // A copy made under the lock, so a test can walk it while other threads go on recording. A
    // call still held in on_call is not in it yet.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The thread each recorded call ran on, in call order.
    std::vector<std::thread::id> threads() const
    {
        // Index i here belongs to index i in calls(), since record() adds to both under one lock.
        // Calls may still be recorded between asking for the one list and the other, so the later
        // one can be longer.
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (auto const& call : m_calls)
            out.push_back(call.name);
        return out;
    }
    // None before the first call. The order is that of recording, which can differ from the order
    // in which calls on several threads began, as on_call may hold one of them up.
    std::optional<Call> last_call() const
    {
        std::lock_guard lock(m_mutex);
        if (m_calls.empty())
            return std::nullopt;
        return m_calls.back();
    }
    // The whole arguments of the latest present_surface, or none before the first. They are kept
    // before on_call runs, so they can be here while the call itself is not yet in calls().
    std::optional<PresentSurfaceArgs> last_surface() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_surface;
    }
    std::optional<PreviewMediaRequest> last_preview() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_preview;
    }
    std::optional<CompressVideoArgs> last_compress() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_compress;
    }

    // Recorded whatever the answer: a refusal scripted with flags["open_nyapp"] = false still
    // shows in calls(). Numbers become decimal text, so session 7 is "7".
    bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id,
        std::int32_t presentation, std::string const& panel_id) override
    {
        return flag("open_nyapp", { appid, webtag, str(session_id), str(presentation), panel_id });
    }
    bool close_nyapp(std::string const& appid, std::uint64_t session_id) override
    {
        return flag("close_nyapp", { appid, str(session_id) });
    }
    bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) override
    {
        return flag("navigate", { appid, webtag, str(animation_type) });
    }
    void show_nyapp_unavailable(std::string const& status) override { record("show_nyapp_unavailable", { status }); }
    // The id is recorded as an argument beside `ready`, and is not passed to on_callback_id.
    void page_webview_ready(std::uint64_t callback_id, bool ready) override
    {
        record("page_webview_ready", { str(callback_id), str(ready) });
    }
    bool update_tabbar_ui(std::string const& appid) override { return flag("update_tabbar_ui", { appid }); }
    bool update_orientation_ui(std::string const& appid) override { return flag("update_orientation_ui", { appid }); }
    void request_nyapp_main_activation(std::string const& appid) override
    {
        record("request_nyapp_main_activation", { appid });
    }
    bool update_navbar_ui(std::string const& appid) override { return flag("update_navbar_ui", { appid }); }
    // Returns nothing, so the flags play no part: the outcome is whatever on_callback_id does with
    // the id. With no hook set, this class leaves the id unanswered, which plays a user interface
    // that never replies.
    void update_tabbar_ui_async(std::string const& appid, std::uint64_t id) override
    {
        with_id("update_tabbar_ui_async", { appid }, id);
    }
    void get_capsule_rect(std::string const& appid, std::uint64_t id) override
    {
        with_id("get_capsule_rect", { appid }, id);
    }
    bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        return flag("start_pull_down_refresh", { appid, webtag });
    }
    bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        return flag("stop_pull_down_refresh", { appid, webtag });
    }
    bool apply_appearance(std::string const& appid, bool dark) override
    {
        return flag("apply_appearance", { appid, str(dark) });
    }
    void on_home_first_ready() override { record("on_home_first_ready", {}); }
    void show_splash_campaign(std::string const& image_path, std::uint32_t duration_ms) override
    {
        record("show_splash_campaign", { image_path, str(duration_ms) });
    }
    void end_background_grace(std::uint64_t token) override { record("end_background_grace", { str(token) }); }

    bool present_surface(PresentSurfaceArgs const& args) override
    {
        {
            // The inner block lets go of the mutex before flag(), which locks it again in
            // record(). A std::mutex is not recursive: locking it twice on one thread is undefined
            // and usually hangs.
            std::lock_guard lock(m_mutex);
            m_last_surface = args;
        }
        return flag("present_surface", { args.id, args.appid });
    }
    bool show_surface(std::string const& id, std::string const& appid) override
    {
        return flag("show_surface", { id, appid });
    }
    bool close_surface(std::string const& id, std::string const& appid, std::string const& reason) override
    {
        return flag("close_surface", { id, appid, reason });
    }
    bool hide_surface(std::string const& id, std::string const& appid) override
    {
        return flag("hide_surface", { id, appid });
    }
    bool set_managed_surface_visible(
        std::string const& id, bool visible, std::string const& role, std::string const& edge) override
    {
        return flag("set_managed_surface_visible", { id, str(visible), role, edge });
    }
    bool open_managed_native_surface(std::string const& id, std::string const& capability,
        std::string const& instance_key, std::string const& role, std::string const& edge) override
    {
        return flag("open_managed_native_surface", { id, capability, instance_key, role, edge });
    }
    bool destroy_managed_surface(std::string const& id, std::string const& role) override
    {
        return flag("destroy_managed_surface", { id, role });
    }

    // The window, then the plan's size class.
    bool present_layout(std::string const& window_id, PresentationPlan const& plan) override
    {
        return flag("present_layout", { window_id, plan.size_class });
    }

    bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url,
        std::int32_t target) override
    {
        return flag("open_url", { owner_appid, str(owner_session_id), url, str(target) });
    }
    // The scripted id is not used up: it stays in `texts` and is answered again at the next call,
    // until the test changes it.
    std::string take_opened_url_tab_id() override { return text("take_opened_url_tab_id", {}); }
    bool close_browser_tab(std::string const& tab_id) override { return flag("close_browser_tab", { tab_id }); }
    bool activate_browser_tab(std::string const& tab_id) override { return flag("activate_browser_tab", { tab_id }); }
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id) override
    {
        return flag("prepare_internal_browser_tab_for_input", { tab_id });
    }
    bool open_builtin_browser_page(std::int32_t page) override
    {
        return flag("open_builtin_browser_page", { str(page) });
    }
    // Each tab as "<id> main", "<id> aside" or "<id> docked", then "current <id>" when there is one.
    void browser_tabs_changed(platform::BrowserTabList const& tabs) override
    {
        // Tabs "1" in the main place and "2" aside, with "2" current, give "1 main", "2 aside",
        // "current 2". A place that is neither Aside nor Docked reads as main.
        std::vector<std::string> listed;
        for (auto const& tab : tabs.tabs)
            listed.push_back(tab.tab_id
                + (tab.place == BrowserTabPlace::Aside       ? " aside"
                        : tab.place == BrowserTabPlace::Docked ? " docked"
                                                               : " main"));
        if (!tabs.current_tab_id.empty())
            listed.push_back("current " + tabs.current_tab_id);
        record("browser_tabs_changed", std::move(listed));
    }
    // One word a part: "entry <id>", "removed <id>", "groups", "favicon", "whole".
    void browser_bookmarks_changed(platform::BookmarksChange const& change) override
    {
        // The parts keep one order whatever the change holds, so a test can compare the list
        // directly: a changed entry "b1" together with the groups gives "entry b1", "groups". A
        // change with nothing in it is recorded without args.
        std::vector<std::string> parts;
        for (auto const& entry : change.entries)
            parts.push_back("entry " + entry.id);
        for (auto const& id : change.removed)
            parts.push_back("removed " + id);
        if (change.groups)
            parts.push_back("groups");
        if (change.favicon)
            parts.push_back("favicon");
        if (change.whole)
            parts.push_back("whole");
        {
            std::lock_guard lock(m_mutex);
            // m_calls.size() is the index this call will have once record() adds it, provided no
            // other call is recorded in between. With three calls so far, the change is numbered
            // 3. The lock must end before record(), which takes it again.
            m_bookmark_changes.emplace_back(m_calls.size(), change);
        }
        record("browser_bookmarks_changed", std::move(parts));
    }
    // The bookmark changes told from the call numbered `from` on, whole.
    std::vector<platform::BookmarksChange> bookmark_changes_since(std::size_t from) const
    {
        // `from` counts from zero and is itself included. A test takes calls().size() before it
        // acts, say 3, and gets the changes numbered 3 and up, leaving out those told earlier.
        std::lock_guard lock(m_mutex);
        std::vector<platform::BookmarksChange> changes;
        for (auto const& [at, change] : m_bookmark_changes)
            if (at >= from)
                changes.push_back(change);
        return changes;
    }
    bool present_internal_browser_tab(std::string const& tab_id) override
    {
        return flag("present_internal_browser_tab", { tab_id });
    }

    void show_toast(ToastOptions const& o) override
    {
        // The icon and the position are recorded as their numbers, since fmt has no text for a
        // scoped enum unless it is given a formatter.
        record("show_toast",
            { o.title, str(static_cast<std::uint32_t>(o.icon)), o.image, str(o.duration), str(o.mask),
                str(static_cast<std::uint32_t>(o.position)) });
    }
    void hide_toast() override { record("hide_toast", {}); }
    void show_modal(std::string const& appid, ModalOptions const& o, std::uint64_t id) override
    {
        with_id("show_modal",
            { appid, o.title, o.content, str(o.show_cancel), o.cancel_text, o.cancel_color, o.confirm_text, o.confirm_color },
            id);
    }
    void show_action_sheet(std::string const& appid, ActionSheetOptions const& o, std::uint64_t id) override
    {
        // The options have no count of their own, so a test finds them by position: after the
        // appid and before the last two args, the cancel text and the item colour. Appid "a" with
        // options "x" and "y" gives five args, the options at 1 and 2.
        std::vector<std::string> args { appid };
        args.insert(args.end(), o.options.begin(), o.options.end());
        args.push_back(o.cancel_text);
        args.push_back(o.item_color);
        with_id("show_action_sheet", std::move(args), id);
    }
    // The actions are recorded as one text: "id:label:style" each, joined by commas.
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path) override
    {
        // Joining the actions keeps the later args in their places however many there are: eight
        // args in all, the fourth empty when there is no action. An action "ok" labelled "Open"
        // whose style is number 1 reads "ok:Open:1".
        std::vector<std::string> words;
        for (auto const& action : actions)
            words.push_back(fmt::format("{}:{}:{}", action.id, action.label, static_cast<int>(action.style)));
        return flag("desktop_banner_show",
            { id, title, body, fmt::format("{}", fmt::join(words, ",")), background, str(dismissible), source_name,
                source_icon_path });
    }
    bool desktop_banner_hide() override { return flag("desktop_banner_hide", {}); }
    bool set_tray_visible(bool visible) override { return flag("set_tray_visible", { str(visible) }); }
    bool set_tray_click_intercept(bool intercept) override
    {
        return flag("set_tray_click_intercept", { str(intercept) });
    }
    bool set_tray_icon(std::string const& icon) override { return flag("set_tray_icon", { icon }); }
    // One text per entry: "-" for a separator, else the label, "off" when greyed, "on" when ticked.
    bool set_tray_menu(std::vector<TrayMenuItem> const& items) override
    {
        // Both marks can follow one label, "off" first: a greyed and ticked "Sync" reads "Sync off
        // on". A separator's label and marks are ignored, and an empty menu is recorded without
        // args.
        std::vector<std::string> entries;
        for (auto const& item : items)
            entries.push_back(item.separator
                    ? std::string("-")
                    : fmt::format("{}{}{}", item.label, item.enabled ? "" : " off", item.checked ? " on" : ""));
        return flag("set_tray_menu", std::move(entries));
    }
    bool set_tray_title(std::string const& text) override { return flag("set_tray_title", { text }); }
    bool set_tray_badge(std::string const& text) override { return flag("set_tray_badge", { text }); }
    bool set_app_badge(std::string const& text) override { return flag("set_app_badge", { text }); }
    bool set_control_session_indicator(bool visible) override
    {
        return flag("set_control_session_indicator", { str(visible) });
    }
    bool autostart_is_supported() override { return flag("autostart_is_supported", {}); }
    std::int32_t autostart_is_enabled() override
    {
        record("autostart_is_enabled", {});
        return autostart_enabled;
    }
    bool autostart_set_enabled(bool enabled) override { return flag("autostart_set_enabled", { str(enabled) }); }
    // One text per pin: "kind:key".
    bool set_shell_pins(std::vector<ShellPinItem> const& pins) override
    {
        std::vector<std::string> entries;
        for (auto const& pin : pins)
            entries.push_back(pin.kind + ":" + pin.key);
        return flag("set_shell_pins", std::move(entries));
    }
    // One text per action: "generation:id:placement:label", then "=value", "@icon" and " disabled"
    // for what it has.
    bool set_sidebar_actions(std::vector<SidebarAction> const& actions) override
    {
        // A value that is present but empty still adds "=", which tells it apart from no value;
        // "@" works the same way for the icon. Generation 2, id "mail", placement "top", label
        // "Mail" and value "5", disabled, reads "2:mail:top:Mail=5 disabled".
        std::vector<std::string> entries;
        for (auto const& a : actions)
            entries.push_back(fmt::format("{}:{}:{}:{}{}{}{}", a.generation, a.id, a.placement, a.label,
                a.value ? "=" + *a.value : "", a.icon_path ? "@" + *a.icon_path : "", a.disabled ? " disabled" : ""));
        return flag("set_sidebar_actions", std::move(entries));
    }
    // The version, then "store" for an update the store holds.
    bool notify_app_update_ready(UpdateReadyInfo const& info) override
    {
        return flag("notify_app_update_ready", { info.version, info.open_store ? "store" : "direct" });
    }
    void display_language_changed() override { record("display_language_changed", {}); }
    void nyapp_registry_changed() override { record("nyapp_registry_changed", {}); }
    bool exit_app() override { return flag("exit_app", {}); }
    bool host_appearance_dark() override { return flag("host_appearance_dark", {}); }
    void set_host_color_mode(std::int32_t mode) override { record("set_host_color_mode", { str(mode) }); }

    std::string notification_permission() override { return text("notification_permission", {}); }
    std::string notification_request_permission() override { return text("notification_request_permission", {}); }
    // Answers at once with the scripted text. The delivery time is only recorded, and nothing is
    // put off until then.
    std::string notification_show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& activation_token, std::int64_t deliver_at_ms, bool silent) override
    {
        return text("notification_show", { id, title, body, activation_token, str(deliver_at_ms), str(silent) });
    }
    bool notification_cancel(std::string const& id) override { return flag("notification_cancel", { id }); }
    bool notification_cancel_all() override { return flag("notification_cancel_all", {}); }
    std::string notification_last_error() override { return text("notification_last_error", {}); }

    // Nothing is stored: a clipboard_read after this gives its own scripted reply, not the payload
    // written here. A test that needs the round trip scripts both.
    NativeClipboardReply clipboard_write(std::string const& kind, std::string const& payload, std::string const& appid) override
    {
        return clipboard("clipboard_write", { kind, payload, appid });
    }
    NativeClipboardReply clipboard_read(std::string const& kind, std::string const& image_output_path) override
    {
        return clipboard("clipboard_read", { kind, image_output_path });
    }
    NativeClipboardReply clipboard_clear() override { return clipboard("clipboard_clear", {}); }
    NativeClipboardReply clipboard_types() override { return clipboard("clipboard_types", {}); }

    // The files are recorded as one text, joined by commas.
    bool share(std::string const& title, std::string const& text, std::string const& url,
        std::vector<std::string> const& files, std::uint64_t id) override
    {
        // Only an accepted share passes its id to on_callback_id; after a refusal the returned
        // false is the whole answer. Inside this function `text` is the parameter, which hides the
        // helper text().
        bool answer = flag("share", { title, text, url, fmt::format("{}", fmt::join(files, ",")) });
        if (answer)
            answer_id("share", id);
        return answer;
    }
    void start_wifi(std::uint64_t id) override { with_id("start_wifi", {}, id); }
    void stop_wifi(std::uint64_t id) override { with_id("stop_wifi", {}, id); }
    void connect_wifi(std::uint64_t id, std::string const& ssid, std::optional<std::string> const& password) override
    {
        // A missing password is recorded as "none" and an empty one as an empty text, so the two
        // can be told apart.
        with_id("connect_wifi", { ssid, password ? *password : "none" }, id);
    }
    void get_wifi_list(std::uint64_t id) override { with_id("get_wifi_list", {}, id); }
    void get_connected_wifi(std::uint64_t id) override { with_id("get_connected_wifi", {}, id); }
    bool is_wifi_enabled() override { return flag("is_wifi_enabled", {}); }
    // The flag "is_wifi_enabled", or none when the flag "wifi_power_unknown" is set; runs
    // `on_wifi_power` first, on the asking thread.
    std::optional<bool> wifi_power() override
    {
        // The hook runs before the script is read, so it may still change the flags for this very
        // answer, or block to play a slow system.
        if (on_wifi_power)
            on_wifi_power();
        // An unknown power returns before flag() is reached, so it leaves nothing in calls() and
        // does not run on_call. A known one is recorded under "is_wifi_enabled", just like the
        // plain question.
        if (auto unknown = flags.find("wifi_power_unknown"); unknown != flags.end() && unknown->second)
            return std::nullopt;
        return flag("is_wifi_enabled", {});
    }
    std::function<void()> on_wifi_power;
    // A listener's id is recorded, and on_callback_id is not called: a test reads the id from the
    // args, to send events to it or to match it with the later removal.
    void add_wifi_state_listener(std::uint64_t id) override { record("add_wifi_state_listener", { str(id) }); }
    void remove_wifi_state_listener(std::uint64_t id) override { record("remove_wifi_state_listener", { str(id) }); }
    void get_network_info(std::uint64_t id) override { with_id("get_network_info", {}, id); }
    void add_network_change_listener(std::uint64_t id) override
    {
        record("add_network_change_listener", { str(id) });
    }
    void remove_network_change_listener(std::uint64_t id) override
    {
        record("remove_network_change_listener", { str(id) });
    }
    bool review_document(std::string const& file_path, std::string const& mime_type, bool show_menu) override
    {
        return flag("review_document", { file_path, mime_type, str(show_menu) });
    }
    bool open_document_external(std::string const& file_path, std::string const& mime_type, bool show_menu) override
    {
        return flag("open_document_external", { file_path, mime_type, str(show_menu) });
    }
    bool reveal_in_file_manager(std::string const& path) override { return flag("reveal_in_file_manager", { path }); }

    // Recorded with its three callback ids; the request itself is kept as last_preview().
    bool preview_media(PreviewMediaRequest const& request) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_last_preview = request;
        }
        // These ids do not go to on_callback_id; a test that scripts the preview's outcome takes
        // them from the args or from last_preview().
        return flag("preview_media",
            { str(request.callback_id), str(request.presented_callback_id), str(request.change_callback_id) });
    }
    bool cancel_preview_media(std::uint64_t callback_id) override
    {
        return flag("cancel_preview_media", { str(callback_id) });
    }
    // The source types are recorded as one text, joined by commas.
    bool pick_media(std::uint32_t max_count, std::string const& mode, std::vector<std::string> const& source_types,
        std::string const& camera_facing, std::optional<std::uint32_t> max_duration, std::uint64_t id) override
    {
        // As with share, the id goes on to on_callback_id only when the flag accepts the call. An
        // absent duration limit reads "none", which keeps it apart from a limit of 0, "0".
        bool answer = flag("pick_media",
            { str(max_count), mode, fmt::format("{}", fmt::join(source_types, ",")), camera_facing, max_duration ? str(*max_duration) : "none" });
        if (answer)
            answer_id("pick_media", id);
        return answer;
    }
    bool compress_video(CompressVideoArgs const& args) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_last_compress = args;
        }
        // Only the source is recorded as text; a test reads the rest of the request from
        // last_compress(). The flag is the whole answer, as on_callback_id is not called here.
        return flag("compress_video", { args.source_uri });
    }
    bool cancel_compress_video(std::uint64_t callback_id) override
    {
        return flag("cancel_compress_video", { str(callback_id) });
    }
    VideoInfoResult get_video_info(std::string const& uri) override
    {
        record("get_video_info", { uri });
        return video_info;
    }
    VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality,
        std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms,
        std::string const& output_path) override
    {
        // No picture is written to output_path, even when the scripted result is a success. Code
        // that goes on to open the thumbnail needs the test to put a file there.
        record("extract_video_thumbnail",
            { source_uri, str(quality), str(target_width), str(target_height), str(time_ms), output_path });
        return thumbnail;
    }
    bool set_video_player_callback(std::string const& component_id, std::uint64_t callback_id) override
    {
        return flag("set_video_player_callback", { component_id, str(callback_id) });
    }
    // Recorded as the component, the command's word and its seconds (empty for a command without).
    bool dispatch_video_command(std::string const& component_id, VideoCommand const& command) override
    {
        // Stays empty for commands other than these two, so that each command is recorded with the
        // same three args.
        std::string seconds;
        if (auto const* seek = std::get_if<VideoSeek>(&command))
            seconds = str(seek->seconds);
        else if (auto const* set = std::get_if<VideoSetDuration>(&command))
            seconds = str(set->seconds);
        return flag("dispatch_video_command", { component_id, video_command_name(command), std::move(seconds) });
    }

private:
    // fmt writes a bool as "true" or "false", and expected args in tests have to be spelled that
    // way.
    template<typename T>
    static std::string str(T const& value)
    {
        return fmt::format("{}", value);
    }

    void record(std::string name, std::vector<std::string> args)
    {
        // Called before the lock is taken, so a hook that blocks holds up only its own caller
        // while other threads go on recording, and a hook may itself use calls() without a
        // deadlock.
        if (on_call)
            on_call(name);
        std::lock_guard lock(m_mutex);
        m_calls.push_back({ std::move(name), std::move(args) });
        m_threads.push_back(std::this_thread::get_id());
    }
    // Records first and looks up the answer afterwards, so on_call may still change the flag for
    // the call it is told of. find() is used because flags[name] would add a false entry for an
    // unscripted name and so override default_flag.
    bool flag(std::string const& name, std::vector<std::string> args)
    {
        record(name, std::move(args));
        auto it = flags.find(name);
        return it == flags.end() ? default_flag : it->second;
    }
    std::string text(std::string const& name, std::vector<std::string> args)
    {
        record(name, std::move(args));
        auto it = texts.find(name);
        return it == texts.end() ? std::string() : it->second;
    }
    NativeClipboardReply clipboard(std::string const& name, std::vector<std::string> args)
    {
        record(name, std::move(args));
        auto it = clipboard_replies.find(name);
        return it == clipboard_replies.end() ? NativeClipboardReply {} : it->second;
    }
    // Runs on the calling thread, with the call already recorded and no lock held, while the
    // caller still waits for the override to return. A hook that answers right here plays an
    // outcome that arrives before the call returns; one that keeps the id and answers later plays
    // the other order.
    void answer_id(std::string const& name, std::uint64_t id)
    {
        if (on_callback_id)
            on_callback_id(name, id);
    }
    // Leaves the id out of the recorded args, so a test can write down the expected call without
    // knowing the id. The hook is then the one place where the test sees it.
    void with_id(std::string const& name, std::vector<std::string> args, std::uint64_t id)
    {
        record(name, std::move(args));
        answer_id(name, id);
    }

    // Guards the fields below, but not the script and hooks above. Mutable because the const
    // accessors lock it too.
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    // Each change with the index in m_calls of the call that told it, for
    // bookmark_changes_since().
    std::vector<std::pair<std::size_t, platform::BookmarksChange>> m_bookmark_changes;
    std::vector<std::thread::id> m_threads;
    std::optional<PresentSurfaceArgs> m_last_surface;
    std::optional<CompressVideoArgs> m_last_compress;
    std::optional<PreviewMediaRequest> m_last_preview;
};

}
