// Re-encoding a video as MP4 (H.264, AAC when the source has sound and an AAC encoder is
// installed). Each job owns a pipeline on a thread of its own and watches its bus in steps of
// 0.25 s: between messages it reports progress, at the end it reports the outcome once. A
// cancellation takes the job out of the registry first, which silences its end.

#include <velmora/base/text/strings.h>
#include <velmora/media/video_files.h>

#include <velmora/base/threads/thread.h>

#include "gst_support.h"

#include <velmora/media/pipeline_sources.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <pthread.h>
#include <vector>

namespace velmora::media::video {

namespace {

using namespace detail;
namespace stdfs = std::filesystem;

constexpr std::chrono::milliseconds PROGRESS_PERIOD { 250 };
constexpr std::chrono::milliseconds CANCELLED_OUTPUT_REMOVAL { 500 };
// A job whose position has not moved for this long has stalled on its file and is ended.
constexpr std::chrono::seconds STALL_LIMIT { 10 };
// How long the end of the registry waits for its cancelled jobs to stop. A job ends within a
// bus wait and the pipeline's stop; one that does not is left to end on its own thread, which
// keeps what it uses alive, rather than keep the application from quitting.
constexpr std::chrono::seconds STOP_WAIT { 2 };

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

void remove_quietly(std::string const& path)
{
    std::error_code ignored;
    stdfs::remove(path, ignored);
}

std::uint64_t file_size_or_zero(std::string const& path)
{
    std::error_code failed;
    auto size = stdfs::file_size(path, failed);
    return failed ? 0 : size;
}

struct Job {
    std::uint64_t callback_id = 0;
    std::uint64_t progress_id = 0;
    std::string source;
    std::optional<SourceFile> opened; // what the pipeline reads, held open until the job ends
    std::string output;
    std::uint64_t source_size = 0;
    ExportPreset preset;
    GstElement* pipeline = nullptr; // owned by the job's thread
    GstBus* bus = nullptr;
    std::atomic<bool> cancelled { false };
    // What flowed: the last decoded frame's time, and a count of buffers anywhere on the way.
    std::atomic<gint64> position { -1 };
    std::atomic<std::uint64_t> flowed { 0 };

    ~Job()
    {
        if (bus)
            gst_object_unref(bus);
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

// The elements the decoder's pads are joined to as they appear.
struct Links {
    GstElement* pipeline;
    GstElement* video_in;  // the first element of the video chain
    GstElement* scale_caps;
    GstElement* mux;
    ExportPreset preset;
};

std::pair<int, int> fitted(int width, int height, ExportPreset const& preset)
{
    double scale = 1;
    if (preset.max_width && width > 0)
        scale = std::min(scale, double(*preset.max_width) / width);
    if (preset.max_height && height > 0)
        scale = std::min(scale, double(*preset.max_height) / height);
    // H.264 at 4:2:0 wants even sides.
    auto even = [](double side) { return std::max(2, int(std::lround(side / 2)) * 2); };
    return { even(width * scale), even(height * scale) };
}

void link_audio(Links const& links, GstPad* pad)
{
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* encoder = gst_element_factory_make("avenc_aac", nullptr);
    GstPad* mux_pad = convert && resample && encoder ? gst_element_request_pad_simple(links.mux, "audio_%u") : nullptr;
    if (!mux_pad) {
        for (auto* element : { convert, resample, encoder })
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        // The sound is left out where it cannot be encoded.
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(links.pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPtr<GstPad> sink_pad(gst_element_get_static_pad(sink, "sink"));
        gst_pad_link(pad, sink_pad.get());
        return;
    }
    gst_bin_add_many(GST_BIN(links.pipeline), convert, resample, encoder, nullptr);
    gst_element_link_many(convert, resample, encoder, nullptr);
    GstPtr<GstPad> encoded(gst_element_get_static_pad(encoder, "src"));
    gst_pad_link(encoded.get(), mux_pad);
    gst_object_unref(mux_pad);
    for (auto* element : { encoder, resample, convert })
        gst_element_sync_state_with_parent(element);
    GstPtr<GstPad> convert_sink(gst_element_get_static_pad(convert, "sink"));
    gst_pad_link(pad, convert_sink.get());
}

// A file whose streams are all known without a video among them cannot be exported.
void on_no_more_pads(GstElement*, gpointer data)
{
    auto const& links = *static_cast<Links const*>(data);
    GstPtr<GstPad> sink(gst_element_get_static_pad(links.video_in, "sink"));
    if (!gst_pad_is_linked(sink.get())) {
        GstPtr<GstBus> bus(gst_element_get_bus(links.pipeline));
        gst_bus_post(bus.get(), gst_message_new_application(nullptr, gst_structure_new_empty("no-video")));
    }
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data)
{
    auto const& links = *static_cast<Links const*>(data);
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_get_size(caps.get()) == 0)
        return;
    auto const* structure = gst_caps_get_structure(caps.get(), 0);
    std::string_view const name = gst_structure_get_name(structure);
    if (name.starts_with("video/")) {
        GstPtr<GstPad> sink(gst_element_get_static_pad(links.video_in, "sink"));
        if (gst_pad_is_linked(sink.get()))
            return;
        int width = 0, height = 0;
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        auto const [w, h] = fitted(width, height, links.preset);
        GstCapsPtr size(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr));
        g_object_set(links.scale_caps, "caps", size.get(), nullptr);
        gst_pad_link(pad, sink.get());
    } else if (name.starts_with("audio/")) {
        link_audio(links, pad);
    }
}

}

ExportPreset select_export_preset(std::string_view quality, std::uint32_t bitrate_kbps, std::uint32_t fps,
    float resolution_ratio)
{
    ExportPreset const small { "640x480", 640, 480, 1200 };
    ExportPreset const medium { "medium", 1280, 720, 2500 };
    ExportPreset const highest { "highest", std::nullopt, std::nullopt, 8000 };
    auto const word = lower(quality);
    if (!word.empty())
        return word == "low" ? small : word == "high" ? highest : medium;
    if (resolution_ratio > 0)
        return resolution_ratio <= 0.4f ? small : resolution_ratio <= 0.75f ? medium : highest;
    if (bitrate_kbps > 0)
        return bitrate_kbps <= 900 ? small : medium;
    if (fps > 0 && fps < 24)
        return medium;
    return highest;
}

struct Compressions::Impl {
    Report report;
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Job>> active;
    std::size_t running = 0; // job threads not yet ended
    std::condition_variable ended;

