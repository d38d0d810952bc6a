/*
 * Shows pictures and videos one at a time in a window and reports to the caller through callback
 * ids. preview() resolves the sources, ends the preview or fetch before it, and shows local items
 * at once; if an item is remote, a detached thread downloads first and posts the result back to
 * the main thread. The state belongs to the main thread, while the download thread works on
 * copies, a weak pointer and a shared cancel flag. show() builds the window and present() must
 * follow it, since it decides when the call hears that the preview is on screen. finish() ends a
 * shown preview and end_fetch() a running download, each answering its call.
 */
#include "media_preview.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/ui/nyapp/media/video_component.h>

#include "video_component.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

namespace velmora::ui {

namespace stdfs = std::filesystem;

namespace {

constexpr char const* TAG = "MediaPreview";
// The failure a preview's call hears when its first item cannot be shown.
constexpr std::uint32_t OPERATION_FAILED = 1001;

bool is_remote(std::string const& url)
{
    auto const lower = base::to_ascii_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// A source's path as something to show: a URL with a scheme stays a URL (a file URL becomes
// its path), anything else is a file path.
std::string resolve_source(std::string const& path)
{
    auto const trimmed = std::string(base::trim(path));
    gchar* scheme = g_uri_parse_scheme(trimmed.c_str());
    if (!scheme)
        return trimmed;
    bool const file = g_ascii_strcasecmp(scheme, "file") == 0;
    g_free(scheme);
    if (!file)
        return trimmed;
    gchar* local = g_filename_from_uri(trimmed.c_str(), nullptr, nullptr);
    // A file URL that GLib cannot convert is kept as its text. In one that it can, escapes are
    // undone, so %20 becomes a space.
    std::string out = local ? local : trimmed;
    g_free(local);
    return out;
}

// A negative index is reported as 0: "manual" with -1 gives {"lastIndex":0,"reason":"manual"}.
std::string result_text(std::string_view reason, std::int64_t last_index)
{
    return nlohmann::json { { "reason", reason }, { "lastIndex", std::max<std::int64_t>(last_index, 0) } }.dump();
}

}

// The kind is 1 for a video and 0 for anything else; draw_item() tests for 1.
MediaPreviewRequest media_preview_request(platform::PreviewMediaRequest const& request)
{
    MediaPreviewRequest out { .start_index = request.start_index };
    for (auto const& source : request.sources)
        out.sources.push_back({ source.path, source.media_type == platform::PreviewMediaType::Video ? 1 : 0 });
    return out;
}

// The whole type must match, in any letter case: "IMAGE/PNG" gives "png", while a type with
// parameters behind it gives none and leaves the choice to the caller.
std::optional<std::string> preview_extension_for_mime_type(std::optional<std::string> const& mime_type)
{
    if (!mime_type)
        return std::nullopt;
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        { "image/jpeg", "jpg" }, { "image/jpg", "jpg" }, { "image/png", "png" }, { "image/gif", "gif" },
        { "image/webp", "webp" }, { "image/heic", "heic" }, { "image/heif", "heic" }, { "video/mp4", "mp4" },
        { "video/quicktime", "mov" }, { "video/webm", "webm" },
    };
    auto const lower = base::to_ascii_lower(*mime_type);
    for (auto const& [type, extension] : TABLE)
        if (lower == type)
            return std::string(extension);
    return std::nullopt;
}

// Finds the first remaining item at or after the asked start, else the last one. It relies on
// ascending indexes: with {0, 2, 5}, start 1 gives position 1 and start 9 gives position 2. An
// empty list gives 0.
std::size_t preview_start_position(std::vector<std::int64_t> const& source_indexes, std::int64_t start)
{
    for (std::size_t p = 0; p < source_indexes.size(); ++p)
        if (source_indexes[p] >= start)
            return p;
    return source_indexes.empty() ? 0 : source_indexes.size() - 1;
}

// Turns the item list into local paths, downloading the remote ones. Unset paths in the result
// mean failure. Paths and source indexes stay parallel, and an item that failed is left out of
// both: a local file, a failed download and a good one give the indexes {0, 2}.
MaterializedPreview materialize_remote_preview_items(
    std::vector<std::string> const& items, PreviewDownloader const& download, std::function<bool()> const& cancelled)
{
    MaterializedPreview out;
    if (std::ranges::none_of(items, is_remote)) {
        out.paths = items;
        for (std::size_t i = 0; i < items.size(); ++i)
            out.source_indexes.push_back(static_cast<std::int64_t>(i));
        return out;
    }
    auto const uuid = base::to_ascii_upper(base::random_uuid_v4());
    auto const directory = stdfs::temp_directory_path() / ("velmora-preview-" + uuid);
    std::error_code ec;
    // create_directories also returns false for a directory that was there already, so the result
    // goes on only with one made by this call.
    if (!stdfs::create_directories(directory, ec) || ec)
        return out;
    std::vector<std::string> paths;
    std::vector<std::int64_t> indexes;
    std::size_t downloaded = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!is_remote(items[i])) {
            paths.push_back(items[i]);
            indexes.push_back(static_cast<std::int64_t>(i));
            continue;
        }
        // The flag is read between downloads and is not handed to them, so one under way runs to
        // its end. What was fetched so far is still returned, with its directory, for the receiver
        // to dispose of.
        if (cancelled())
            break;
        if (auto file = download(items[i], directory, static_cast<std::int64_t>(i))) {
            paths.push_back(file->string());
            indexes.push_back(static_cast<std::int64_t>(i));
            ++downloaded;
        }
    }
    // At least one item was remote here, so without a single download the whole request fails,
    // even if local items were collected.
    if (downloaded == 0) {
        stdfs::remove_all(directory, ec);
        return out;
    }
    out.paths = std::move(paths);
    out.source_indexes = std::move(indexes);
    // From here the receiver owns the directory: finish() removes it with the preview, or the
    // posted work removes it when its fetch is no longer current.
    out.cache_directory = directory;
    return out;
}

