#include "http_transport.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/net/curl_pinning.h>
#include <velmora/base/threads/host_threads.h>

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace velmora::script::http {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30000;

using base::curl::PinnedAddress;
using base::curl::ShareFree;
using base::curl::SlistFree;
std::string_view trim(std::string_view text)
{
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

struct Transfer {
    Transport::Id id = 0;
    // A pinned transfer's own name cache and the entry that fills it; declared before the handle
    // so that the handle, which uses them, goes first.
    std::unique_ptr<CURLSH, ShareFree> share;
    std::unique_ptr<curl_slist, SlistFree> resolve;
    base::curl::Easy easy;
    std::vector<PinnedAddress> pinned;
    std::optional<std::string> body;
    std::shared_ptr<Sink> sink;
    ResponseHead head;
    bool in_status_block = false;
    bool head_sent = false;
    bool took_data = false; // since the sink last heard `on_data_end`
};

// Header lines arrive one at a time, status lines included; a 1xx interim response starts a
// new block, and the blank line that ends the final block completes the head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    if (transfer.head_sent)
        return length; // trailers
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.head = {};
        transfer.in_status_block = true;
        auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        auto const code_end = rest.find(' ');
        auto const code = rest.substr(0, code_end);
        std::from_chars(code.data(), code.data() + code.size(), transfer.head.status);
        if (code_end != std::string_view::npos)
            transfer.head.status_text = std::string(trim(rest.substr(code_end + 1)));
        return length;
    }
    if (trim(line).empty()) {
        if (transfer.in_status_block && transfer.head.status >= 200) {
            transfer.head_sent = true;
            transfer.sink->on_head(std::move(transfer.head));
        }
        transfer.in_status_block = false;
        return length;
    }
    auto const colon = line.find(':');
    if (colon != std::string_view::npos && transfer.in_status_block)
        transfer.head.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    if (!transfer.head_sent) {
        // A response without a blank line before its body (HTTP/0.9 style) still has a head.
        transfer.head_sent = true;
        transfer.sink->on_head(std::move(transfer.head));
    }
    if (length == 0)
        return 0;
    if (!transfer.sink->on_data(std::span<char const>(data, length)))
        return CURL_WRITEFUNC_PAUSE;
    transfer.took_data = true;
    return length;
}

struct Start {
    std::unique_ptr<Transfer> transfer;
};
struct Resume {
    Transport::Id id;
};
struct Cancel {
    Transport::Id id;
};
using Command = std::variant<Start, Resume, Cancel>;

void add_headers(base::curl::Easy& easy, Request const& request)
{
    bool has_content_type = false;
    for (auto const& [name, value] : request.headers) {
        if (base::equals_ignoring_ascii_case(name, "content-type"))
            has_content_type = true;
        // libcurl reads "Name:" as "remove this header"; "Name;" sends it with an empty value.
        easy.add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would otherwise add a form content type to every body, and an Expect header that
    // stalls uploads on servers that ignore it.
    if (request.body && !has_content_type)
        easy.add_header("Content-Type:");
    easy.add_header("Expect:");
}

// Keeps the transfer to the addresses its guard admitted: the host name resolves to them in a
// name cache of the transfer's own (so no other transfer's pins or lookups mix in), every
// connection is checked against them, and no proxy stands in between.
void pin_addresses(Transfer& transfer, std::string const& url, std::vector<std::string> const& addresses)
{
    CURL* easy = transfer.easy.get();
    transfer.pinned = base::curl::pinned_addresses(addresses);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, base::curl::open_pinned_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer.pinned);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (auto entry = base::curl::resolve_entry(url, addresses)) {
        transfer.share.reset(curl_share_init());
        if (transfer.share && curl_share_setopt(transfer.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK)
            curl_easy_setopt(easy, CURLOPT_SHARE, transfer.share.get());
        transfer.resolve.reset(curl_slist_append(nullptr, entry->c_str()));
        curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve.get());
    }
}

std::unique_ptr<Transfer> make_transfer(Transport::Id id, Request request, std::shared_ptr<Sink> sink)
{
    auto transfer = std::make_unique<Transfer>();
    transfer->id = id;
    transfer->sink = std::move(sink);
    add_headers(transfer->easy, request);
    transfer->body = std::move(request.body);
    CURL* easy = transfer->easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // Larger reads than libcurl's default: a big body takes an eighth of the system calls.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    transfer->easy.keep_error_detail();
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !transfer->body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (transfer->body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body->data());
    }
    if (!request.addresses.empty())
        pin_addresses(*transfer, request.url, request.addresses);
    return transfer;
}

}

// What a transfer the host's shutdown ended, or one started after it, ends with.
constexpr char const* QUITTING = "the network stopped: the application is quitting";

struct Transport::Impl {
    CURLM* multi = nullptr;
    std::atomic<Id> next_id { 1 };
    // Wakes the network thread's poll at the host's shutdown, so it ends at once.
    std::unique_ptr<std::stop_callback<std::function<void()>>> wake_at_quit;

