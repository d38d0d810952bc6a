// The native video component: a playbin drawing into a GTK sink widget placed in the layer
// over the page. It reports what the player does as {"event": name, "detail": {...}}:
// "playrequest" when asked to play, then "playing", "pause", "stop", "ended" and "error" as the
// pipeline gets there. Locations are the page's own: a web address, or a path or ny:// address
// of the mini-app, which the core resolves to a file.

#include "video_component.h"

#include <velmora/bridge/nyapp_exports.h>

#include <gst/gst.h>

#include <cmath>

namespace velmora::ui::nyapp::gtk {

namespace {

using nlohmann::json;

// Turns the page's location into a URI for playbin, or nothing when it is blank or fits no known
// form. Trimming example: two spaces, "/v.mp4" and a newline give first = 2 and last = 7, so 7 - 2
// + 1 = 6 characters are kept.
std::optional<std::string> media_uri(std::string const& given)
{
    std::string text = given;
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.starts_with("http://") || text.starts_with("https://"))
        return text;
    // Resolution depends on the mini-app that is current at this moment. Text that does not
    // resolve goes on unchanged to the tests below.
    auto current = bridge::get_current_nyapp();
    if (auto resolved = bridge::resolve_ny_uri(current.appid, text))
        text = *resolved;
    if (text.starts_with("file://"))
        return text;
    if (text.starts_with("/")) {
        // The conversion escapes characters a URI cannot hold and returns an allocated string, or
        // null on failure; hence the copy before g_free.
        gchar* uri = gst_filename_to_uri(text.c_str(), nullptr);
        std::string out = uri ? uri : "";
        g_free(uri);
        return out.empty() ? std::nullopt : std::optional(out);
    }
    return std::nullopt;
}

// NAN stands for a missing or unusable value, so callers test with isfinite before acting. A
// string is read up to its first non-numeric character: "12.5s" gives 12.5.
double number_of(std::optional<json> const& params, char const* key)
{
    if (!params || !params->contains(key))
        return NAN;
    auto const& value = (*params)[key];
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return std::strtod(value.get_ref<std::string const&>().c_str(), nullptr);
    return NAN;
}

class GtkVideoComponent final : public NativeComponent {
public:
    GtkVideoComponent(GtkFixed* layer, ComponentEventSink sink)
        : m_layer(GTK_FIXED(g_object_ref(layer)))
        , m_sink(std::move(sink))
    {
        gst_init_check(nullptr, nullptr, nullptr);
        m_playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* sink_element = gst_element_factory_make("gtksink", nullptr);
        if (m_playbin)
            gst_object_ref_sink(m_playbin);
        if (m_playbin && sink_element) {
            // Reading the property hands over a reference, so m_widget is owned here just like the
            // fallback widget below, and unmount releases either in the same way.
            g_object_get(sink_element, "widget", &m_widget, nullptr);
            g_object_set(m_playbin, "video-sink", sink_element, nullptr);
        } else if (sink_element) {
            // Without a playbin nobody takes the new sink; sinking its floating reference and
            // dropping it frees it.
            gst_object_unref(gst_object_ref_sink(sink_element));
        }
        // A blank drawing area stands in when the sink gave no widget, so mounting and placing
        // still have something to work on.
        if (!m_widget)
            m_widget = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
        if (m_playbin) {
            GstBus* bus = gst_element_get_bus(m_playbin);
            // The watch calls back from the main loop with a bare pointer to this object, so it
            // has to be removed before the object goes.
            m_watch = gst_bus_add_watch(bus, on_bus, this);
            gst_object_unref(bus);
        }
    }

    ~GtkVideoComponent() override { unmount(); }

    void mount() override
    {
        gtk_fixed_put(m_layer, m_widget, 0, 0);
        gtk_widget_show(m_widget);
    }

    // A string in source.value wins over src. Location and mute are applied before autoplay, so
    // playback starts on the new location with the requested sound.
    void update(json const& props) override
    {
        std::optional<std::string> src;
        if (props.contains("source") && props["source"].is_object() && props["source"].value("value", json()).is_string())
            src = props["source"]["value"].get<std::string>();
        else if (props.contains("src") && props["src"].is_string())
            src = props["src"].get<std::string>();
        if (src && m_playbin) {
            // An unchanged URI is skipped, so updating other properties does not restart the
            // video. A location that yields no URI leaves the loaded one in place.
            if (auto uri = media_uri(*src); uri && *uri != m_uri) {
                m_uri = *uri;
                // The pipeline goes down to NULL because playbin takes up a new URI when it starts
                // again; PAUSED then loads it up to the first frame without playing.
                gst_element_set_state(m_playbin, GST_STATE_NULL);
                g_object_set(m_playbin, "uri", m_uri.c_str(), nullptr);
                gst_element_set_state(m_playbin, GST_STATE_PAUSED);
            }
        }
        if (props.contains("muted") && props["muted"].is_boolean() && m_playbin)
            g_object_set(m_playbin, "mute", props["muted"].get<bool>() ? TRUE : FALSE, nullptr);
        if (props.contains("autoplay") && props["autoplay"] == true)
            handle_command("play", std::nullopt);
    }

    void set_frame(ComponentRect const& frame) override
    {
        if (!m_widget)
            return;
        gtk_fixed_move(m_layer, m_widget, int(std::lround(frame.x)), int(std::lround(frame.y)));
        // Sizes round to whole pixels but never below 1: a width of 0.4 rounds to 0 and becomes 1.
        gtk_widget_set_size_request(m_widget, std::max(1, int(std::lround(frame.width))), std::max(1, int(std::lround(frame.height))));
    }