// Downloads under a staging name, because the final extension depends on the MIME type that comes
// with the answer, and then renames within the same directory.
std::optional<stdfs::path> download_preview_item(std::string const& url, stdfs::path const& directory, std::int64_t index)
{
    auto const staging = directory / fmt::format(".item-{}.part", index);
    auto fetched = transfer::download::download_to_path_with_behavior(staging, { url, {} }, std::nullopt, std::nullopt, {}, nullptr);
    if (!fetched) {
        VELMORA_LOG_WARN(TAG, "previewMedia skipped remote item {}\n{}", index, fetched.error().message);
        return std::nullopt;
    }
    auto extension = preview_extension_for_mime_type(fetched->mime_type);
    if (!extension) {
        // The path's own extension, as written, else "dat".
        auto const head = url.substr(0, url.find_first_of("?#"));
        // The search starts behind the "://", so an address with a bare host has no name and ends
        // as "dat" instead of taking the host's last part for an extension.
        auto const after_host = head.find('/', head.find("://") == std::string::npos ? 0 : head.find("://") + 3);
        auto const name = after_host == std::string::npos ? std::string() : head.substr(head.find_last_of('/') + 1);
        auto const dot = name.find_last_of('.');
        // "clip.MOV" gives "MOV"; "clip" and "clip." both give "dat".
        extension = dot == std::string::npos || dot + 1 == name.size() ? std::string("dat") : name.substr(dot + 1);
    }
    auto const target = directory / fmt::format("item-{}.{}", index, *extension);
    std::error_code ec;
    stdfs::remove(target, ec);
    // The rename sets ec anew, so the outcome of the remove before it does not count.
    stdfs::rename(fetched->path, target, ec);
    if (ec) {
        VELMORA_LOG_WARN(TAG, "previewMedia skipped remote item {}\n{}", index, ec.message());
        return std::nullopt;
    }
    return target;
}

// ---- the window

struct MediaPreview::State : std::enable_shared_from_this<MediaPreview::State> {
    // Takes a callback id, whether the call succeeded, and the text of the answer.
    Send send;
    PreviewDownloader download;
    std::function<void()> close_document;