    void fail(std::uint64_t callback_id, std::string const& message)
    {
        report(callback_id, true, nlohmann::json { { "success", false }, { "error", message } }.dump());
    }

    // Whoever takes the job out first owns its outcome.
    std::shared_ptr<Job> take(std::uint64_t callback_id)
    {
        std::lock_guard guard(lock);
        auto it = active.find(callback_id);
        if (it == active.end())
            return nullptr;
        auto job = it->second;
        active.erase(it);
        return job;
    }

    void run(std::shared_ptr<Job> job);
    void finish(Job& job, std::optional<std::string> error);
};

std::string progress_text(int percent)
{
    return "{\"progress\":" + std::to_string(percent) + "}";
}

void Compressions::Impl::run(std::shared_ptr<Job> job)
{
    std::optional<std::string> error;
    bool ended = false;
    if (gst_element_set_state(job->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        error = pending_error(job->pipeline).value_or("the export could not start");
    std::uint64_t last_flowed = 0;
    auto moved = std::chrono::steady_clock::now();
    while (!error && !ended && !job->cancelled) {
        GstMessagePtr message(gst_bus_timed_pop_filtered(job->bus,
            static_cast<GstClockTime>(PROGRESS_PERIOD.count()) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION)));
        if (job->cancelled)
            break;
        if (!message) {
            gint64 const position = job->position;
            gint64 duration = 0;
            auto const now = std::chrono::steady_clock::now();
            if (job->flowed != last_flowed) {
                last_flowed = job->flowed;
                moved = now;
            } else if (now - moved > STALL_LIMIT) {
                error = "the export stalled";
                break;
            }
            if (job->progress_id && position >= 0 && gst_element_query_duration(job->pipeline, GST_FORMAT_TIME, &duration)
                && duration > 0)
                report(job->progress_id, true,
                    progress_text(std::clamp(int(std::lround(100.0 * double(position) / double(duration))), 0, 100)));
            continue;
        }
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_APPLICATION
            && gst_message_has_name(message.get(), "no-video")) {
            error = "No video track found";
        } else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
            ended = true;
        } else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            GError* raw = nullptr;
            gst_message_parse_error(message.get(), &raw, nullptr);
            error = raw ? raw->message : "export failed";
            g_clear_error(&raw);
        }
    }
    if (!ended) {
        // A failure is told before the pipeline stops: the stop waits for the streaming
        // threads, and one held by a read that never returns would hold the report for good.
        finish(*job, std::move(error));
        gst_element_set_state(job->pipeline, GST_STATE_NULL);
        return;
    }
    // The file is whole only once the pipeline stopped.
    gst_element_set_state(job->pipeline, GST_STATE_NULL);
    finish(*job, std::nullopt);
}