    void set_corner_radius(double) override { }
    void set_visible(bool visible) override { gtk_widget_set_visible(m_widget, visible); }
    void focus() override { gtk_widget_set_visible(m_widget, TRUE); }
    // Losing focus pauses playback but leaves the widget visible.
    void blur() override { handle_command("pause", std::nullopt); }

    // Without a playbin every command is dropped silently, as are unknown names. State changes
    // only start here; "playing" and "pause" are reported from on_bus once the pipeline has made
    // them.
    void handle_command(std::string const& name, std::optional<json> const& params) override
    {
        if (!m_playbin)
            return;
        if (name == "play") {
            emit("playrequest");
            gst_element_set_state(m_playbin, GST_STATE_PLAYING);
        } else if (name == "pause") {
            gst_element_set_state(m_playbin, GST_STATE_PAUSED);
        } else if (name == "stop") {
            // Stopping pauses and rewinds instead of going to NULL, so the media stays loaded and
            // the next play begins at 0. GStreamer has no such message, so "stop" is emitted here;
            // a pipeline that was playing also reports "pause" through the bus.
            gst_element_set_state(m_playbin, GST_STATE_PAUSED);
            gst_element_seek_simple(m_playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
            emit("stop");
        } else if (name == "seek") {
            double seconds = number_of(params, "time");
            if (std::isfinite(seconds) && seconds >= 0) {
                emit("seeking", { { "time", seconds } });
                // GStreamer counts in nanoseconds: 2.5 s becomes 2500000000. With KEY_UNIT it goes
                // to a nearby key frame, which is faster but may land slightly off the requested
                // time.
                gst_element_seek_simple(m_playbin, GST_FORMAT_TIME,
                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), gint64(seconds * GST_SECOND));
                emit("seeked", { { "time", seconds } });
            }
        } else if (name == "setMuted" && params && params->contains("muted")) {
            g_object_set(m_playbin, "mute", (*params)["muted"] == true ? TRUE : FALSE, nullptr);
        } else if (name == "setVolume") {
            // A missing volume is NAN and changes nothing; others are clamped, so 1.7 becomes 1.0
            // and -0.2 becomes 0.
            double volume = number_of(params, "volume");
            if (std::isfinite(volume))
                g_object_set(m_playbin, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
        }
    }

    // Can run twice, as the destructor calls it again: each field is cleared once released. The
    // watch goes first, so no message reaches the object during the shutdown.
    void unmount() override
    {
        if (m_watch)
            g_source_remove(m_watch);
        m_watch = 0;
        if (m_playbin) {
            // GStreamer requires an element to be in NULL before its last reference is dropped.
            gst_element_set_state(m_playbin, GST_STATE_NULL);
            gst_object_unref(m_playbin);
            m_playbin = nullptr;
        }
        if (m_widget) {
            // Removal drops the container's reference; the one held here keeps the widget valid
            // until the unref below.
            if (auto* parent = gtk_widget_get_parent(m_widget))
                gtk_container_remove(GTK_CONTAINER(parent), m_widget);
            g_object_unref(m_widget);
            m_widget = nullptr;
        }
        if (m_layer) {
            g_object_unref(m_layer);
            m_layer = nullptr;
        }
    }

private:
    void emit(std::string const& name, json detail = json::object())
    {
        if (m_sink)
            m_sink({ { "event", name }, { "detail", std::move(detail) } });
    }

    static gboolean on_bus(GstBus*, GstMessage* message, gpointer data)
    {
        auto* self = static_cast<GtkVideoComponent*>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STATE_CHANGED: {
            // Elements inside the playbin post their own state changes on the same bus; counting
            // them would repeat each event.
            if (GST_MESSAGE_SRC(message) != GST_OBJECT(self->m_playbin))
                break;
            GstState old_state, new_state;
            gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
            // Only entering or leaving PLAYING is reported. Loading, READY to PAUSED, passes
            // without an event.
            if (new_state == GST_STATE_PLAYING)
                self->emit("playing");
            else if (old_state == GST_STATE_PLAYING && new_state == GST_STATE_PAUSED)
                self->emit("pause");
            break;
        }
        case GST_MESSAGE_EOS:
            self->emit("ended");
            break;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            // The parsed error is a copy owned here, freed below once its message has gone into
            // the event.
            gst_message_parse_error(message, &error, nullptr);
            self->emit("error", { { "message", error ? error->message : "playback failed" } });
            g_clear_error(&error);
            break;
        }
        default:
            break;
        }
        // Keeps the watch after an end or an error too, so a later play is still reported.
        return G_SOURCE_CONTINUE;
    }

    // Holds a reference of its own from construction to unmount.
    GtkFixed* m_layer;
    ComponentEventSink m_sink;
    GstElement* m_playbin = nullptr;
    GtkWidget* m_widget = nullptr;
    guint m_watch = 0;
    // The last URI given to the playbin, compared in update to detect a real change.
    std::string m_uri;
};

class GtkVideoComponentFactory final : public NativeComponentFactory {
public:
    explicit GtkVideoComponentFactory(GtkFixed* layer)
        : m_layer(layer)
    {
    }
    // Name and properties go unread: each component is a video, and its location is taken up in
    // update.
    std::unique_ptr<NativeComponent> make(std::string const&, json const&, ComponentEventSink sink) override
    {
        return std::make_unique<GtkVideoComponent>(m_layer, std::move(sink));
    }

private:
    // Borrowed without a reference, so the layer must outlive the last call to make; each
    // component then takes its own reference.
    GtkFixed* m_layer;
};

}

std::shared_ptr<NativeComponentFactory> make_video_component_factory(GtkFixed* layer)
{
    return std::make_shared<GtkVideoComponentFactory>(layer);
}

}
