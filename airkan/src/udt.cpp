#include <airkan/udt.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

namespace airkan::udt {

using error::Error;

namespace {
std::uint32_t be32(std::uint8_t const* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}
error::Result<void> read_exact(Reader& in, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto n = VELMORA_TRY(in.read_some(buffer.subspan(done)));
        if (n == 0)
            return std::unexpected(Error(error::ErrorKind::Io, "early eof"));
        done += n;
    }
    return {};
}
}

std::array<std::uint8_t, 16> header(std::uint32_t length, std::uint16_t first, std::uint16_t second)
{
    return { 0x55, 0x10, 0, 0, 0, 0, 0, 0x10, std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
        std::uint8_t(length), std::uint8_t(first >> 8), std::uint8_t(first), std::uint8_t(second >> 8), std::uint8_t(second) };
}

error::Result<std::size_t> MemoryReader::read_some(std::span<std::uint8_t> buffer)
{
    auto n = std::min(buffer.size(), m_bytes.size() - m_pos);
    std::copy_n(m_bytes.begin() + std::ptrdiff_t(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
}

error::Result<std::vector<std::uint8_t>> read_packet(Reader& in)
{
    std::array<std::uint8_t, 16> head;
    VELMORA_TRY_VOID(read_exact(in, head));
    if (head[0] != 0x55)
        return std::unexpected(Error::protocol(fmt::format("invalid UDT magic 0x{:02x}", head[0])));
    auto length = be32(&head[8]);
    if (length > MAX_PAYLOAD)
        return std::unexpected(Error::protocol(fmt::format("UDT payload too large: {} bytes", length)));
    std::vector<std::uint8_t> payload(length);
    VELMORA_TRY_VOID(read_exact(in, payload));
    return payload;
}

error::Result<std::optional<nlohmann::json>> method_return(std::span<std::uint8_t const> payload, std::string_view request_id)
{
    if (payload.size() < 12)
        return std::optional<nlohmann::json>();
    std::uint64_t l1 = be32(&payload[0]);
    std::uint64_t l2 = be32(&payload[4]);
    if (12 + l1 + l2 > payload.size())
        return std::unexpected(Error::protocol("UDT payload truncated"));
    auto text = [&](std::uint64_t at, std::uint64_t len) {
        return std::string_view(reinterpret_cast<char const*>(payload.data() + at), len);
    };
    nlohmann::json control;
    try {
        control = velmora::json::parse_lenient_or_throw<nlohmann::json>(text(12, l1));
    } catch (nlohmann::json::exception const& e) {
        return std::unexpected(Error::protocol(fmt::format("unparsable UDT control JSON: {}", e.what())));
    }
    if (control.is_object()) {
        auto id = control.find("requestId");
        if (id != control.end() && id->is_string() && id->get<std::string>() != request_id)
            return std::optional<nlohmann::json>();
        auto c = control.find("control");
        if (c != control.end() && c->is_object()) {
            auto m = c->find("method");
            if (m != c->end() && m->is_object()) {
                auto r = m->find("methodReturn");
                if (r != m->end() && r->is_object())
                    return std::optional<nlohmann::json>(*r);
            }
        }
    }
    if (l2 == 0)
        return std::optional<nlohmann::json>();
    nlohmann::json head = velmora::json::parse_lenient<nlohmann::json>(text(12 + l1, l2));
    if (head.is_discarded())
        return std::optional<nlohmann::json>();
    nlohmann::json m = head;
    if (head.is_object()) {
        auto r = head.find("methodReturn");
        if (r != head.end() && r->is_object())
            m = *r;
    }
    if (m.is_object() && m.contains("status"))
        return std::optional<nlohmann::json>(m);
    return std::optional<nlohmann::json>();
}

std::vector<std::uint8_t> opening_frame()
{
    auto h = header(10, 0, 0);
    std::vector<std::uint8_t> out(h.begin(), h.end());
    for (std::uint8_t b : { 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x01, 0x04, 0x01 })
        out.push_back(b);
    return out;
}

std::vector<std::uint8_t> call_frame(std::string_view method, std::uint64_t call_id, nlohmann::json const& args, std::string_view device_id)
{
    auto request_id = fmt::format("airkan_{}", call_id);
    nlohmann::ordered_json call;
    call["methodName"] = method;
    call["methodCallID"] = call_id;
    nlohmann::ordered_json inner;
    inner["args"] = args;
    inner["useDataChannelReturn"] = true;
    call["methodCall"] = inner;
    nlohmann::ordered_json control;
    control["action"] = 0;
    control["request"] = true;
    control["requestId"] = request_id;
    control["control"] = nlohmann::ordered_json { { "type", 0 }, { "method", call } };
    control["id"] = 1;
    nlohmann::ordered_json head;
    head["requestId"] = request_id;
    head["deviceId"] = device_id;
    head["encrypt"] = false;
    auto c = control.dump();
    auto h = head.dump();
    auto frame_head = header(std::uint32_t(12 + c.size() + h.size()), 0x0401, 0x0401);
    std::vector<std::uint8_t> out(frame_head.begin(), frame_head.end());
    put_be32(out, std::uint32_t(c.size()));
    put_be32(out, 0);
    put_be32(out, std::uint32_t(h.size()));
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), h.begin(), h.end());
    return out;
}

}

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace airkan::udt {

namespace {

using Clock = std::chrono::steady_clock;

struct Timeout {};

class Socket final : public Reader {
public:
    Socket(int fd, Clock::time_point deadline)
        : m_fd(fd)
        , m_deadline(deadline)
    {
    }
    ~Socket() override { ::close(m_fd); }
    bool wait(short events)
    {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p { m_fd, events, 0 };
            int r = ::poll(&p, 1, int(left));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return true;
        }
    }
    error::Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override
    {
        if (!wait(POLLIN))
            throw Timeout {};
        auto n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            return std::unexpected(Error::io(errno));
        return std::size_t(n);
    }
    error::Result<void> write_all(std::span<std::uint8_t const> bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!wait(POLLOUT))
                throw Timeout {};
            auto n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(Error::io(errno));
            }
            done += std::size_t(n);
        }
        return {};
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    Clock::time_point m_deadline;
};

