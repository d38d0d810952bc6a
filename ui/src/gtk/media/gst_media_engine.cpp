// The playbin behind every native player. Its bus is watched on the main loop, so every
// report reaches the core on the main thread. The item is "ready" once the pipeline has
// prerolled (its first asynchronous state change is done), and a flushing seek is done at
// the next asynchronous completion. While the network buffers, the pipeline is held paused
// and reported as waiting; the end of the stream pauses it, as the player stops at the end
// of an item.
//
// The picture is drawn only inside the app's own windows. The GTK sink, started while its
// widget is in no window, opens a top-level window of its own for it (one per video, each of
// which a window manager hands the keyboard to); so the pipeline leaves its null state only
// once the widget is inside a window, and an item loaded before that waits for it. Without
// the GTK sink the picture is dropped rather than drawn by a sink that opens its own window.
//
// A local item is opened here, without waiting, and only when it is a regular file; the
// pipeline is given the path of the descriptor opened here, so it reads the file that was
// looked at, whatever is put in the place of its name meanwhile. What the item names for itself
// (a playlist's items, segments, keys and playlists) is opened under the item's rules: files
// beside it, addresses the app's network rules admit.
//
// The main loop never waits on the pipeline: every state change and seek is made in order on a
// thread of the engine's own, since a change waits for the streaming threads, and a source whose
// read never returns (a terminal, a stalled mount or server) would hold whoever made it. When
// the engine goes, its pipeline is stopped and let go on that thread, however long that takes.

#include "gst_media_engine.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/media/pipeline_sources.h>

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <cmath>
#include <expected>
#include <string>
#include <system_error>

namespace velmora::ui::nyapp::gtk {

namespace {

constexpr auto TICK_INTERVAL = std::chrono::milliseconds(250);

// Why a local item is not played: the words a person reads of the error.
std::string refusal_text(std::error_code const& error)
{
    if (error == std::errc::invalid_argument)
        return "the media file is not a regular file";
    return "the media file cannot be opened: " + error.message();
}

double seconds_of(gint64 ns)
{
    return static_cast<double>(ns) / static_cast<double>(GST_SECOND);
}

// The state changes and seeks of one pipeline, made in order on a thread of their own. The
// thread ends once the pipeline has been stopped and let go, after which `finish`'s job runs on
// the main loop with what must be released there.
// The displayed size of the first video stream of a prerolled playbin; none without one.
std::pair<double, double> video_size(GstElement* playbin)
{
    double width = 0;
    double height = 0;
    gint videos = 0;
    g_object_get(playbin, "n-video", &videos, nullptr);
    if (videos <= 0)
        return { width, height };
    GstPad* pad = nullptr;
    g_signal_emit_by_name(playbin, "get-video-pad", 0, &pad);
    if (!pad)
        return { width, height };
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        GstStructure const* s = gst_caps_get_structure(caps, 0);
        gint w = 0, h = 0, par_n = 1, par_d = 1;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        gst_structure_get_fraction(s, "pixel-aspect-ratio", &par_n, &par_d);
        width = par_d > 0 ? static_cast<double>(w) * par_n / par_d : w;
        height = h;
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return { width, height };
}

class PipelineSteps {
public:
    using Step = std::move_only_function<void(GstElement*)>;

    // Whether the thread runs; the pipeline is the steps' from now on either way.
    bool start(GstElement* pipeline)
    {
        m_queue->pipeline = pipeline;
        if (base::Thread::detached({ .name = "media-steps" }, [queue = m_queue] { run(*queue); }))
            return true;
        gst_object_unref(std::exchange(m_queue->pipeline, nullptr));
        return false;
    }

    void post(Step step)
    {
        {
            std::lock_guard lock(m_queue->mutex);
            // Steps asked of a pipeline that is held: only the latest are worth making.
            if (m_queue->steps.size() >= MAX_WAITING)
                m_queue->steps.pop_front();
            m_queue->steps.push_back(std::move(step));
        }
        m_queue->changed.notify_one();
    }

    void finish(platform::MainJob done)
    {
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->ending = true;
            m_queue->done = std::move(done);
        }
        m_queue->changed.notify_one();
    }

private:
    static constexpr std::size_t MAX_WAITING = 64;

    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Step> steps;
        bool ending = false;
        platform::MainJob done;
        GstElement* pipeline = nullptr;
    };

