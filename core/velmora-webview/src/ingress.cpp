/*
 * Takes the messages a page posts and brings them to the web view's delegate in order, within
 * limits on size and count. receive_script_message sorts them by channel; a bridge message is
 * stamped with its document and given to enqueue, which admits it under the lock and, when no turn
 * is pending, starts one in place or on a shared worker. That turn is drain, and m_scheduled keeps
 * a second one from running beside it. Console and lifecycle messages skip the queue. A file input
 * message leaves a short-lived hint for take_file_input_hint.
 */
#include <velmora/webview/ingress.h>

#include <velmora/base/threads/channel.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/json/text.h>
#include <velmora/log/log_message.h>
#include <velmora/log/plain.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/webview.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <limits>
#include <map>

namespace velmora::webview {

namespace {

constexpr char const* TARGET = "velmora_webview::webview";
constexpr char const* HANDLER_TARGET = "velmora_webview::apple::webview";
constexpr std::size_t WORKERS = 4;

// The strong reference keeps the ingress alive while the job waits for a worker; the weak one lets
// the web view go meanwhile, and drain then finds it gone.
struct Job {
    std::shared_ptr<WebMessageIngress> ingress;
    std::weak_ptr<WebView> webview;
};

// Four named workers shared by every web view, each with its own queue; a web view's job is
// sent round-robin and drains that web view's whole queue.
class MessageExecutor {
public:
    static MessageExecutor& instance()
    {
        // Allocated and not freed, so the senders it holds stay open for the detached workers
        // until the process ends.
        static auto* executor = new MessageExecutor();
        return *executor;
    }

    bool submit(Job job)
    {
        // Relaxed order is enough, as the counter only spreads the jobs and publishes no other
        // data. The fifth job reads 4 and lands in slot 4 % 4 = 0 again.
        auto slot = m_next.fetch_add(1, std::memory_order_relaxed) % WORKERS;
        if (!m_senders[slot])
            return false;
        return m_senders[slot]->try_send(std::move(job)) == base::SendStatus::Sent;
    }

private:
    MessageExecutor()
    {
        for (std::size_t i = 0; i < WORKERS; ++i) {
            auto [sender, receiver] = base::make_channel<Job>();
            auto shared = std::make_shared<base::Receiver<Job>>(std::move(receiver));
            auto thread = base::Thread::spawn({ .name = "velmora-web-message-worker-" + std::to_string(i) },
                [shared] {
                    while (true) {
                        // The long limit is no deadline: a wait that ends without a value goes
                        // round again, and a closed channel is what ends the worker.
                        auto got = shared->recv_for(std::chrono::hours(24));
                        if (got.status == base::RecvStatus::Closed)
                            return;
                        if (got.value)
                            got.value->ingress->drain(got.value->webview);
                    }
                });
            if (!thread)
                continue; // a worker that cannot start leaves its slot empty; submit then fails loudly
            thread->detach();
            m_senders[i].emplace(std::move(sender));
        }
    }