    // The shown preview.
    struct Shown {
        // GTK keeps a top-level window alive until it is destroyed, so a plain pointer serves
        // until finish().
        GtkWidget* window = nullptr;
        GtkWidget* content = nullptr;
        GtkWidget* index_label = nullptr;
        // Paths, source indexes and kinds run in parallel: entry p holds a file, its index in the
        // caller's list and its kind. `position` counts in these lists, not in the caller's.
        std::vector<std::string> paths;
        std::vector<std::int64_t> source_indexes;
        std::vector<std::int32_t> kinds;
        std::size_t position = 0;
        // Becomes 0 once the call has been answered with a failure, which keeps finish() from
        // answering it again.
        std::uint64_t callback_id = 0;
        std::uint64_t change_callback_id = 0;
        // Source indexes start at 0, so -1 lets the first report through.
        std::int64_t last_notified = -1;
        std::optional<stdfs::path> cache_directory;
        // The player of a video item, drawn into `content`.
        std::unique_ptr<nyapp::VideoComponent> video;
        // The last frame taken from a layout pass, kept so that an unchanged size queues nothing.
        nyapp::ComponentRect video_frame;
        // Which drawing of an item is current: a player's report of an item drawn before is
        // stale.
        std::uint64_t drawn = 0;
        // Until the first item is on screen: the presentation's callback (0: none asked).
        bool presenting = false;
        std::uint64_t presented_callback_id = 0;
    };
    std::optional<Shown> shown;
    base::ThreadChecker thread;

    // A download under way. Its id tells the posted result whether this fetch is still the current
    // one.
    struct Fetch {
        std::string id;
        std::uint64_t callback_id = 0;
        // Shared with the download thread, which may run on after this record, or the whole state,
        // is gone.
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };
    std::optional<Fetch> fetch;

    // Gives the index in the caller's list: with source indexes {0, 2}, position 1 gives 2. With
    // nothing shown it gives 0.
    std::int64_t current_source() const
    {
        if (!shown || shown->paths.empty())
            return 0;
        auto const p = std::min(shown->position, shown->paths.size() - 1);
        return p < shown->source_indexes.size() ? shown->source_indexes[p] : static_cast<std::int64_t>(p);
    }

    // Ends the shown preview and answers its call with the reason and the last item seen.
    // `close_window` is false when the window is already being destroyed. With nothing shown it
    // does nothing, so a second call sends no second answer.
    void finish(std::string_view reason, bool close_window)
    {
        if (!shown)
            return;
        auto ended = std::move(*shown);
        std::int64_t const last = [&] {
            // The test for an empty list keeps size() - 1 from wrapping round to a huge number.
            auto const p = std::min(ended.position, ended.paths.empty() ? 0 : ended.paths.size() - 1);
            return p < ended.source_indexes.size() ? ended.source_indexes[p] : static_cast<std::int64_t>(p);
        }();
        // A window closed while its first video loaded was on screen all the same.
        if (ended.presenting && ended.presented_callback_id != 0)
            send(ended.presented_callback_id, true, "{}");
        // Emptied before the window is destroyed and before the final answer, so whatever those
        // set off finds no preview here.
        shown.reset();
        // The player draws into a widget inside the window, so it goes before the window does.
        ended.video.reset();
        // Without this, destroying the window below would come back through on_destroy().
        g_signal_handlers_disconnect_by_data(ended.window, this);
        if (close_window)
            gtk_widget_destroy(ended.window);
        if (ended.cache_directory) {
            std::error_code ec;
            // The files go after the player that may have been reading them; a failed removal is
            // ignored.
            stdfs::remove_all(*ended.cache_directory, ec);
        }
        // A preview whose call was answered with its refusal has nothing more to tell.
        if (ended.callback_id != 0)
            send(ended.callback_id, true, result_text(reason, last));
    }

    // Answers the call at once without waiting for the thread. The flag stops the thread before
    // its next download, and its posted result then finds this fetch gone and removes its files.
    void end_fetch()
    {
        if (!fetch)
            return;
        auto ended = std::move(*fetch);
        fetch.reset();
        ended.cancelled->store(true);
        send(ended.callback_id, true, result_text("interrupted", 0));
    }

    // Makes room for a new preview. A window or fetch still there answers its own call with
    // "interrupted" before the new one is stored.
    void supersede()
    {
        if (close_document)
            close_document();
        finish("interrupted", true);
        end_fetch();
    }

    // Reports the caller's index, not the position, and stays silent when it equals the last one
    // reported or when no change callback was given.
    void notify_change()
    {
        if (!shown || shown->change_callback_id == 0)
            return;
        auto const index = current_source();
        if (index == shown->last_notified)
            return;
        shown->last_notified = index;
        send(shown->change_callback_id, true, fmt::format("{{\"index\":{}}}", index));
    }