void Compressions::Impl::finish(Job& job, std::optional<std::string> error)
{
    if (!take(job.callback_id)) {
        // Cancelled: nobody hears of it, and nothing of it stays.
        remove_quietly(job.output);
        return;
    }
    if (error) {
        remove_quietly(job.output);
        fail(job.callback_id, *error);
        return;
    }
    std::string mime_type = "video/mp4";
    auto size = file_size_or_zero(job.output);
    if (job.source_size > 0 && size >= job.source_size) {
        // Re-encoding did not make it smaller: the source itself is the better result.
        std::error_code failed;
        stdfs::remove(job.output, failed);
        if (!failed)
            stdfs::copy_file(job.opened->read_path(), job.output, failed);
        if (failed) {
            remove_quietly(job.output);
            fail(job.callback_id, "Failed to fallback to source video: " + failed.message());
            return;
        }
        size = file_size_or_zero(job.output);
        auto extension = lower(stdfs::path(job.source).extension().string());
        mime_type = video_mime_type_for_extension(extension.empty() ? extension : extension.substr(1));
        if (mime_type.empty())
            mime_type = "video/mp4";
    }
    auto const facts = get_video_info(job.output);
    if (job.progress_id)
        report(job.progress_id, true, progress_text(100));
    report(job.callback_id, true,
        nlohmann::json {
            { "success", true },
            { "path", job.output },
            { "width", facts.success ? facts.width : 0 },
            { "height", facts.success ? facts.height : 0 },
            { "durationMs", facts.success ? facts.duration_ms : 0 },
            { "size", size },
            { "mimeType", mime_type },
        }.dump());
}

Compressions::Compressions(Report report)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->report = std::move(report);
}

Compressions::~Compressions()
{
    std::unique_lock guard(m_impl->lock);
    for (auto& [id, job] : m_impl->active) {
        job->cancelled = true;
        gst_bus_post(job->bus, gst_message_new_application(nullptr, gst_structure_new_empty("cancel")));
    }
    m_impl->active.clear();
    m_impl->ended.wait_for(guard, STOP_WAIT, [&] { return m_impl->running == 0; });
}

namespace {

GstPadProbeReturn on_frame(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& job = *static_cast<Job*>(data);
    if (auto* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && GST_BUFFER_PTS_IS_VALID(buffer))
        job.position = gint64(GST_BUFFER_PTS(buffer));
    ++job.flowed;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_written(GstPad*, GstPadProbeInfo*, gpointer data)
{
    ++static_cast<Job*>(data)->flowed;
    return GST_PAD_PROBE_OK;
}

// Watches the frames going in and the bytes going out; the job outlives its pipeline.
void watch_flow(Job& job, GstElement* video_in, GstElement* sink)
{
    GstPtr<GstPad> in(gst_element_get_static_pad(video_in, "sink"));
    gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, on_frame, &job, nullptr);
    GstPtr<GstPad> out(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, on_written, &job, nullptr);
}

// The pipeline of one job: decoder, then the video chain into the muxer and the file.
std::expected<GstElement*, std::string> build_pipeline(Job& job, std::unique_ptr<Links>& links)
{
    auto const uri = file_uri(job.opened->read_path());
    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("compress-video")));
    // What the file names for itself (a playlist's items) is read under the rules of the file.
    PipelineSources sources;
    sources.watch(pipeline);
    sources.set_rules(rules_for_file(job.source, job.opened->read_path()));
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* size = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make("x264enc", nullptr);
    GstElement* parse = gst_element_factory_make("h264parse", nullptr);
    GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    std::initializer_list<GstElement*> const elements { decoder, convert, scale, size, encoder, parse, mux, sink };
    if (uri.empty() || std::ranges::any_of(elements, [](GstElement* e) { return e == nullptr; })) {
        static constexpr char const* NAMES[] { "uridecodebin", "videoconvert", "videoscale", "capsfilter", "x264enc",
            "h264parse", "mp4mux", "filesink" };
        std::string missing;
        std::size_t index = 0;
        for (auto* element : elements) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
            else
                missing += (missing.empty() ? "" : ", ") + std::string(NAMES[index]);
            ++index;
        }
        gst_object_unref(pipeline);
        if (missing.empty())
            return std::unexpected("Failed to create the video compression pipeline: the source has no URI");
        return std::unexpected("Failed to create the video compression pipeline: missing GStreamer elements " + missing);
    }
    g_object_set(decoder, "uri", uri.c_str(), nullptr);
    g_object_set(encoder, "bitrate", guint(job.preset.bitrate_kbps), nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "veryfast");
    // The index at the front lets a player start before the whole file has arrived.
    g_object_set(mux, "faststart", TRUE, nullptr);
    g_object_set(sink, "location", job.output.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), decoder, convert, scale, size, encoder, parse, mux, sink, nullptr);
    if (!gst_element_link_many(convert, scale, size, encoder, parse, mux, sink, nullptr)) {
        gst_object_unref(pipeline);
        return std::unexpected("Failed to create the video compression pipeline: its elements do not link");
    }
    watch_flow(job, convert, sink);
    links = std::make_unique<Links>(Links { pipeline, convert, size, mux, job.preset });
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(on_no_more_pads), links.get());
    g_signal_connect_data(decoder, "pad-added", G_CALLBACK(on_pad_added), links.release(),
        [](gpointer data, GClosure*) { delete static_cast<Links*>(data); }, GConnectFlags(0));
    return pipeline;
}

}