std::uint64_t call_id_now()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : std::uint64_t(ms);
}

}

error::Result<nlohmann::json> call(std::array<std::uint8_t, 4> ip, std::uint16_t port, std::string_view device_id,
    std::string_view method, std::function<nlohmann::json(std::uint64_t)> const& args, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    auto timed_out = [&] { return std::unexpected(Error(error::ErrorKind::Timeout, fmt::format("UDT {} timed out", method))); };
    auto where = fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(Error::io(errno));
    Socket sock(fd, deadline);
    try {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        std::memcpy(&to.sin_addr, ip.data(), 4);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (errno != EINPROGRESS)
                return std::unexpected(Error(error::ErrorKind::Unreachable, fmt::format("cannot connect to UDT service on {}: {}", where, Error::io(errno).message())));
            if (!sock.wait(POLLOUT))
                return timed_out();
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0)
                return std::unexpected(Error(error::ErrorKind::Unreachable, fmt::format("cannot connect to UDT service on {}: {}", where, Error::io(err).message())));
        }
        VELMORA_TRY_VOID(sock.write_all(opening_frame()));
        auto id = call_id_now();
        auto request_id = fmt::format("airkan_{}", id);
        VELMORA_TRY_VOID(sock.write_all(call_frame(method, id, args(id), device_id)));
        std::optional<Error> last;
        for (;;) {
            auto payload = read_packet(sock);
            if (!payload)
                return std::unexpected(last ? *last : payload.error());
            auto r = method_return(*payload, request_id);
            if (!r) {
                last = r.error();
                continue;
            }
            if (*r)
                return std::move(**r);
        }
    } catch (Timeout const&) {
        return timed_out();
    }
}

}