    // The preview is on screen once its first item is: a picture at once, a video once its
    // player has loaded it (or the person moved on, or closed it). Only then is the call told
    // that it was presented, and which item shows.
    void present(std::uint64_t presented_callback_id)
    {
        if (!shown)
            return;
        shown->presenting = true;
        shown->presented_callback_id = presented_callback_id;
        // A picture has no player, nor has a video whose path gave no URI, so both settle now.
        // With a player, the first of its load report, a step, a refusal or finish() settles it.
        if (!shown->video)
            settle_presentation();
    }

    void settle_presentation()
    {
        // Each later "playing" report and each step come here too, and stop at this test.
        if (!shown || !shown->presenting)
            return;
        shown->presenting = false;
        // The id is taken out before it is used, so the answer goes out once; the first index
        // follows it.
        if (auto const id = std::exchange(shown->presented_callback_id, 0); id != 0)
            send(id, true, "{}");
        notify_change();
    }

    // The item's content goes above the preview's controls, in place of the one before.
    void place_content(GtkWidget* content)
    {
        auto& s = *shown;
        gtk_widget_set_vexpand(content, TRUE);
        s.content = content;
        auto* box = gtk_bin_get_child(GTK_BIN(s.window));
        gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
        gtk_box_reorder_child(GTK_BOX(box), content, 0);
        gtk_widget_show_all(content);
    }

    // A video the player cannot play (refused, or no media) says why in its place; when it was
    // the first item, the call fails with it rather than hearing that the preview was presented.
    void refuse_item(std::string const& path, std::string const& words)
    {
        auto& s = *shown;
        // The player goes first, as it draws into the content destroyed next.
        s.video.reset();
        if (s.content)
            gtk_widget_destroy(s.content);
        auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_set_name(content, "velmora-media-preview-refusal");
        gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(content), gtk_image_new_from_icon_name("video-x-generic", GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(content), gtk_label_new(stdfs::path(path).filename().c_str()), FALSE, FALSE, 0);
        auto* why = gtk_label_new(("This video cannot be played: " + words).c_str());
        gtk_label_set_line_wrap(GTK_LABEL(why), TRUE);
        gtk_box_pack_start(GTK_BOX(content), why, FALSE, FALSE, 0);
        place_content(content);
        // An item reached by a step is past the presentation, so its refusal shows in the window
        // and the call hears nothing of it.
        if (!s.presenting)
            return;
        s.presenting = false;
        s.presented_callback_id = 0;
        // The call fails with the text "1001". Its id is cleared in the same step, so closing the
        // window later sends no second result, and the presentation callback has been dropped
        // unsent.
        send(std::exchange(s.callback_id, 0), false, std::to_string(OPERATION_FAILED));
    }

    // What the player of the item drawn `drawn` tells: its load, or its failure and why.
    void video_event(std::uint64_t drawn, nlohmann::json const& event)
    {
        // A step raises the count, so with the third drawing on screen a report tagged 2 is
        // dropped.
        if (!shown || shown->drawn != drawn || !event.is_object())
            return;
        auto const name = event.value("event", std::string());
        if (name == "loadedmetadata" || name == "playing") {
            settle_presentation();
            return;
        }
        if (name != "error")
            return;
        std::string words = "it is no media this preview can play";
        if (auto const detail = event.find("detail"); detail != event.end() && detail->is_object())
            if (auto const message = detail->find("message"); message != detail->end() && message->is_string())
                words = message->get<std::string>();
        // The player is mid-report: it goes on the main loop's next turn.
        gtk::run_later([weak = weak_from_this(), drawn, words] {
            // Tested again, because a step or a close may come between the report and this turn of
            // the loop.
            if (auto alive = weak.lock(); alive && alive->shown && alive->shown->drawn == drawn)
                alive->refuse_item(alive->shown->paths[alive->shown->position], words);
        });
    }

