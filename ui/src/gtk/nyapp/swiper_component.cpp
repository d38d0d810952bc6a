// The media swiper drawn with GTK: one window-backed layout at the component's rectangle that
// clips its pages, each page drawn by us (an image, fitted and rotated) or holding a video
// component, and the indicator dots drawn last. Images are read off the main thread through
// GdkPixbuf with limits: the header is read first and a picture too large to hold is an error
// answer, as is a file that is no picture; a picture is decoded no larger than a page needs.
// Remote pictures come down through the transfer engine; other locations are files of the
// mini-app whose page the swiper is over (the current mini-app's where no page names one).

#include "swiper_component.h"
#include "nyapp_gtk.h"
#include "video_component.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/media/poster_downloads.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/media/media_swiper.h>

#include <velmora/transfer/download_manager.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GCharPtr;
using ui::gtk::GObjectPtr;

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// A picture larger than this is not read, nor downloaded to its end.
constexpr std::uint64_t MAX_REMOTE_IMAGE_BYTES = 64ull << 20;

struct ImageLoad {
    GObjectPtr<GdkPixbuf> pixbuf;
    std::string code;
    std::string message;
};

std::optional<std::string> read_whole(stdfs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string trim(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The media location of an item: web addresses as they are; otherwise the mini-app's own
// address or path, resolved by the core, as a file path. None when the core has no reading.
struct ResolvedSource {
    bool remote = false;
    std::string location; // the URL, or the file path
    // The mini-app whose swiper shows it: its picture is decoded in that app's share.
    std::string appid;
};
// `app_id` is the mini-app whose page the swiper is over; none: the current mini-app.
std::optional<ResolvedSource> resolve_source(std::string const& given, std::optional<std::string> const& app_id)
{
    auto text = trim(given);
    if (text.empty())
        return std::nullopt;
    // A page in an aside is not the current mini-app's: its files are its own app's.
    auto const appid = app_id ? *app_id : bridge::get_current_nyapp().appid;
    if (text.starts_with("http://") || text.starts_with("https://"))
        return ResolvedSource { true, text, appid };
    // Only a file the core reads as the app's: another path is not tried, so that neither the
    // file nor whether it exists reaches the page.
    auto resolved = bridge::resolve_ny_uri(appid, text);
    if (!resolved)
        return std::nullopt;
    if (resolved->starts_with("http://") || resolved->starts_with("https://"))
        return ResolvedSource { true, *resolved, appid };
    // "file://" and the path as it is.
    if (resolved->starts_with("file:///"))
        return ResolvedSource { false, resolved->substr(7), appid };
    return std::nullopt;
}

// Decodes a picture's bytes with the limits of picture_limits.h; runs off the main thread.
ImageLoad decode_bytes(std::string const& bytes, ui::gtk::PictureAsker const& asker)
{
    if (bytes.empty())
        return { {}, "decode", "image decode failed" };
    // Within a photograph's budget: a picture that draws for minutes is abandoned, and its
    // loading thread goes on to the next.
    auto decoded = ui::gtk::decode_picture_waiting(bytes, ui::gtk::PHOTO_DECODE_BUDGET, asker);
    if (!decoded) {
        switch (decoded.error()) {
        case ui::gtk::PictureRefusal::TooLarge:
            return { {}, "decode", "image is too large to decode" };
        case ui::gtk::PictureRefusal::TooSlow:
            return { {}, "decode", "image took too long to decode and was abandoned" };
        case ui::gtk::PictureRefusal::Busy:
            return { {}, "decode", "image was not decoded: too many pictures are still drawing" };
        case ui::gtk::PictureRefusal::NoDecoder:
            return { {}, "decode", "the picture decoder could not be started" };
        case ui::gtk::PictureRefusal::DecoderKilled:
            return { {}, "decode", "the picture's decoder was killed before it drew" };
        case ui::gtk::PictureRefusal::NotAPicture:
            break;
        }
        return { {}, "decode", "image decode failed" };
    }
    return { std::move(*decoded), {}, {} };
}

// Reads a picture file as a regular file only, opened without waiting (a FIFO named as a
// picture held the reading thread for ever), and decodes it; runs off the main thread.
ImageLoad decode_image(std::string const& path, ui::gtk::PictureAsker const& asker)
{
    auto bytes = base::read_regular_file(path, MAX_REMOTE_IMAGE_BYTES);
    if (!bytes)
        return { {}, "decode",
            bytes.error() == std::errc::file_too_large ? "image is too large to decode" : "image decode failed" };
    return decode_bytes(*bytes, asker);
}

// Fetches a remote picture through the transfer engine into a temporary file and reads it;
// runs off the main thread. The transfer ends as soon as the body passes the limit.
ImageLoad fetch_image(std::string const& url, media::NetworkRule network, ui::gtk::PictureAsker const& asker)
{
    namespace download = transfer::download;
    // Every request, and every hop of its redirects, meets the app's network rule.
    transfer::NetworkAccessScope access(network_access(std::move(network)));
    std::error_code failed;
    auto const dir = stdfs::temp_directory_path(failed);
    if (failed)
        return { {}, "unknown", "image request could not be made" };
    GCharPtr const name(g_strdup_printf("velmora-swiper-%08x%08x.download", g_random_int(), g_random_int()));
    auto const target = dir / name.get();
    auto task = download::DownloadTask::create(url, dir).with_target_path(target);
    task.behavior.request_timeout = std::chrono::milliseconds(30'000);
    task.behavior.max_retries = 1;
    task.behavior.max_bytes = MAX_REMOTE_IMAGE_BYTES;
    task.reuse_existing = false;
    auto fetched = download::run_download_task(std::move(task), std::nullopt, {});
    std::optional<std::string> bytes;
    if (fetched)
        bytes = read_whole(fetched->path);
    // The engine lets go of the part file of a transfer that ended early (nothing resumes one
    // without a record); the whole file is ours to remove.
    stdfs::remove(fetched ? fetched->path : target, failed);
    if (!fetched) {
        auto const& message = fetched.error().message;
        if (message.starts_with(download::EXCEEDED_TEXT))
            return { {}, "decode", "image is too large to decode" };
        if (message.starts_with("http status "))
            return { {}, "network", "HTTP " + message.substr(12) };
        return { {}, "network", message };
    }
    return decode_bytes(bytes.value_or(std::string()), asker);
}

class GtkSwiperSurface;

class GtkSwiperPage final : public SwiperPage {
public:
    GtkSwiperPage(std::int64_t index, MediaSwiperItem item, MediaSwiperConfig config, SwiperPageEvents events,
        GtkSwiperSurface& surface);
    ~GtkSwiperPage() override { detach(); }

    void bind() override;
    void apply_config(MediaSwiperConfig const& config) override;
    void set_frame(ComponentRect const& frame, bool animated) override;
    void on_visible() override { play(); }
    void detach() override;
    bool has_player() const override { return m_player != nullptr; }
    void play() override
    {
        if (m_player)
            m_player->handle_command("play", std::nullopt);
    }
    void pause() override
    {
        if (m_player)
            m_player->handle_command("pause", std::nullopt);
    }
    // Only the shown page holds a pipeline: one out of sight gives its back.
    void leave() override
    {
        pause();
        if (m_video)
            m_video->player().core().release_pipeline();
    }

    bool takes_clicks() const { return m_takes_clicks; }
    ComponentRect const& frame() const { return m_frame; }
    void click() { emit("tap", json::object()); }

private:
    void load_image();
    void bind_video();
    // Lets the shown picture or clip go, with the widgets that showed it.
    void release_content();
    void place(ComponentRect const& frame);
    void emit(std::string const& name, json detail);
    void emit_error(std::string const& code, std::string const& message);
    static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer self);
    bool step_animation();

    std::int64_t m_index;
    MediaSwiperItem m_item;
    MediaSwiperConfig m_config;
    SwiperPageEvents m_events;
    GtkSwiperSurface& m_surface;
    GtkWidget* m_area = nullptr;     // draws the picture; no window of its own
    GtkWidget* m_video_box = nullptr; // holds the video component
    std::unique_ptr<NativeComponent> m_player;
    // The same player as a video component, whose pipeline waits for the page to be shown.
    VideoComponent* m_video = nullptr;
    GObjectPtr<GdkPixbuf> m_pixbuf;
    std::optional<std::string> m_last_render_key;
    std::uint64_t m_request = 0;
    bool m_takes_clicks = false;
    ComponentRect m_frame;
    ComponentRect m_from;
    ComponentRect m_to;
    gint64 m_animation_start = 0;
    double m_animation_seconds = 0;
    ui::gtk::LaterRun m_animation_source;
    base::ThreadChecker m_thread;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class GtkSwiperSurface final : public SwiperSurface {
public:
    GtkSwiperSurface(GtkFixed* layer, std::string const& id, std::optional<std::string> app_id)
        : m_app_id(std::move(app_id))
        , m_layer(GObjectPtr<GtkFixed>::ref(layer))
        , m_root(GObjectPtr<GtkWidget>::sink(gtk_layout_new(nullptr, nullptr)))
        , m_dots(gtk_drawing_area_new())
    {
        // Named for the tools that find widgets by name: the swiper by its component id.
        gtk_widget_set_name(m_root.get(), ("velmora-native-swiper-" + id).c_str());
        gtk_widget_set_name(m_dots, "velmora-native-swiper-dots");
        // A layout: its own window clips the pages to the component's rectangle, and its size is
        // the rectangle's whatever lies beside it.
        gtk_widget_add_events(m_root.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(m_root.get(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            return FALSE;
        }), nullptr);
        g_signal_connect(m_root.get(), "button-release-event", G_CALLBACK(on_click), this);
        gtk_widget_set_has_window(m_dots, FALSE);
        gtk_widget_set_no_show_all(m_dots, TRUE);
        g_signal_connect(m_dots, "draw", G_CALLBACK(draw_dots), this);
        gtk_layout_put(GTK_LAYOUT(m_root.get()), m_dots, 0, 0);
        // In the layer from the start, though shown only once mounted: a video page's sink
        // would otherwise find no window above it and open one of its own. Whether it shows
        // is the manager's to say, not that of a window showing all it holds.
        gtk_widget_set_no_show_all(m_root.get(), TRUE);
        gtk_fixed_put(m_layer.get(), m_root.get(), 0, 0);
    }

    ~GtkSwiperSurface() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        g_signal_handlers_disconnect_by_data(m_root.get(), this);
        g_signal_handlers_disconnect_by_data(m_dots, this);
        unmount();
    }

    GtkLayout* root() const { return GTK_LAYOUT(m_root.get()); }
    // The mini-app whose page the swiper is over (none: the current one), whose files its pages show.
    std::optional<std::string> const& app_id() const { return m_app_id; }
    void add_page(GtkSwiperPage* page) { m_pages.push_back(page); }
    void remove_page(GtkSwiperPage* page) { std::erase(m_pages, page); }
    // The dots stay above the pictures.
    void keep_dots_on_top()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        auto const held = GObjectPtr<GtkWidget>::ref(m_dots);
        gtk_container_remove(GTK_CONTAINER(m_root.get()), m_dots);
        gtk_layout_put(GTK_LAYOUT(m_root.get()), m_dots, 0, 0);
        place_dots();
    }

    std::unique_ptr<SwiperPage> make_page(std::int64_t index, MediaSwiperItem const& item, MediaSwiperConfig const& config,
        SwiperPageEvents events) override
    {
        auto page = std::make_unique<GtkSwiperPage>(index, item, config, std::move(events), *this);
        keep_dots_on_top();
        return page;
    }

    std::pair<double, double> page_host_size() const override { return { m_frame.width, m_frame.height }; }

    void show_dots(std::size_t count, std::size_t current, MediaSwiperConfig const& config) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_dot_count = count;
        m_dot_current = current;
        m_dots_vertical = config.vertical();
        m_dot_colour = config.dots_color;
        m_dot_active_colour = config.dots_active_color;
        gtk_widget_set_visible(m_dots, count > 0);
        place_dots();
        gtk_widget_queue_draw(m_dots);
    }

    void mount() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!gtk_widget_get_parent(m_root.get()))
            gtk_fixed_put(m_layer.get(), m_root.get(), 0, 0);
        gtk_widget_show(m_root.get());
    }

    void set_frame(ComponentRect const& frame) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_frame = frame;
        if (gtk_widget_get_parent(m_root.get()) == GTK_WIDGET(m_layer.get()))
            gtk_fixed_move(m_layer.get(), m_root.get(), int(std::lround(frame.x)), int(std::lround(frame.y)));
        gtk_widget_set_size_request(m_root.get(), std::max(1, int(std::lround(frame.width))),
            std::max(1, int(std::lround(frame.height))));
        place_dots();
    }

    // GTK 3 cannot round a window's corners cheaply; the rectangle stays square.
    void set_corner_radius(double) override { }
    void set_visible(bool visible) override { gtk_widget_set_visible(m_root.get(), visible); }

    void unmount() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (auto* parent = gtk_widget_get_parent(m_root.get()))
            gtk_container_remove(GTK_CONTAINER(parent), m_root.get());
    }

