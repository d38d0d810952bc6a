#pragma once

// A device on loopback that does what a real one would not: answer without end, break a stream
// with a packet the client must refuse, stop acknowledging a push, or open a command's stream
// and then say nothing.

#include "peer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hostile_peers {

using namespace pelidu;
using namespace pelidu::packet;
using namespace std::chrono_literals;

// One device that completes the handshake without a key and treats every stream it is asked
// to open the way its mode says.
class HostileDevice {
public:
    enum class Mode {
        Flood,   // every stream: 256 KiB chunks without end
        Break,   // every stream: a line, then a packet with a broken header
        Deaf,    // streams open; the data written to them is never acknowledged
        Silent,  // streams open and then hear nothing
    };

    explicit HostileDevice(Mode mode)
        : m_mode(mode)
    {
        m_accepting = std::thread([this] {
            while (!m_stop.load()) {
                auto stream = m_peer.accept();
                if (!stream)
                    continue;
                std::lock_guard lock(m_mutex);
                if (m_stop.load())
                    return;
                auto shared = std::make_shared<net::TcpStream>(std::move(*stream));
                m_streams.push_back(shared);
                m_threads.emplace_back([this, shared] { serve(*shared); });
            }
        });
    }
    ~HostileDevice()
    {
        m_stop.store(true);
        {
            std::lock_guard lock(m_mutex);
            for (auto& stream : m_streams)
                stream->shutdown_both();
        }
        m_accepting.join();
        for (auto& thread : m_threads)
            thread.join();
    }

    net::SocketAddr addr() const { return m_peer.addr(); }
    std::size_t flooded() const { return m_flooded.load(); }

private:
    std::expected<AdbPacket, error::Error> next(net::TcpStream& s)
    {
        s.set_read_deadline(net::Clock::now() + 30s);
        return read_packet(s, false);
    }

    void serve(net::TcpStream& s)
    {
        auto hello = next(s);
        if (!hello || hello->command != A_CNXN)
            return;
        std::mutex write_mutex;
        auto put = [&](AdbPacket const& p) {
            std::lock_guard lock(write_mutex);
            return write_packet(s, p).has_value();
        };
        put(AdbPacket::make(A_CNXN, A_VERSION, MAX_DATA, "device::hostile"));
        std::vector<std::thread> floods;
        // Per stream of ours: whether the client closed it.
        std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> closed;
        std::uint32_t next_id = 1;
        while (!m_stop.load()) {
            auto p = next(s);
            if (!p)
                break;
            if (p->command == A_CLSE)
                if (auto it = closed.find(p->arg1); it != closed.end())
                    it->second->store(true);
            if (p->command != A_OPEN)
                continue;
            std::uint32_t const id = next_id++;
            std::uint32_t const theirs = p->arg0;
            put(AdbPacket { A_OKAY, id, theirs, {} });
            if (m_mode == Mode::Break) {
                put(AdbPacket::make(A_WRTE, id, theirs, "partial output\n"));
                std::vector<std::uint8_t> broken(24, 0xEE);
                std::lock_guard lock(write_mutex);
                (void)s.write_all(broken);
            } else if (m_mode == Mode::Flood) {
                auto ended = std::make_shared<std::atomic<bool>>(false);
                closed.emplace(id, ended);
                floods.emplace_back([&, id, theirs, ended] {
                    AdbPacket chunk { A_WRTE, id, theirs, std::vector<std::uint8_t>(256 * 1024, 'x') };
                    // Up to 1 GiB, far past any bound, unless the client closes first.
                    for (int i = 0; i < 4096 && !ended->load() && !m_stop.load(); ++i) {
                        if (!put(chunk))
                            return;
                        m_flooded.fetch_add(chunk.payload.size());
                    }
                });
            }
        }
        s.shutdown_both();
        for (auto& flood : floods)
            flood.join();
    }

    Mode m_mode;
    ScriptedPeer m_peer;
    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_flooded { 0 };
    std::mutex m_mutex;
    std::vector<std::shared_ptr<net::TcpStream>> m_streams;
    std::vector<std::thread> m_threads;
    std::thread m_accepting;
};

}

using hostile_peers::HostileDevice;