    std::array<std::optional<base::Sender<Job>>, WORKERS> m_senders;
    std::atomic<std::size_t> m_next { 0 };
};

}

std::string_view drop_reason_text(DropReason reason)
{
    switch (reason) {
    case DropReason::MessageTooLarge:
        return "message_too_large";
    case DropReason::IngressClosed:
        return "ingress_closed";
    case DropReason::QueueCountLimit:
        return "queue_count_limit";
    case DropReason::QueueByteLimit:
        return "queue_byte_limit";
    }
    return "unknown";
}

WebMessageIngress::WebMessageIngress(std::string tag)
    : m_tag(std::move(tag))
{
}

// Locks m_mutex itself, which is why enqueue settles its verdict under the lock but calls this
// after releasing it.
void WebMessageIngress::account_drop(DropReason reason)
{
    std::uint64_t count;
    {
        std::lock_guard lock(m_mutex);
        auto& counter = m_drops[static_cast<int>(reason)];
        // The counter stays at its largest value instead of wrapping to zero and counting afresh.
        if (counter != std::numeric_limits<std::uint64_t>::max())
            ++counter;
        count = counter;
    }
    // True at 1, 2, 4, 8 and so on, so a flood adds ever fewer warnings: 1000 drops for one reason
    // log ten times, the last at 512.
    if (std::has_single_bit(count))
        VELMORA_LOG_WARN(TARGET, "Dropping WebView message reason={} count={} ({})", drop_reason_text(reason), count, m_tag);
}

std::optional<DropReason> WebMessageIngress::enqueue(IncomingWebMessage message, std::weak_ptr<WebView> webview)
{
    std::optional<DropReason> refused;
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        auto const size = message.body.size();
        // The first limit that fails names the reason, so an oversized message to a closed ingress
        // counts as too large. The count is tested with >= because this message would be one more;
        // the bytes with >, so a message that fills the budget exactly is admitted.
        if (size > MAX_MESSAGE_BYTES)
            refused = DropReason::MessageTooLarge;
        else if (m_closed)
            refused = DropReason::IngressClosed;
        else if (m_queue.size() >= MAX_QUEUED_MESSAGES)
            refused = DropReason::QueueCountLimit;
        else if (m_queued_bytes + size > MAX_QUEUED_BYTES)
            refused = DropReason::QueueByteLimit;
        if (!refused) {
            m_queued_bytes += size;
            m_queue.push_back(std::move(message));
            // The flag is set under the same lock as the push, so when several threads enqueue at
            // once, one starts the turn and the others leave their messages to it.
            if (!m_scheduled) {
                m_scheduled = true;
                schedule = true;
            }
        }
    }
    if (refused) {
        account_drop(*refused);
        return refused;
    }
    if (schedule) {
        // Nothing of this web view's waits or is being delivered, so delivering here keeps the
        // order: whatever arrives meanwhile queues behind this message and this turn takes it.
        auto const target = webview.lock();
        auto const delegate = target ? target->delegate() : nullptr;
        if (delegate && delegate->takes_messages_where_received()) {
            drain(webview);
            return std::nullopt;
        }
        if (!MessageExecutor::instance().submit(Job { shared_from_this(), std::move(webview) })) {
            // With no worker to run drain, m_scheduled would stay true and no later enqueue would
            // start a turn. Closing discards what waits and refuses what follows.
            close();
            VELMORA_LOG_ERROR(TARGET, "Dropping WebView message queue because the fixed executor stopped ({})", m_tag);
        }
    }
    return std::nullopt;
}

// Discards the waiting messages without counting them as drops, but one already handed to the
// delegate runs to its end. During such a delivery m_scheduled is left for drain to clear when it
// next looks at the queue.
void WebMessageIngress::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queue.clear();
    m_queued_bytes = 0;
    if (!m_delivering)
        m_scheduled = false;
}

bool WebMessageIngress::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::uint64_t WebMessageIngress::drops(DropReason reason) const
{
    std::lock_guard lock(m_mutex);
    return m_drops[static_cast<int>(reason)];
}

