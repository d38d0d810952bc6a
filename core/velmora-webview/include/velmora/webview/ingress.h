#pragma once

// Page script messages: the bounded per-web-view queue of bridge messages, the four shared
// message workers that deliver them in order, and receipt of every script message channel.

#include <velmora/webview/traits.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webview {

class WebView;

inline constexpr std::size_t MAX_MESSAGE_BYTES = 65536;
inline constexpr std::size_t MAX_QUEUED_MESSAGES = 1024;
inline constexpr std::uint64_t MAX_QUEUED_BYTES = 1048576;

enum class DropReason : unsigned char { MessageTooLarge, IngressClosed, QueueCountLimit, QueueByteLimit };
std::string_view drop_reason_text(DropReason reason);

class WebMessageIngress : public std::enable_shared_from_this<WebMessageIngress> {
public:
    explicit WebMessageIngress(std::string tag);

    // Queues a bridge message for delivery to `webview`'s delegate; the reason when refused. A
    // delegate that takes messages where they are received is handed a message that finds the
    // queue idle before this returns, on this thread; the rest go to a message worker.
    std::optional<DropReason> enqueue(IncomingWebMessage message, std::weak_ptr<WebView> webview);
    // Counts a drop and logs it at the 1st, 2nd, 4th, 8th... time for its reason.
    void account_drop(DropReason reason);
    void close();
    bool closed() const;
    std::uint64_t drops(DropReason reason) const;
    std::size_t queued() const;

    // One turn: delivers queued messages until the queue is empty (a worker, or the receiving
    // thread for a delegate that takes messages there).
    void drain(std::weak_ptr<WebView> const& webview);

private:
    std::string m_tag;
    mutable std::mutex m_mutex;
    std::deque<IncomingWebMessage> m_queue;
    std::uint64_t m_queued_bytes = 0;
    std::uint64_t m_drops[4] = {};
    bool m_scheduled = false;
    bool m_closed = false;
    bool m_delivering = false;
};

// Channel names of the script message handlers.
inline constexpr std::string_view BRIDGE_CHANNEL = "Velmora";
inline constexpr std::string_view CONSOLE_CHANNEL = "VelmoraConsole";
inline constexpr std::string_view LIFECYCLE_CHANNEL = "VelmoraLifecycle";
inline constexpr std::string_view FILE_INPUT_CHANNEL = "VelmoraFileInput";

// A script message as the backend received it (main thread).
struct ScriptMessage {
    std::string channel;
    std::optional<std::string> body; // none: not a string
    FrameKind frame = FrameKind::Main;
    std::optional<std::string> frame_url;
    std::string security_origin;
};
void receive_script_message(std::string const& tag, NativeWebViewId native_id, ScriptMessage message);

// File input hints: the accept list a page reported just before opening a chooser.
std::vector<std::string> parse_accept_list(std::string_view accept);
// Takes the hint of a web view when it is at most 4 whole seconds old (removed either way).
std::vector<std::string> take_file_input_hint(NativeWebViewId native_id);
// File name extensions of an accept list (for choosers that filter by extension).
std::vector<std::string> accept_extensions(std::vector<std::string> const& accept);

}