    // Replaces the window's content with the item at `position`; it needs a shown preview with at
    // least one path.
    void draw_item()
    {
        auto& s = *shown;
        s.video.reset();
        // Raised before play_video(), whose event sink captures the new number.
        ++s.drawn;
        if (s.content)
            gtk_widget_destroy(s.content);
        auto const& path = s.paths[s.position];
        // An item without a kind counts as a picture.
        bool const video = s.position < s.kinds.size() && s.kinds[s.position] == 1;
        GtkWidget* content = video ? play_video(path) : nullptr;
        if (!content) {
            // A video, or a picture until it is read and decoded off the main thread (and when
            // it does not decode): its icon and name.
            content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
            gtk_box_pack_start(GTK_BOX(content),
                gtk_image_new_from_icon_name(video ? "video-x-generic" : "image-x-generic", GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(content), gtk_label_new(stdfs::path(path).filename().c_str()), FALSE, FALSE, 0);
            if (!video)
                gtk::load_picture_file_later(path, gtk::photo_fit(nyapp::gtk::PREVIEW_SIDE), content, gtk::picture_in_place(), gtk::PictureAsker::host());
        }
        gtk_widget_set_name(content, "velmora-media-preview-item");
        place_content(content);
        gtk_window_set_title(GTK_WINDOW(s.window), stdfs::path(path).filename().c_str());
        // Counts from 1 over the items that can be shown, not over the caller's list: if one of
        // four failed to download, the first reads "1 / 3".
        auto const counter = fmt::format("{} / {}", s.position + 1, s.paths.size());
        gtk_label_set_text(GTK_LABEL(s.index_label), counter.c_str());
    }

    static void on_video_allocate(GtkWidget*, GdkRectangle* area, gpointer self)
    {
        auto* state = static_cast<State*>(self);
        if (!state->shown || !state->shown->video)
            return;
        nyapp::ComponentRect const frame { 0, 0, static_cast<double>(area->width), static_cast<double>(area->height) };
        if (frame == state->shown->video_frame)
            return;
        // The frame is stored now and applied later. The queued work reads this field when it
        // runs, so several layout passes in a row end with the newest size.
        state->shown->video_frame = frame;
        gtk::run_later([weak = std::weak_ptr<State>(state->weak_from_this())] {
            if (auto alive = weak.lock(); alive && alive->shown && alive->shown->video)
                alive->shown->video->set_frame(alive->shown->video_frame);
        }, G_PRIORITY_DEFAULT_IDLE);
    }

    // A video plays in the media player, fitted into the window, starting at once.
    GtkWidget* play_video(std::string const& path)
    {
        // GLib makes a URI from an absolute path only; for a relative one this returns null and
        // draw_item() falls back to the icon and name.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri)
            return nullptr;
        std::string const url = uri;
        g_free(uri);
        nlohmann::json const props { { "src", url }, { "autoplay", true }, { "objectFit", "contain" }, { "showControlsOnInit", true } };
        GtkWidget* layer = gtk_fixed_new();
        gtk_widget_set_hexpand(layer, TRUE);
        auto services = nyapp::gtk::gtk_video_component_services(GTK_FIXED(layer));
        // The preview is the window the person asked to see, one at a time: its clip plays
        // whatever the pages' players hold of the pipelines bounded for them.
        services.player.budget = nullptr;
        // The item is a file the core read as the asking app's, or one fetched here: it plays as
        // given, whichever app is in front now.
        services.resolve = [url, path](std::string const& text) -> std::optional<std::string> {
            return text == url ? std::optional("file://" + path) : std::nullopt;
        };
        auto& s = *shown;
        // The state owns the player and the player holds this sink, so a strong pointer here would
        // keep both alive for good.
        auto sink = [weak = weak_from_this(), drawn = s.drawn](nlohmann::json event) {
            if (auto alive = weak.lock())
                alive->video_event(drawn, event);
        };
        s.video = std::make_unique<nyapp::VideoComponent>("media-preview", props, sink, services);
        s.video->mount();
        // Cleared so that the new layer's first allocation counts as a change, even at the size
        // the former player had.
        s.video_frame = {};
        // The player follows the room the window gives it; it is resized after the window's
        // layout, which it would otherwise disturb.
        g_signal_connect(layer, "size-allocate", G_CALLBACK(on_video_allocate), this);
        return layer;
    }

    void step(int delta)
    {
        if (!shown || shown->paths.empty())
            return;
        // Trying to move on counts as having seen the first item, so this comes before the range
        // test and holds for a list of one as well.
        settle_presentation();
        auto const count = static_cast<std::int64_t>(shown->paths.size());
        // Signed arithmetic: going back from position 0 gives -1, which the next test catches,
        // where an unsigned value would wrap round.
        auto const next = static_cast<std::int64_t>(shown->position) + delta;
        if (next < 0 || next >= count)
            return;
        shown->position = static_cast<std::size_t>(next);
        draw_item();
        notify_change();
    }

    static void on_previous(GtkButton*, gpointer self) { static_cast<State*>(self)->step(-1); }
    static void on_next(GtkButton*, gpointer self) { static_cast<State*>(self)->step(1); }
    static void on_close(GtkButton*, gpointer self) { static_cast<State*>(self)->finish("manual", true); }
    // Reached when the window is destroyed from outside finish(), such as by the window manager's
    // close button, so the window must not be destroyed a second time.
    static void on_destroy(GtkWidget*, gpointer self) { static_cast<State*>(self)->finish("manual", false); }
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self)
    {
        auto* state = static_cast<State*>(self);
        if (event->keyval == GDK_KEY_Left)
            state->step(-1);
        else if (event->keyval == GDK_KEY_Right)
            state->step(1);
        else if (event->keyval == GDK_KEY_Escape)
            state->finish("manual", true);
        else
            return FALSE;
        // The key ends here, so the arrows do not also move the focus between the buttons; other
        // keys go on to GTK.
        return TRUE;
    }

