#pragma once

// A loopback HTTP server for the engine's tests: one resource with an entity tag, served
// whole, from a byte range when the tag still matches, cut after a number of bytes, slowly,
// or refused with fixed statuses; an upload answered by a flood; every request is remembered.

#include <velmora/transfer/download_manager.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::transfer::testing {

// Bytes that change from offset to offset, so that a body joined at the wrong place shows.
inline std::string pattern_bytes(std::size_t size)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return out;
}

// The part file that holds `target`'s name beside it (a download's, running or stopped); an empty
// path when none does.
inline std::filesystem::path part_of(std::filesystem::path const& target)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(target.parent_path(), error))
        if (download::reserved_name_of(entry.path().filename().native()) == target.filename().native())
            return entry.path();
    return {};
}

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SeenRequest {
    std::string range;    // "-" when absent
    std::string if_range; // "-" when absent
    std::string body;
    std::string content_type;
};

class LoopbackServer {
public:
    LoopbackServer()
    {
        m_server.Get("/file.bin", [this](httplib::Request const& request, httplib::Response& response) { serve(request, response); });
        // A body without a length, sent in chunks until `set_stream` bytes have gone or the
        // client goes away.
        m_server.Get("/stream.bin", [this](httplib::Request const& request, httplib::Response& response) {
            remember(request);
            std::size_t const total = m_stream_bytes.load();
            response.set_chunked_content_provider("application/octet-stream",
                [this, total](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    std::string const chunk(std::min<std::size_t>(64 * 1024, total - offset), 's');
                    if (!sink.write(chunk.data(), chunk.size()))
                        return false;
                    m_streamed += chunk.size();
                    return true;
                });
        });
        m_server.Post("/upload", [this](httplib::Request const& request, httplib::Response& response) {
            remember(request);
            response.set_content(R"({"ok":true})", "application/json");
        });
        // An upload answered by a 48 MiB body, counted as it goes out.
        m_server.Post("/flood", [this](httplib::Request const& request, httplib::Response& response) {
            remember(request);
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 48 * 1024 * 1024) {
                    sink.done();
                    return true;
                }
                std::string const chunk(64 * 1024, 'f');
                if (!sink.write(chunk.data(), chunk.size()))
                    return false;
                m_flood_sent += chunk.size();
                return true;
            });
        });
        // A redirect to itself, for ever.
        m_server.Get("/loop", [](httplib::Request const&, httplib::Response& response) { response.set_redirect("/loop"); });
        // A body without end, one byte a second, until the client goes away or the server stops.
        m_server.Get("/trickle.bin", [this](httplib::Request const& request, httplib::Response& response) {
            remember(request);
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                for (int tenth = 0; tenth < 10 && !m_stopping.load(); ++tenth)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return !m_stopping.load() && sink.write("t", 1);
            });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }

    std::string url(std::string const& path = "/file.bin") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void set_body(std::string body, std::string etag)
    {
        std::lock_guard lock(m_mutex);
        m_body = std::move(body);
        m_etag = std::move(etag);
    }
    // The Content-Disposition each answer carries; none when empty.
    void set_disposition(std::string disposition)
    {
        std::lock_guard lock(m_mutex);
        m_disposition = std::move(disposition);
    }
    // The next whole answer stops after this many bytes, dropping the connection.
    void cut_next_after(std::size_t bytes) { m_cut_after = static_cast<long>(bytes); }
    void answer(std::vector<int> statuses)
    {
        std::lock_guard lock(m_mutex);
        m_statuses = std::move(statuses);
    }
    void set_stream(std::size_t bytes) { m_stream_bytes = bytes; }
    // The bytes of "/stream.bin" handed to the connection so far.
    std::size_t streamed() const { return m_streamed.load(); }
    // Each chunk of 16 KiB waits this long before it is sent.
    void set_chunk_delay(std::chrono::milliseconds delay) { m_delay_ms = delay.count(); }
    std::uint64_t flood_sent() const { return m_flood_sent.load(); }
    std::vector<SeenRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::string body()
    {
        std::lock_guard lock(m_mutex);
        return m_body;
    }

private:
    void remember(httplib::Request const& request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({ request.has_header("Range") ? request.get_header_value("Range") : "-",
            request.has_header("If-Range") ? request.get_header_value("If-Range") : "-", request.body,
            request.get_header_value("Content-Type") });
    }

    void serve(httplib::Request const& request, httplib::Response& response)
    {
        remember(request);
        std::string body;
        std::string etag;
        {
            std::lock_guard lock(m_mutex);
            if (!m_statuses.empty()) {
                response.status = m_statuses.front();
                m_statuses.erase(m_statuses.begin());
                response.set_content("refused", "text/plain");
                return;
            }
            body = m_body;
            etag = m_etag;
            if (!m_disposition.empty())
                response.set_header("Content-Disposition", m_disposition);
        }
        response.set_header("ETag", etag);
        // The library answers a range itself; a range whose validator no longer matches is
        // answered whole, as a server that checks If-Range does.
        if (request.get_header_value("If-Range") != etag)
            const_cast<httplib::Request&>(request).ranges.clear();
        long const cut = m_cut_after.exchange(-1);
        long const delay = m_delay_ms.load();
        auto const length = body.size();
        response.set_content_provider(length, "application/octet-stream",
            [this, body = std::move(body), cut, delay](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                if (cut >= 0 && offset >= static_cast<std::size_t>(cut))
                    return false;
                // A long delay stands for a server gone silent: it ends with the server.
                auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
                while (delay > 0 && !m_stopping.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
                if (m_stopping.load())
                    return false;
                auto size = std::min<std::size_t>({ 16 * 1024, wanted, body.size() - offset });
                if (cut >= 0)
                    size = std::min<std::size_t>(size, static_cast<std::size_t>(cut) - offset);
                return sink.write(body.data() + offset, size);
            });
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_body;
    std::string m_etag = "\"v1\"";
    std::string m_disposition;
    std::atomic<long> m_cut_after { -1 };
    std::atomic<long> m_delay_ms { 0 };
    std::atomic<std::uint64_t> m_flood_sent { 0 };
    std::atomic<std::size_t> m_stream_bytes { 0 };
    std::atomic<std::size_t> m_streamed { 0 };
    std::vector<int> m_statuses;
    std::atomic<bool> m_stopping { false };
    std::vector<SeenRequest> m_requests;
};

}