private:
    void place_dots()
    {
        if (m_dot_count == 0)
            return;
        int const length = int(m_dot_count) * 6 + int(m_dot_count - 1) * 8;
        int const width = m_dots_vertical ? 6 : length;
        int const height = m_dots_vertical ? length : 6;
        int const x = m_dots_vertical ? int(m_frame.width) - 12 - 6 : (int(m_frame.width) - width) / 2;
        int const y = m_dots_vertical ? (int(m_frame.height) - height) / 2 : int(m_frame.height) - 12 - 6;
        gtk_widget_set_size_request(m_dots, width, height);
        gtk_layout_move(GTK_LAYOUT(m_root.get()), m_dots, x, y);
    }

    static gboolean draw_dots(GtkWidget*, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<GtkSwiperSurface*>(data);
        for (std::size_t i = 0; i < self->m_dot_count; ++i) {
            auto const& colour = i == self->m_dot_current ? self->m_dot_active_colour : self->m_dot_colour;
            double const along = double(i) * 14 + 3;
            double const x = self->m_dots_vertical ? 3 : along;
            double const y = self->m_dots_vertical ? along : 3;
            cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
            cairo_arc(cr, x, y, 3, 0, 2 * G_PI);
            cairo_fill(cr);
        }
        return TRUE;
    }

    static gboolean on_click(GtkWidget* root, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<GtkSwiperSurface*>(data);
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        int x = 0;
        int y = 0;
        auto* source = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
        if (!source || !gtk_widget_translate_coordinates(source, root, int(event->x), int(event->y), &x, &y))
            return FALSE;
        for (auto* page : std::vector(self->m_pages)) {
            auto const& frame = page->frame();
            if (page->takes_clicks() && x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height) {
                page->click();
                return TRUE;
            }
        }
        return FALSE;
    }

    std::optional<std::string> m_app_id;
    GObjectPtr<GtkFixed> m_layer;
    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_dots;
    ComponentRect m_frame;
    std::vector<GtkSwiperPage*> m_pages;
    std::size_t m_dot_count = 0;
    std::size_t m_dot_current = 0;
    bool m_dots_vertical = false;
    SwiperColour m_dot_colour;
    SwiperColour m_dot_active_colour;
    // Its widgets are the main thread's, and so is it.
    base::ThreadChecker m_thread;
};