std::size_t WebMessageIngress::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void WebMessageIngress::drain(std::weak_ptr<WebView> const& weak)
{
    while (true) {
        IncomingWebMessage message;
        {
            std::lock_guard lock(m_mutex);
            // Finding the queue empty and clearing m_scheduled must share one lock. Otherwise an
            // enqueue between the two would still see a turn running, start none, and leave its
            // message waiting.
            if (m_closed || m_queue.empty()) {
                m_scheduled = false;
                return;
            }
            message = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_queued_bytes < message.body.size())
                std::terminate(); // queued WebView message byte ledger underflow
            m_queued_bytes -= message.body.size();
            // The delegate runs after the lock is released, so it can enqueue to this ingress or
            // close it without blocking on its own delivery; this flag tells close that a delivery
            // is under way.
            m_delivering = true;
        }
        bool panicked = false;
        try {
            // The strong reference keeps the view alive for the whole delivery. If the view is
            // already gone, close empties the queue and the next round ends the turn.
            auto webview = weak.lock();
            if (!webview) {
                close();
            } else if (message.context.document_generation
                && normalizer::current_document_binding(webview->native_id()) != message.context.document_generation) {
                // The generation was recorded on receipt and is compared only at delivery, so a
                // message is dropped if the view's document changed while it waited. A message
                // recorded without a generation is not compared.
                VELMORA_LOG_DEBUG(TARGET, "Dropping WebView message after its document generation was revoked ({})", m_tag);
            } else if (auto delegate = webview->delegate()) {
                delegate->handle_post_message(std::move(message));
            } else {
                VELMORA_LOG_DEBUG(TARGET, "Dropping WebView message before delegate installation ({})", m_tag);
            }
        } catch (...) {
            // An exception costs only its own message: the loop still resets m_delivering and goes
            // on to the next one.
            panicked = true;
        }
        {
            std::lock_guard lock(m_mutex);
            m_delivering = false;
        }
        if (panicked)
            VELMORA_LOG_ERROR(TARGET, "WebView message delegate panicked; continuing ingress drain");
    }
}

// File input hints.
namespace {

struct Hint {
    std::chrono::steady_clock::time_point received;
    std::vector<std::string> accept;
};

// Guards the table from hints(), which does no locking of its own.
std::mutex s_hints_mutex;
std::map<NativeWebViewId, Hint>& hints()
{
    static auto* table = new std::map<NativeWebViewId, Hint>();
    return *table;
}

// Whole seconds, rounded down, so 4.9 s gives 4. Taking a hint at "<= 4" and pruning at ">= 5" are
// thus two sides of the same five-second limit.
std::int64_t age_seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count();
}

}

// Splits at commas, trims, and skips empty pieces, which do not count towards the 64 kept.
// "image/png, .JPG,,pdf" gives "image/png", ".JPG" and "pdf".
std::vector<std::string> parse_accept_list(std::string_view accept)
{
    std::vector<std::string> out;
    while (out.size() < 64) {
        auto comma = accept.find(',');
        auto piece = base::trim(accept.substr(0, comma));
        if (!piece.empty())
            out.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        accept.remove_prefix(comma + 1);
    }
    return out;
}

// A hint serves once: it is erased even when it proves too old. An empty result can mean no hint,
// an expired one, or one that listed nothing.
std::vector<std::string> take_file_input_hint(NativeWebViewId native_id)
{
    std::lock_guard lock(s_hints_mutex);
    auto it = hints().find(native_id);
    if (it == hints().end())
        return {};
    auto hint = std::move(it->second);
    hints().erase(it);
    return age_seconds(hint.received) <= 4 ? std::move(hint.accept) : std::vector<std::string> {};
}

std::vector<std::string> accept_extensions(std::vector<std::string> const& accept)
{
    std::vector<std::string> out;
    for (auto const& entry : accept)
        for (auto const& piece : parse_accept_list(entry)) {
            // front() needs a non-empty piece, which parse_accept_list guarantees. ".JPG" becomes
            // "jpg" and "pdf" stays, while a lone dot and types with a slash, such as "image/png",
            // are left out.
            if (piece.front() == '.') {
                if (piece.size() > 1)
                    out.push_back(base::to_ascii_lower(std::string_view(piece).substr(1)));
            } else if (piece.find('/') == std::string::npos) {
                out.push_back(base::to_ascii_lower(piece));
            }
        }
    return out;
}