    // Builds the window and draws the first item. The lists must be parallel and not empty, and
    // any former preview must have ended, since emplace() would drop its record without closing
    // its window.
    bool show(std::vector<std::string> paths, std::vector<std::int64_t> indexes, std::vector<std::int32_t> kinds, std::int64_t start,
        std::uint64_t callback_id, std::uint64_t change_callback_id, std::optional<stdfs::path> cache_directory)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, "velmora-media-preview");
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_add(GTK_CONTAINER(window), box);
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
        GtkWidget* previous = gtk_button_new_with_label("Previous");
        gtk_widget_set_name(previous, "velmora-media-preview-previous");
        GtkWidget* next = gtk_button_new_with_label("Next");
        gtk_widget_set_name(next, "velmora-media-preview-next");
        GtkWidget* close = gtk_button_new_with_label("Close");
        gtk_widget_set_name(close, "velmora-media-preview-close");
        GtkWidget* index_label = gtk_label_new("");
        gtk_widget_set_name(index_label, "velmora-media-preview-index");
        gtk_box_pack_start(GTK_BOX(bar), previous, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(bar), index_label, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(bar), next, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(box), bar, FALSE, FALSE, 0);
        shown.emplace();
        shown->window = window;
        shown->index_label = index_label;
        shown->paths = std::move(paths);
        shown->source_indexes = std::move(indexes);
        shown->kinds = std::move(kinds);
        // Reads the stored list, as the parameter has been moved from. If the asked item failed to
        // download, the next remaining one opens.
        shown->position = preview_start_position(shown->source_indexes, start);
        shown->callback_id = callback_id;
        shown->change_callback_id = change_callback_id;
        shown->cache_directory = std::move(cache_directory);
        g_signal_connect(previous, "clicked", G_CALLBACK(on_previous), this);
        g_signal_connect(next, "clicked", G_CALLBACK(on_next), this);
        g_signal_connect(close, "clicked", G_CALLBACK(on_close), this);
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        // Needs the window's box and the counter label, so it follows the filling of `shown`.
        draw_item();
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        return true;
    }
};

MediaPreview::MediaPreview(Send send, PreviewDownloader download)
    : m_state(std::make_shared<State>())
{
    m_state->send = std::move(send);
    m_state->download = std::move(download);
}

MediaPreview::~MediaPreview()
{
    if (m_state->shown) {
        // With the destroy handler cut, closing the window here does not run finish(), and no
        // result is sent by that path.
        g_signal_handlers_disconnect_by_data(m_state->shown->window, m_state.get());
        gtk_widget_destroy(m_state->shown->window);
    }
    // The thread is not waited for: it holds copies, and the work it posts finds the weak pointer
    // empty and removes its files.
    if (m_state->fetch)
        m_state->fetch->cancelled->store(true);
}

void MediaPreview::set_close_document(std::function<void()> close_document) { m_state->close_document = std::move(close_document); }