GtkSwiperPage::GtkSwiperPage(std::int64_t index, MediaSwiperItem item, MediaSwiperConfig config, SwiperPageEvents events,
    GtkSwiperSurface& surface)
    : m_index(index)
    , m_item(std::move(item))
    , m_config(std::move(config))
    , m_events(std::move(events))
    , m_surface(surface)
{
    m_surface.add_page(this);
}

void GtkSwiperPage::release_content()
{
    if (m_player) {
        m_video = nullptr;
        m_player->unmount();
        m_player.reset();
    }
    m_pixbuf.reset();
    if (m_area) {
        gtk_widget_destroy(m_area);
        m_area = nullptr;
    }
    if (m_video_box) {
        gtk_widget_destroy(m_video_box);
        m_video_box = nullptr;
    }
}

void GtkSwiperPage::bind()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto const key = swiper_render_key(m_index, m_item, m_config);
    if (m_last_render_key == key)
        return;
    ++m_request;
    release_content();
    m_last_render_key = key;
    if (m_item.kind == MediaSwiperItem::Kind::Video) {
        bind_video();
    } else {
        m_area = gtk_drawing_area_new();
        gtk_widget_set_name(m_area, ("velmora-swiper-page-" + std::to_string(m_index)).c_str());
        gtk_widget_set_has_window(m_area, FALSE);
        g_signal_connect(m_area, "draw", G_CALLBACK(draw), this);
        gtk_layout_put(m_surface.root(), m_area, 0, 0);
        gtk_widget_show(m_area);
        place(m_frame);
        load_image();
    }
    // The player's own controls take the clicks of a video that shows them.
    m_takes_clicks = m_item.kind == MediaSwiperItem::Kind::Image || !swiper_effective_controls(m_item, m_config);
    m_surface.keep_dots_on_top();
}