    static void run(Queue& queue)
    {
        for (;;) {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&] { return !queue.steps.empty() || queue.ending; });
            if (queue.steps.empty())
                break;
            auto step = std::move(queue.steps.front());
            queue.steps.pop_front();
            lock.unlock();
            step(queue.pipeline);
        }
        gst_element_set_state(queue.pipeline, GST_STATE_NULL);
        gst_object_unref(queue.pipeline);
        std::unique_lock lock(queue.mutex);
        if (auto done = std::move(queue.done))
            ui::gtk::run_later(std::move(done));
    }

    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
};

// The file URL's file, opened as a regular file only: the file, its path, and the path the
// pipeline reads it by; the error's words when it is none.
struct LocalItem {
    base::OwnedFd file;
    std::string path;
    std::string read_by;
};

std::expected<LocalItem, std::string> open_local(std::string const& url)
{
    gchar* raw = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!raw)
        return std::unexpected(std::string("the media file's address is not valid"));
    std::string const path = raw;
    g_free(raw);
    auto file = base::open_regular_file(path);
    if (!file)
        return std::unexpected(refusal_text(file.error()));
    auto read_by = "/proc/self/fd/" + std::to_string(file->get());
    return LocalItem { std::move(*file), path, std::move(read_by) };
}

GQuark item_quark()
{
    static GQuark const quark = g_quark_from_static_string("velmora-media-item");
    return quark;
}

// Marks each message with the item the pipeline ran as it was posted (on the thread that posts
// it), since the main loop reads it later: an item's last error, still waiting on the bus as the
// next item is loaded, would otherwise be taken for the new one's.
GstBusSyncReply stamp_item(GstBus*, GstMessage* message, gpointer data)
{
    auto const& item = *static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
    gst_mini_object_set_qdata(GST_MINI_OBJECT(message), item_quark(), GSIZE_TO_POINTER(gsize(item->load()) + 1), nullptr);
    return GST_BUS_PASS;
}

