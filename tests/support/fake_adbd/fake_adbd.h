#pragma once

#include "run_program.h"

#include <pelidu/net.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_peers {

// A debug daemon on 127.0.0.1 that speaks the ADB transport (CNXN, AUTH, OPEN, OKAY, WRTE,
// CLSE), the shell and exec services over a small in-memory device (a file table, installed
// packages, a few tools), and the file-sync service (STAT, SEND, RECV, LIST, QUIT). Real clients
// (Debian's adb, ours) talk to it as to a device.
class FakeAdbd {
public:
    enum class Auth {
        None,       // answers CNXN with CNXN
        Keys,       // asks for a token signature; trusts `trusted` keys
        KeysOrUser, // as Keys, and a key offered by the client is accepted by the "user"
    };
    struct Options {
        Auth auth = Auth::None;
        std::uint32_t version = 0x01000001;
        std::uint32_t max_payload = 256 * 1024;
        std::string banner = "device::ro.product.name=fake_tv;ro.product.model=Fake TV;ro.product.device=fake;features=cmd";
        // Public key strings ("<base64> comment") the device trusts.
        std::vector<std::string> trusted;
        // Delay before the "user" accepts an offered key.
        std::chrono::milliseconds user_delay { 0 };
    };

    FakeAdbd();
    explicit FakeAdbd(Options options);
    ~FakeAdbd();
    FakeAdbd(FakeAdbd const&) = delete;
    FakeAdbd& operator=(FakeAdbd const&) = delete;

    std::uint16_t port() const { return m_port; }
    pelidu::net::SocketAddr addr() const { return pelidu::net::SocketAddr::v4({ 127, 0, 0, 1 }, m_port); }

    // A command line run by the shell or exec service goes to this hook first; a value is its
    // output, none lets the built-in tools answer.
    void on_command(std::function<std::optional<std::string>(std::string const& command)> hook);
    // Services whose OPEN is answered with CLSE.
    void refuse_service(std::string prefix);
    // Once this many bytes of WRTE payload came from the client (0: from the next packet on),
    // the device stops answering anything while keeping the connection open.
    void go_silent_after(std::size_t bytes);
    // Drops the TCP connections it holds.
    void drop_connections();
    // Streams to a service starting with `prefix` get no acknowledgement for their writes once
    // they carried `after_bytes` of payload; every other stream goes on as before.
    void stop_acknowledging(std::string prefix, std::size_t after_bytes);
    // Writes that stop_acknowledging left unanswered so far.
    std::size_t withheld_acknowledgements() const;
    // Called with the remote path once a pushed file is complete, before the device answers it.
    void on_pushed(std::function<void(std::string const& path)> hook);
    // Streams the client opened and has not closed yet.
    std::size_t open_streams() const;

    void put_file(std::string const& path, std::vector<std::uint8_t> bytes);
    std::optional<std::vector<std::uint8_t>> file(std::string const& path) const;
    std::set<std::string> files() const;
    void set_packages(std::vector<std::string> pm_lines_f); // "package:/path=name" lines
    void set_screencap(std::vector<std::uint8_t> png);

    std::vector<std::string> opened_services() const;
    std::vector<std::string> commands() const;
    std::size_t connections_accepted() const;
    std::size_t signatures_accepted() const;
    std::vector<std::string> offered_keys() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
};


}