void GtkSwiperPage::bind_video()
{
    m_video_box = gtk_fixed_new();
    gtk_widget_set_name(m_video_box, ("velmora-swiper-page-" + std::to_string(m_index)).c_str());
    gtk_widget_set_has_window(m_video_box, TRUE);
    gtk_layout_put(m_surface.root(), m_video_box, 0, 0);
    gtk_widget_show(m_video_box);
    std::weak_ptr<bool> alive = m_alive;
    auto services = gtk_video_component_services(GTK_FIXED(m_video_box), m_surface.app_id());
    services.player.load_on_play = true;
    auto video = std::make_unique<VideoComponent>(m_item.id, json::object(), [this, alive](json report) {
        if (!alive.lock())
            return;
        auto event = swiper_player_event(report);
        if (event && event->first == "error")
            emit_error(event->second["code"].get<std::string>(), event->second["message"].get<std::string>());
        else if (event)
            emit(event->first, json::object());
    }, services);
    m_video = video.get();
    m_player = std::move(video);
    m_player->mount();
    json props { { "controls", swiper_effective_controls(m_item, m_config) }, { "progressBar", swiper_effective_controls(m_item, m_config) },
        { "muted", swiper_effective_muted(m_item, m_config) }, { "autoplay", false }, { "loop", false },
        { "objectFit", std::string(media_object_fit_name(m_config.object_fit)) }, { "rotateDegrees", m_config.rotate } };
    // The video component resolves the page's own locations itself.
    props["src"] = m_item.src;
    if (m_item.poster)
        props["poster"] = *m_item.poster;
    m_player->update(props);
    place(m_frame);
}