class PlaybinEngine final : public GstMediaEngine {
public:
    explicit PlaybinEngine(media::NetworkRule network)
        : m_network(std::move(network))
    {
        gst_init_check(nullptr, nullptr, nullptr);
        m_playbin = gst_element_factory_make("playbin", nullptr);
        if (m_playbin)
            gst_object_ref_sink(m_playbin);
        GstElement* sink = gst_element_factory_make("gtksink", nullptr);
        if (m_playbin && sink) {
            gst_object_ref_sink(sink);
            m_sink = sink;
            GtkWidget* widget = nullptr;
            g_object_get(sink, "widget", &widget, nullptr);
            m_widget = ui::gtk::GObjectPtr<GtkWidget>::adopt(widget);
            g_object_set(m_playbin, "video-sink", sink, nullptr);
        } else if (sink) {
            gst_object_unref(gst_object_ref_sink(sink));
        }
        if (m_playbin && !m_sink) {
            if (GstElement* nothing = gst_element_factory_make("fakesink", nullptr))
                g_object_set(m_playbin, "video-sink", nothing, nullptr);
        }
        if (!m_widget)
            m_widget = ui::gtk::GObjectPtr<GtkWidget>::sink(gtk_drawing_area_new());
        m_anchoring = g_signal_connect(m_widget.get(), "hierarchy-changed", G_CALLBACK(+on_hierarchy_changed), this);
        if (m_playbin) {
            if (GstElement* flip = gst_element_factory_make("videoflip", nullptr)) {
                m_flip = GST_ELEMENT(gst_object_ref(flip));
                g_object_set(m_playbin, "video-filter", flip, nullptr);
            }
            m_sources->watch(m_playbin);
            GstBus* bus = gst_element_get_bus(m_playbin);
            gst_bus_set_sync_handler(bus, stamp_item, new std::shared_ptr<std::atomic<std::uint64_t>>(m_item),
                [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data); });
            m_watch = ui::gtk::run_on_source(gst_bus_create_watch(bus), G_SOURCE_FUNC(+on_bus), this);
            gst_object_unref(bus);
            if (!m_steps.start(GST_ELEMENT(gst_object_ref(m_playbin)))) {
                // Without its thread no change of the pipeline is made: there is no player.
                m_watch.cancel();
                gst_object_unref(m_playbin);
                m_playbin = nullptr;
            }
        }
    }

    ~PlaybinEngine() override
    {
        stop_ticks();
        m_watch.cancel();
        m_refusal.cancel();
        m_alive.reset();
        if (m_widget && m_anchoring)
            g_signal_handler_disconnect(m_widget.get(), m_anchoring);
        if (m_flip)
            gst_object_unref(m_flip);
        if (m_sink)
            gst_object_unref(m_sink);
        if (m_widget)
            if (auto* parent = gtk_widget_get_parent(m_widget.get()))
                gtk_container_remove(GTK_CONTAINER(parent), m_widget.get());
        if (m_playbin) {
            gst_object_unref(m_playbin);
            // The item's file stays open until the pipeline no longer reads it by its number; the
            // widget is given back on the main loop after the sink that draws into it.
            m_steps.post([source = std::move(m_source)](GstElement* pipeline) mutable {
                gst_element_set_state(pipeline, GST_STATE_NULL);
                source = {};
            });
            m_steps.finish([widget = std::move(m_widget)]() mutable { widget.reset(); });
        }
        m_widget.reset();
    }

    GtkWidget* widget() const override { return m_widget.get(); }

    void set_rotation(int degrees) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_flip)
            return;
        int const direction = degrees == 90 ? 1 : degrees == 180 ? 2 : degrees == 270 ? 3 : 0;
        g_object_set(m_flip, "video-direction", direction, nullptr);
    }

    void load(std::string const& url, MediaEngineReports reports) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        drop_pending_seek(false);
        stop_ticks();
        m_reports = std::move(reports);
        ++m_generation;
        m_ready = false;
        m_buffering = false;
        m_want_playing = false;
        m_rate = 1.0;
        m_duration = NAN;
        m_refusal.cancel();
        if (!m_playbin) {
            report(&MediaEngineReports::failed, std::optional<std::string>("the media framework has no player"));
            return;
        }
        change_state(GST_STATE_NULL);
        std::string uri = url;
        // An address is fetched only where the app's network rules admit it, and names nothing
        // local.
        media::SourceRules rules { .network = m_network };
        if (gchar* scheme = g_uri_parse_scheme(url.c_str()); scheme) {
            bool const local = g_ascii_strcasecmp(scheme, "file") == 0;
            g_free(scheme);
            if (local) {
                auto opened = open_local(url);
                if (!opened) {
                    refuse(opened.error());
                    return;
                }
                m_source = std::move(opened->file);
                uri = "file://" + opened->read_by;
                rules = media::rules_for_file(opened->path, opened->read_by, m_network);
            }
        }
        m_steps.post([uri, rules = std::move(rules), sources = m_sources, item = m_item, generation = m_generation](
                         GstElement* pipeline) mutable {
            // The pipeline is stopped: what it tells from now on is of this item.
            item->store(generation);
            sources->set_rules(std::move(rules));
            g_object_set(pipeline, "uri", uri.c_str(), nullptr);
        });
        // A failure to start is told by the error on the bus.
        change_state(GST_STATE_PAUSED);
    }

    void unload() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        drop_pending_seek(false);
        stop_ticks();
        m_reports = {};
        m_refusal.cancel();
        m_ready = false;
        m_want_playing = false;
        if (m_playbin)
            change_state(GST_STATE_NULL);
    }

    void play_at_rate(double rate) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_playbin)
            return;
        m_want_playing = true;
        if (std::isfinite(rate) && rate > 0 && rate != m_rate) {
            m_rate = rate;
            apply_rate();
        }
        if (!m_buffering)
            change_state(GST_STATE_PLAYING);
    }

    void pause() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_want_playing = false;
        if (m_playbin)
            change_state(GST_STATE_PAUSED);
    }

    void set_rate(double rate) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!std::isfinite(rate) || rate <= 0 || rate == m_rate)
            return;
        m_rate = rate;
        apply_rate();
    }

    void seek(double seconds, std::function<void(bool)> done) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        drop_pending_seek(false);
        m_seek_done = std::move(done);
        m_seek_target = seconds;
        if (!m_ready)
            return; // made once the item has prerolled
        start_seek();
    }

    double current_time() const override
    {
        gint64 position = 0;
        if (m_playbin && m_ready && gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position) && position >= 0)
            return seconds_of(position);
        return NAN;
    }

    double item_duration() const override
    {
        gint64 duration = 0;
        if (m_playbin && m_ready && gst_element_query_duration(m_playbin, GST_FORMAT_TIME, &duration) && duration > 0)
            return seconds_of(duration);
        return m_duration;
    }

    double volume() const override
    {
        gdouble volume = 1;
        if (m_playbin)
            g_object_get(m_playbin, "volume", &volume, nullptr);
        return volume;
    }

    void set_volume(double volume) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_playbin)
            g_object_set(m_playbin, "volume", volume, nullptr);
    }

    bool muted() const override
    {
        gboolean mute = FALSE;
        if (m_playbin)
            g_object_get(m_playbin, "mute", &mute, nullptr);
        return mute;
    }

    void set_muted(bool muted) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_playbin)
            g_object_set(m_playbin, "mute", muted ? TRUE : FALSE, nullptr);
    }

    void set_gravity(VideoGravity gravity) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // Aspect fill is the fitted picture made larger by the view and cut at its edges.
        if (m_sink)
            g_object_set(m_sink, "force-aspect-ratio", gravity == VideoGravity::resize ? FALSE : TRUE, nullptr);
    }

