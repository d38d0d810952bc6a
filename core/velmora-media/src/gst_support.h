#pragma once

// What the video operations share over GStreamer: one-time start of the library, owning
// handles, where a location text points, and the bounded waits on a pipeline.

#include <velmora/base/threads/host_executor.h>

#include <velmora/base/threads/thread.h>

#include <gst/gst.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace velmora::media::video::detail {

// Starts GStreamer once for the process; the message when it cannot start.
std::optional<std::string> ensure_gstreamer();

struct GstUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
template<typename T>
using GstPtr = std::unique_ptr<T, GstUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GstMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;

struct GstCapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

// A location text as a file: "file://" URLs are parsed (a bad one gives no path), another
// "scheme:" text is a URL of that scheme, anything else a plain path.
struct Location {
    bool parsed = false;       // false: the text is no usable URL
    std::string scheme;        // "file" for files
    std::string path;          // the file's path, for "file"
    bool is_file() const { return parsed && scheme == "file"; }
};
Location locate(std::string_view text);

// The file URI GStreamer reads a path under; empty when the path cannot be one.
std::string file_uri(std::string const& path);

// A source file held open while GStreamer reads it. Only a regular file is taken: a fifo, a
// device or a socket may never send data or never end, and the open itself of a fifo blocks
// until a writer comes, where no deadline of a pipeline can reach it. GStreamer is given the
// path of the open descriptor, so what it reads is the file that was checked, whatever is
// put in the place of its name meanwhile.
class SourceFile {
public:
    // The reason as text when the file cannot be taken ("not a regular file", or the
    // system's text).
    static std::expected<SourceFile, std::string> open(std::string const& path);
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&&) = delete;
    ~SourceFile();

    // The path GStreamer opens: the descriptor's, under /proc/self/fd.
    std::string const& read_path() const { return m_read_path; }

private:
    SourceFile(int fd, std::string read_path);
    int m_fd = -1;
    std::string m_read_path;
};

// Runs `work` on a thread of its own (named `thread_name`, at most 15 characters) and waits for
// its answer at most `bound`, and no longer once the process quits; none then, or when no
// thread could be started. A pipeline's own deadlines do not bound everything: a read that
// never returns holds the stop of its streaming thread, and with it the caller, for good. The
// thread left behind ends on its own, with what it uses: `work` must own its inputs.
template<typename T>
std::optional<T> run_bounded(char const* thread_name, std::chrono::milliseconds bound, std::move_only_function<T()> work)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable_any arrived;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    bool const started = base::Thread::detached({ .name = thread_name }, [answer, work = std::move(work)]() mutable {
        auto value = work();
        {
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(value);
        }
        answer->arrived.notify_all();
    });
    if (!started)
        return std::nullopt;
    std::unique_lock lock(answer->mutex);
    answer->arrived.wait_for(lock, base::host_shutdown_token(), bound, [&] { return answer->value.has_value(); });
    return std::move(answer->value);
}

// The pipeline's first error on its bus, if one is waiting.
std::optional<std::string> pending_error(GstElement* pipeline);

// Moves the pipeline to `state` and waits up to `deadline`; the error text when it fails or
// does not get there in time.
std::optional<std::string> change_state(GstElement* pipeline, GstState state, std::chrono::milliseconds deadline);

// A clamped, rounded dimension.
std::uint32_t dimension(double value);

// "video/avc", "audio/mp4a-latm", ...: the codec type of a stream's caps; empty when unlisted.
std::string video_codec_type(GstCaps const* caps);
std::string audio_codec_type(GstCaps const* caps);

// The container type of a lower-cased file name extension; empty when unlisted.
std::string video_mime_type_for_extension(std::string_view extension);

}
