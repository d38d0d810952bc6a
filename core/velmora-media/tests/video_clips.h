#pragma once

// Short videos made by GStreamer for the tests, in a temporary folder: nothing is checked in.

#include <gst/gst.h>

#include <filesystem>
#include <string>

namespace velmora::media::testing {

// Runs a launch line whose file sink is named "out" into `path`; false when it does not finish.
inline bool render_clip(std::string const& launch, std::filesystem::path const& path)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(out, "location", path.c_str(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool const finished = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return finished;
}

struct ClipOptions {
    // About a second and a half of AAC sound.
    bool with_sound = false;
    // The test pattern and the encoder's settings.
    std::string pattern = "smpte";
    std::string encoder = "speed-preset=ultrafast";
};

// `frames` frames at 30 per second of a test pattern, H.264 in MP4.
inline bool make_clip(std::filesystem::path const& path, int width, int height, int frames, ClipOptions const& options = {})
{
    std::string launch = "videotestsrc pattern=" + options.pattern + " num-buffers=" + std::to_string(frames)
        + " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height)
        + ",framerate=30/1 ! x264enc " + options.encoder + " ! mp4mux name=mux ! filesink name=out";
    if (options.with_sound)
        launch += " audiotestsrc num-buffers=64 ! audioconvert ! avenc_aac ! mux.";
    return render_clip(launch, path);
}

}