    std::mutex mutex;
    std::vector<Command> commands;
    std::vector<std::function<void()>> periodic;
    // Set once the network thread has ended: a transfer started from then on fails at once.
    bool ended = false;

    // Network thread only.
    std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;

    void submit(Command command)
    {
        std::shared_ptr<Sink> refused;
        {
            std::lock_guard lock(mutex);
            if (!ended) {
                commands.push_back(std::move(command));
            } else if (auto* start = std::get_if<Start>(&command)) {
                refused = start->transfer->sink;
            }
        }
        if (refused) {
            refused->on_done(QUITTING);
            return;
        }
        curl_multi_wakeup(multi);
    }

    void remove(Id id)
    {
        auto found = transfers.find(id);
        if (found == transfers.end())
            return;
        curl_multi_remove_handle(multi, found->second->easy.get());
        transfers.erase(found);
    }

    void run_commands()
    {
        std::vector<Command> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(commands);
        }
        for (auto& command : taken) {
            if (auto* start = std::get_if<Start>(&command)) {
                auto const id = start->transfer->id;
                CURL* easy = start->transfer->easy.get();
                transfers.emplace(id, std::move(start->transfer));
                if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                    auto sink = transfers[id]->sink;
                    transfers.erase(id);
                    sink->on_done("the transfer could not be started");
                }
            } else if (auto* resume = std::get_if<Resume>(&command)) {
                if (auto found = transfers.find(resume->id); found != transfers.end())
                    curl_easy_pause(found->second->easy.get(), CURLPAUSE_CONT);
            } else if (auto* cancel = std::get_if<Cancel>(&command)) {
                remove(cancel->id);
            }
        }
    }

    void finish_done()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer)
                continue;
            std::optional<std::string> error;
            if (message->data.result != CURLE_OK)
                error = transfer->easy.error_text(message->data.result);
            auto sink = transfer->sink;
            if (!error && !transfer->head_sent) {
                transfer->head_sent = true;
                sink->on_head(std::move(transfer->head));
            }
            remove(transfer->id);
            sink->on_done(std::move(error));
        }
    }

    // The poll below wakes at least once a second, so the tasks run about that often.
    void run_periodic(std::chrono::steady_clock::time_point& last)
    {
        auto const now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::seconds(1))
            return;
        last = now;
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            tasks = periodic;
        }
        for (auto& task : tasks)
            task();
    }

    void run()
    {
        auto last_periodic = std::chrono::steady_clock::now();
        auto const quit = base::host_shutdown_token();
        while (!quit.stop_requested()) {
            run_commands();
            int running = 0;
            curl_multi_perform(multi, &running);
            for (auto& [id, transfer] : transfers) {
                if (transfer->took_data) {
                    transfer->took_data = false;
                    transfer->sink->on_data_end();
                }
            }
            finish_done();
            run_periodic(last_periodic);
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        end();
    }

    // Fails the transfers under way and those not yet started: their sinks hear of it.
    void end()
    {
        std::vector<std::shared_ptr<Sink>> unfinished;
        std::vector<Command> taken;
        {
            std::lock_guard lock(mutex);
            ended = true;
            taken.swap(commands);
        }
        for (auto& command : taken)
            if (auto* start = std::get_if<Start>(&command))
                unfinished.push_back(start->transfer->sink);
        for (auto& [id, transfer] : transfers) {
            curl_multi_remove_handle(multi, transfer->easy.get());
            unfinished.push_back(transfer->sink);
        }
        transfers.clear();
        for (auto const& sink : unfinished)
            sink->on_done(QUITTING);
    }
};

Transport::Transport()
    : m_impl(std::make_unique<Impl>())
{
    base::curl::global_init();
    m_impl->multi = curl_multi_init();
    auto* impl = m_impl.get();
    m_impl->wake_at_quit = std::make_unique<std::stop_callback<std::function<void()>>>(
        base::host_shutdown_token(), std::function<void()>([impl] { curl_multi_wakeup(impl->multi); }));
    // The exit joins the thread once the host's shutdown ended it.
    if (base::spawn_host_thread({ .name = "velmora-net" }, [impl] { impl->run(); }))
        return;
    // Made after the host shut down: there is nothing to run any more.
    if (base::host_shutdown_token().stop_requested()) {
        impl->end();
        return;
    }
    // Without its thread no transfer would ever end: the process cannot go on.
    std::abort();
}

// Never runs for the shared transport, the only one.
Transport::~Transport() = default;

Transport& Transport::shared()
{
    static base::KeptPastExit<Transport> transport;
    return *transport;
}

Transport::Id Transport::start(Request request, std::shared_ptr<Sink> sink)
{
    auto const id = m_impl->next_id.fetch_add(1);
    m_impl->submit(Start { make_transfer(id, std::move(request), std::move(sink)) });
    return id;
}

void Transport::resume(Id id) { m_impl->submit(Resume { id }); }

void Transport::cancel(Id id) { m_impl->submit(Cancel { id }); }

void Transport::every_second(std::function<void()> task)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->periodic.push_back(std::move(task));
}

}