namespace {

void receive_console(WebView& webview, std::string const& body)
{
    if (webview.profile() == SecurityProfile::BrowserRelaxed)
        return;
    auto parsed = json::parse(body);
    if (!parsed) {
        VELMORA_LOG_ERROR(HANDLER_TARGET, "Failed to parse direct console message JSON");
        return;
    }
    auto const& value = *parsed;
    // The tests run before any use of the fields because indexing a constant JSON object by a
    // missing key is undefined.
    if (!value.is_object() || !value.contains("level") || !value.contains("message") || !value["level"].is_string()
        || !value["message"].is_string()) {
        VELMORA_LOG_ERROR(HANDLER_TARGET, "Failed to parse direct console message fields");
        return;
    }
    // This channel knows four words; "verbose", like any other it does not know, is info.
    auto const& word = value["level"].get_ref<std::string const&>();
    auto const level = word == "verbose" ? log::LogLevel::Info : log::console_log_level(word);
    if (auto delegate = webview.delegate())
        delegate->log(level, webview.with_author_lines(value["message"].get<std::string>()));
}

void receive_lifecycle(std::string const& tag, NativeWebViewId native_id, ScriptMessage const& message)
{
    // An absent body also compares unequal to the word, so it ends here too.
    if (message.frame != FrameKind::Main || message.body != "bfcache-restored")
        return;
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (!webview || !normalizer::current_document_binding(native_id))
        return;
    normalizer::submit(tag, native_id, NativeSignal::reset());
    auto url = message.frame_url.value_or("about:blank");
    if (auto delegate = webview->delegate())
        delegate->on_document_restored(native_id, url);
}

void receive_file_input(NativeWebViewId native_id, std::string const& body)
{
    if (body.size() > 4096)
        return;
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("accept") || !(*parsed)["accept"].is_string())
        return;
    auto accept = parse_accept_list((*parsed)["accept"].get<std::string>());
    std::lock_guard lock(s_hints_mutex);
    // Clears expired hints of all views whenever a new one arrives, so views that never take
    // theirs do not pile up in the table. A newer hint for the same view replaces the older.
    std::erase_if(hints(), [](auto const& entry) { return age_seconds(entry.second.received) >= 5; });
    hints()[native_id] = Hint { std::chrono::steady_clock::now(), std::move(accept) };
}

}

void receive_script_message(std::string const& tag, NativeWebViewId native_id, ScriptMessage message)
{
    if (!message.body) {
        // A page may post any number of them: thinned as the inbound rejections are.
        static std::atomic<std::uint64_t> dropped { 0 };
        if (auto const count = ++dropped; std::has_single_bit(count))
            VELMORA_LOG_WARN(HANDLER_TARGET, "Dropping Apple WebView message with non-string body count={}", count);
        return;
    }
    // Refers into the message, so it must not be read once the bridge branch has moved the body
    // out.
    auto const& body = *message.body;
    if (body.size() > MAX_MESSAGE_BYTES) {
        if (auto webview = find_webview_by_native_view_id(tag, native_id))
            webview->ingress()->account_drop(DropReason::MessageTooLarge);
        return;
    }
    if (message.channel == BRIDGE_CHANNEL) {
        auto webview = find_webview_by_native_view_id(tag, native_id);
        if (!webview) {
            VELMORA_LOG_DEBUG(HANDLER_TARGET, "Dropping script message from stale Apple WebView ({})", tag);
            return;
        }
        IncomingWebMessage incoming;
        // Recorded now, while the sending document is still current, for drain to compare at
        // delivery.
        incoming.context.document_generation = normalizer::current_document_binding(native_id);
        incoming.context.frame_url = std::move(message.frame_url);
        incoming.context.security_origin = std::move(message.security_origin);
        incoming.context.native_id = native_id;
        incoming.context.frame = message.frame;
        incoming.body = std::move(*message.body);
        webview->ingress()->enqueue(std::move(incoming), webview);
        return;
    }
    if (message.channel == CONSOLE_CHANNEL) {
        if (auto webview = find_webview_by_native_view_id(tag, native_id))
            receive_console(*webview, body);
        return;
    }
    if (message.channel == LIFECYCLE_CHANNEL)
        return receive_lifecycle(tag, native_id, message);
    if (message.channel == FILE_INPUT_CHANNEL)
        return receive_file_input(native_id, body);
    VELMORA_LOG_WARN(HANDLER_TARGET, "Unknown message handler: {}", message.channel);
}

}