// Returns false for an empty request alone, and then sends nothing and leaves the present preview
// as it is. True means that the answer comes through `callback_id`, a failed download included,
// not that something was shown.
bool MediaPreview::preview(MediaPreviewRequest const& request, std::uint64_t callback_id, std::uint64_t presented_callback_id,
    std::uint64_t change_callback_id)
{
    VELMORA_ASSERT_ON_THREAD(m_state->thread);
    if (request.sources.empty()) {
        VELMORA_LOG_ERROR(TAG, "previewMedia called with empty items");
        return false;
    }
    std::vector<std::string> urls;
    std::vector<std::int32_t> kinds;
    for (auto const& source : request.sources) {
        urls.push_back(resolve_source(source.path));
        kinds.push_back(source.media_type);
    }
    m_state->supersede();
    auto const start = request.start_index;
    // One remote item sends the whole list through the thread, so local items wait for the
    // downloads as well.
    if (std::ranges::any_of(urls, is_remote)) {
        State::Fetch fetch { base::random_uuid_v4(), callback_id };
        // The flag and the id are copied for the thread before the record is moved away.
        auto cancelled = fetch.cancelled;
        auto const id = fetch.id;
        // Stored before the thread starts, so that its posted result finds a fetch to match.
        m_state->fetch = std::move(fetch);
        std::weak_ptr<State> weak = m_state;
        auto download = m_state->download;
        // The thread gets copies and a weak pointer, never `this`, because it may outlast the
        // preview object.
        bool const started = base::Thread::detached({ .name = "preview-fetch" },
            [weak, urls, kinds, start, callback_id, presented_callback_id, change_callback_id, cancelled, id, download] {
            auto made = materialize_remote_preview_items(urls, download, [cancelled] { return cancelled->load(); });
            // Back on the main thread, the one place where the outcome meets the state.
            platform::post_to_main([weak, made = std::move(made), kinds, start, callback_id, presented_callback_id, change_callback_id, id]() mutable {
                auto state = weak.lock();
                if (!state || !state->fetch || state->fetch->id != id) {
                    // Cancelled or superseded: its result was sent then; only the files go.
                    std::error_code ec;
                    if (made.cache_directory)
                        stdfs::remove_all(*made.cache_directory, ec);
                    return;
                }
                // The fetch ends here before anything is sent or shown, so from now on cancel()
                // looks to the shown preview.
                state->fetch.reset();
                if (!made.paths) {
                    VELMORA_LOG_ERROR(TAG, "previewMedia failed to download remote items");
                    // A failed fetch is sent as a completed call whose reason is "error", unlike a
                    // refused first video, which fails the call.
                    state->send(callback_id, true, result_text("error", 0));
                    return;
                }
                std::vector<std::int32_t> shown_kinds;
                // The kinds follow the request while the paths lack the failed items: kinds {0, 1,
                // 0} with source indexes {0, 2} become {0, 0}.
                for (auto index : made.source_indexes)
                    shown_kinds.push_back(kinds[static_cast<std::size_t>(index)]);
                state->show(std::move(*made.paths), made.source_indexes, std::move(shown_kinds), start, callback_id, change_callback_id,
                    made.cache_directory);
                // Comes after show(), since it looks at whether drawing the item made a player to
                // wait for.
                state->present(presented_callback_id);
            });
        });
        // No posted work will come without a thread, so the record is cleared and the call
        // answered here.
        if (!started) {
            VELMORA_LOG_ERROR(TAG, "previewMedia failed to download remote items");
            m_state->fetch.reset();
            m_state->send(callback_id, true, result_text("error", 0));
        }
        return true;
    }
    std::vector<std::int64_t> indexes;
    for (std::size_t i = 0; i < urls.size(); ++i)
        indexes.push_back(static_cast<std::int64_t>(i));
    // No cache directory is passed: these files are the caller's, and finish() must not delete
    // them.
    m_state->show(std::move(urls), std::move(indexes), std::move(kinds), start, callback_id, change_callback_id, std::nullopt);
    m_state->present(presented_callback_id);
    return true;
}

// Finds the call by its id, whether it is still downloading or already shown, and returns false
// when neither matches. After a refused first video the stored id is 0, so the old one no longer
// matches.
bool MediaPreview::cancel(std::uint64_t callback_id)
{
    VELMORA_ASSERT_ON_THREAD(m_state->thread);
    if (m_state->fetch && m_state->fetch->callback_id == callback_id) {
        m_state->end_fetch();
        return true;
    }
    if (m_state->shown && m_state->shown->callback_id == callback_id) {
        m_state->finish("interrupted", true);
        return true;
    }
    return false;
}

// Ends a shown preview or a fetch as supersede() does, but without calling `close_document`.
void MediaPreview::close()
{
    VELMORA_ASSERT_ON_THREAD(m_state->thread);
    m_state->finish("interrupted", true);
    m_state->end_fetch();
}

}