bool Compressions::compress(platform::CompressVideoArgs const& args)
{
    auto& impl = *m_impl;
    auto const quality = lower(args.quality.value_or(""));
    if (args.source_uri.empty()) {
        impl.fail(args.callback_id, "source_uri is empty");
        return true;
    }
    if (args.output_path.empty()) {
        impl.fail(args.callback_id, "output_path is empty");
        return true;
    }
    auto const location = locate(args.source_uri);
    if (!location.is_file()) {
        impl.fail(args.callback_id, "Invalid source URI");
        return true;
    }
    std::error_code failed;
    auto const source = stdfs::absolute(location.path, failed).lexically_normal();
    auto const output = stdfs::absolute(args.output_path, failed).lexically_normal();
    if (source == output) {
        impl.fail(args.callback_id, "output_path must differ from source file");
        return true;
    }
    if (output.has_parent_path())
        stdfs::create_directories(output.parent_path(), failed);
    if (!failed && stdfs::exists(stdfs::symlink_status(output)))
        stdfs::remove(output, failed);
    if (failed) {
        impl.fail(args.callback_id, "Failed to prepare output path: " + failed.message());
        return true;
    }
    if (auto broken = ensure_gstreamer()) {
        impl.fail(args.callback_id, *broken);
        return true;
    }

    auto opened = SourceFile::open(source.string());
    if (!opened) {
        impl.fail(args.callback_id, "Failed to open source video: " + opened.error());
        return true;
    }

    auto job = std::make_shared<Job>();
    job->callback_id = args.callback_id;
    job->progress_id = args.progress_callback_id;
    job->source = source.string();
    job->opened.emplace(std::move(*opened));
    job->output = args.output_path;
    job->preset = select_export_preset(quality, args.bitrate_kbps, args.fps, args.resolution_ratio);
    std::unique_ptr<Links> links;
    auto pipeline = build_pipeline(*job, links);
    if (!pipeline) {
        impl.fail(args.callback_id, pipeline.error());
        return true;
    }
    job->pipeline = *pipeline;
    job->bus = gst_element_get_bus(job->pipeline);
    job->source_size = file_size_or_zero(job->opened->read_path());

    {
        std::lock_guard guard(impl.lock);
        impl.active[args.callback_id] = job;
        ++impl.running;
    }
    bool const started = base::Thread::detached({ .name = "compress-video" }, [impl = m_impl, job] {
        impl->run(job);
        std::lock_guard ended(impl->lock);
        --impl->running;
        impl->ended.notify_all();
    });
    if (!started) {
        {
            std::lock_guard guard(impl.lock);
            --impl.running;
            impl.ended.notify_all();
        }
        // A cancel that came first owns the job's outcome.
        if (impl.take(args.callback_id))
            impl.fail(args.callback_id, "the compression thread could not be started");
    }
    return true;
}

bool Compressions::cancel(std::uint64_t callback_id)
{
    auto job = m_impl->take(callback_id);
    if (!job)
        return false;
    job->cancelled = true;
    // Wakes the job's wait on its bus at once.
    gst_bus_post(job->bus, gst_message_new_application(nullptr, gst_structure_new_empty("cancel")));
    auto const output = job->output;
    // Without a thread the partial output stays for the next compression to replace.
    (void)base::Thread::detached({ .name = "compress-remove" }, [output] {
        std::this_thread::sleep_for(CANCELLED_OUTPUT_REMOVAL);
        remove_quietly(output);
    });
    return true;
}

}