void GtkSwiperPage::apply_config(MediaSwiperConfig const& config)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_config = config;
    if (m_last_render_key != swiper_render_key(m_index, m_item, m_config)) {
        bind();
        return;
    }
    if (m_area)
        gtk_widget_queue_draw(m_area);
    if (m_player)
        m_player->update(json { { "controls", swiper_effective_controls(m_item, m_config) },
            { "muted", swiper_effective_muted(m_item, m_config) }, { "objectFit", std::string(media_object_fit_name(m_config.object_fit)) },
            { "rotateDegrees", m_config.rotate } });
}

void GtkSwiperPage::place(ComponentRect const& frame)
{
    m_frame = frame;
    int const x = int(std::lround(frame.x));
    int const y = int(std::lround(frame.y));
    int const width = std::max(1, int(std::lround(frame.width)));
    int const height = std::max(1, int(std::lround(frame.height)));
    if (m_area) {
        gtk_layout_move(m_surface.root(), m_area, x, y);
        gtk_widget_set_size_request(m_area, width, height);
    }
    if (m_video_box) {
        gtk_layout_move(m_surface.root(), m_video_box, x, y);
        gtk_widget_set_size_request(m_video_box, width, height);
    }
    if (m_player)
        m_player->set_frame({ 0, 0, double(width), double(height) });
}

void GtkSwiperPage::set_frame(ComponentRect const& frame, bool animated)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_animation_source.cancel();
    if (!animated) {
        place(frame);
        return;
    }
    m_from = m_frame;
    m_to = frame;
    m_animation_start = g_get_monotonic_time();
    m_animation_seconds = std::max(double(m_config.animation_duration) / 1000.0, 0.05);
    m_animation_source = ui::gtk::run_every(std::chrono::milliseconds(16), [this] { return step_animation(); });
}

bool GtkSwiperPage::step_animation()
{
    double const t = std::min(1.0, double(g_get_monotonic_time() - m_animation_start) / 1e6 / m_animation_seconds);
    // Ease in and out, as a page move does.
    double const eased = t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
    auto mix = [&](double a, double b) { return a + (b - a) * eased; };
    place({ mix(m_from.x, m_to.x), mix(m_from.y, m_to.y), mix(m_from.width, m_to.width), mix(m_from.height, m_to.height) });
    return t < 1.0;
}