private:
    // Whether the widget is inside a window: the GTK sink's own test for opening none.
    bool anchored() const { return gtk_widget_is_toplevel(gtk_widget_get_toplevel(m_widget.get())); }

    // Every state change of the pipeline. Out of the null state only while the widget is inside
    // a window; until then the state asked for is kept and taken once it is.
    void change_state(GstState state)
    {
        if (state == GST_STATE_NULL) {
            m_deferred = GST_STATE_VOID_PENDING;
            m_started = false;
            // The item's file stays open until the pipeline has stopped reading it.
            m_steps.post([source = std::move(m_source)](GstElement* pipeline) mutable {
                gst_element_set_state(pipeline, GST_STATE_NULL);
                source = {};
            });
            return;
        }
        if (!m_started && m_sink && !anchored()) {
            m_deferred = state;
            return;
        }
        m_started = true;
        m_steps.post([state](GstElement* pipeline) { gst_element_set_state(pipeline, state); });
    }

    // A flushing seek from where the item is; one that cannot be made ends the seek asked for.
    void seek_to(gint64 position, double rate, bool ends_asked_seek)
    {
        std::weak_ptr<bool> alive = m_alive;
        auto const generation = m_generation;
        m_steps.post([this, alive, generation, position, rate, ends_asked_seek](GstElement* pipeline) {
            bool const made = gst_element_seek(pipeline, rate, GST_FORMAT_TIME,
                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE,
                GST_CLOCK_TIME_NONE);
            if (made || !ends_asked_seek)
                return;
            ui::gtk::run_later([this, alive, generation] {
                if (alive.lock() && m_generation == generation && m_seek_running)
                    drop_pending_seek(false);
            });
        });
    }


    static void on_hierarchy_changed(GtkWidget*, GtkWidget*, gpointer data)
    {
        auto* self = static_cast<PlaybinEngine*>(data);
        if (self->m_deferred == GST_STATE_VOID_PENDING || !self->anchored())
            return;
        self->change_state(std::exchange(self->m_deferred, GST_STATE_VOID_PENDING));
    }

    // A refused item fails as a broken one does, from the main loop, after the load returned.
    void refuse(std::string text)
    {
        auto const generation = m_generation;
        m_refusal = ui::gtk::run_later_cancellable([this, generation, text = std::move(text)] {
            if (m_generation != generation)
                return;
            auto failed = std::exchange(m_reports.failed, nullptr);
            m_reports.failed_to_end = nullptr;
            if (failed)
                failed(text);
        });
    }

    // A report may load another item, which replaces the reports: each call runs on a copy.
    template <typename Member, typename... Args>
    void report(Member member, Args... args)
    {
        auto copy = m_reports.*member;
        if (copy)
            copy(args...);
    }

    void apply_rate()
    {
        if (!m_ready)
            return;
        gint64 position = 0;
        if (!gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position) || position < 0)
            position = 0;
        seek_to(position, m_rate, false);
    }

    void start_seek()
    {
        auto const ns = static_cast<gint64>(std::max(0.0, m_seek_target) * static_cast<double>(GST_SECOND));
        m_seek_running = true;
        seek_to(ns, m_rate, true);
    }

    void drop_pending_seek(bool finished)
    {
        m_seek_running = false;
        if (auto done = std::exchange(m_seek_done, nullptr))
            done(finished);
    }

    void start_ticks()
    {
        if (!m_tick.pending())
            m_tick = ui::gtk::run_every(TICK_INTERVAL, [this] {
                report_tick();
                return true;
            });
    }

    void stop_ticks()
    {
        m_tick.cancel();
    }

    void report_tick()
    {
        double const now = current_time();
        if (std::isfinite(now))
            report(&MediaEngineReports::tick, now);
    }

    void prerolled()
    {
        m_ready = true;
        auto const [width, height] = video_size(m_playbin);
        m_duration = item_duration();
        report(&MediaEngineReports::ready, width, height, m_duration);
        // A seek asked for while the item was loading carries the rate; else a rate set meanwhile
        // is applied now.
        if (m_seek_done && !m_seek_running && m_ready)
            start_seek();
        else if (m_ready && m_rate != 1.0)
            apply_rate();
    }

    static gboolean on_bus(GstBus*, GstMessage* message, gpointer data)
    {
        auto* self = static_cast<PlaybinEngine*>(data);
        using TimeControl = MediaEngineReports::TimeControl;
        if (gsize const stamp = GPOINTER_TO_SIZE(gst_mini_object_get_qdata(GST_MINI_OBJECT(message), item_quark()));
            stamp != gsize(self->m_generation) + 1)
            return G_SOURCE_CONTINUE;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ASYNC_DONE:
            if (!self->m_ready && self->m_reports.ready)
                self->prerolled();
            else if (self->m_seek_running)
                self->drop_pending_seek(true);
            break;
        case GST_MESSAGE_STATE_CHANGED: {
            if (GST_MESSAGE_SRC(message) != GST_OBJECT(self->m_playbin))
                break;
            GstState old_state, new_state;
            gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
            if (new_state == GST_STATE_PLAYING) {
                self->start_ticks();
                self->report(&MediaEngineReports::time_control, TimeControl::playing);
            } else if (old_state == GST_STATE_PLAYING && new_state == GST_STATE_PAUSED) {
                self->stop_ticks();
                if (!self->m_buffering)
                    self->report(&MediaEngineReports::time_control, TimeControl::paused);
            }
            break;
        }
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            if (percent < 100 && !self->m_buffering && self->m_want_playing) {
                self->m_buffering = true;
                self->change_state(GST_STATE_PAUSED);
                self->report(&MediaEngineReports::time_control, TimeControl::waiting);
            } else if (percent >= 100 && self->m_buffering) {
                self->m_buffering = false;
                if (self->m_want_playing)
                    self->change_state(GST_STATE_PLAYING);
            }
            break;
        }
        case GST_MESSAGE_EOS:
            self->m_want_playing = false;
            self->report(&MediaEngineReports::ended);
            // The report may have restarted playback (a loop); otherwise the item stops here.
            if (!self->m_want_playing && !self->m_seek_running)
                self->change_state(GST_STATE_PAUSED);
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            std::optional<std::string> text;
            if (error && error->message)
                text = error->message;
            g_clear_error(&error);
            bool const was_ready = self->m_ready;
            auto const generation = self->m_generation;
            auto reports = self->m_reports;
            self->stop_ticks();
            self->drop_pending_seek(false);
            self->m_want_playing = false;
            self->change_state(GST_STATE_NULL);
            if (!was_ready && reports.failed)
                reports.failed(text);
            else if (was_ready && reports.failed_to_end)
                reports.failed_to_end(text);
            // Later errors of the same broken item say nothing new.
            if (self->m_generation == generation) {
                self->m_reports.failed = nullptr;
                self->m_reports.failed_to_end = nullptr;
            }
            break;
        }
        default:
            break;
        }
        return G_SOURCE_CONTINUE;
    }

    media::NetworkRule m_network;
    std::shared_ptr<media::PipelineSources> m_sources = std::make_shared<media::PipelineSources>();
    // The item the pipeline runs, as the steps set it.
    std::shared_ptr<std::atomic<std::uint64_t>> m_item = std::make_shared<std::atomic<std::uint64_t>>(0);
    PipelineSteps m_steps;
    // Taken by the steps' answers to the main loop, which an engine gone ignores.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    GstElement* m_playbin = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_flip = nullptr;
    gulong m_anchoring = 0;
    // The pipeline has left its null state; the state it takes once the widget is in a window.
    bool m_started = false;
    GstState m_deferred = GST_STATE_VOID_PENDING;
    // The local item the pipeline reads, held open while it does.
    base::OwnedFd m_source;
    ui::gtk::LaterRun m_refusal;
    ui::gtk::GObjectPtr<GtkWidget> m_widget;
    ui::gtk::LaterRun m_watch;
    base::ThreadChecker m_thread;
    ui::gtk::LaterRun m_tick;
    MediaEngineReports m_reports;
    std::uint64_t m_generation = 0;
    bool m_ready = false;
    bool m_buffering = false;
    bool m_want_playing = false;
    double m_rate = 1.0;
    double m_duration = NAN;
    std::function<void(bool)> m_seek_done;
    double m_seek_target = 0;
    bool m_seek_running = false;
};

}

std::unique_ptr<GstMediaEngine> GstMediaEngine::create(media::NetworkRule network)
{
    return std::make_unique<PlaybinEngine>(std::move(network));
}

MediaEngineFactory gst_media_engine_factory(std::function<media::NetworkRule()> network)
{
    return [network = std::move(network)] { return GstMediaEngine::create(network ? network() : media::NetworkRule {}); };
}

}