void GtkSwiperPage::detach()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    ++m_request;
    m_animation_source.cancel();
    release_content();
    m_takes_clicks = false;
    m_surface.remove_page(this);
}

void GtkSwiperPage::load_image()
{
    auto const request = ++m_request;
    auto source = resolve_source(m_item.src, m_surface.app_id());
    if (!source) {
        emit_error("not_found", "image source not found");
        return;
    }
    if (!source->remote && !stdfs::exists(source->location)) {
        emit_error("not_found", "image file does not exist");
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    auto network = source->remote ? bridge::nyapp_network_rule(source->appid) : media::NetworkRule {};
    bool const started = base::Thread::detached({ .name = "swiper-image" }, [this, alive, request, source = *source, network = std::move(network)] {
        auto const asker = ui::gtk::PictureAsker::app(source.appid);
        auto loaded = source.remote ? fetch_image(source.location, network, asker) : decode_image(source.location, asker);
        platform::post_to_main([this, alive, request, loaded = std::move(loaded)]() mutable {
            // A result for a page gone or an image replaced since is dropped.
            if (!alive.lock() || request != m_request)
                return;
            if (!loaded.pixbuf) {
                emit_error(loaded.code, loaded.message);
                return;
            }
            m_pixbuf = std::move(loaded.pixbuf);
            if (m_area)
                gtk_widget_queue_draw(m_area);
        });
    });
    if (!started)
        emit_error(source->remote ? "network" : "decode", "the image could not be loaded: the system refused a thread");
}

gboolean GtkSwiperPage::draw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* self = static_cast<GtkSwiperPage*>(data);
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (!self->m_pixbuf || width <= 0 || height <= 0)
        return TRUE;
    double const image_width = gdk_pixbuf_get_width(self->m_pixbuf.get());
    double const image_height = gdk_pixbuf_get_height(self->m_pixbuf.get());
    bool const sideways = self->m_config.rotate == 90 || self->m_config.rotate == 270;
    // The box the picture fills before it is turned.
    double const box_width = sideways ? height : width;
    double const box_height = sideways ? width : height;
    double sx = box_width / image_width;
    double sy = box_height / image_height;
    switch (self->m_config.object_fit) {
    case MediaObjectFit::Cover:
        sx = sy = std::max(sx, sy);
        break;
    case MediaObjectFit::Contain:
    case MediaObjectFit::Fit:
        sx = sy = std::min(sx, sy);
        break;
    case MediaObjectFit::Fill:
        break;
    }
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_translate(cr, width / 2, height / 2);
    cairo_rotate(cr, self->m_config.rotate * G_PI / 180.0);
    cairo_scale(cr, sx, sy);
    gdk_cairo_set_source_pixbuf(cr, self->m_pixbuf.get(), -image_width / 2, -image_height / 2);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

void GtkSwiperPage::emit(std::string const& name, json detail)
{
    detail["index"] = m_index;
    detail["item"] = m_item.to_payload();
    if (m_events)
        m_events(name, std::move(detail));
}

void GtkSwiperPage::emit_error(std::string const& code, std::string const& message)
{
    emit("error", json { { "code", swiper_error_code(code) }, { "message", message } });
}

class GtkSwiperFactory final : public NativeComponentFactory {
public:
    GtkSwiperFactory(GtkFixed* layer, std::optional<std::string> app_id)
        : m_layer(layer)
        , m_app_id(std::move(app_id))
        , m_scheduler(make_glib_scheduler())
    {
    }
    std::unique_ptr<NativeComponent> make(std::string const& id, json const& props, ComponentEventSink sink) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        return std::make_unique<MediaSwiperComponent>(id, props, std::move(sink), std::make_unique<GtkSwiperSurface>(m_layer, id, m_app_id), m_scheduler);
    }

private:
    GtkFixed* m_layer;
    std::optional<std::string> m_app_id;
    std::shared_ptr<Scheduler> m_scheduler;
    base::ThreadChecker m_thread;
};

}

std::shared_ptr<NativeComponentFactory> make_swiper_component_factory(GtkFixed* layer, std::optional<std::string> app_id)
{
    return std::make_shared<GtkSwiperFactory>(layer, std::move(app_id));
}

}
