#pragma once

// Starts a test server on a free loopback port and waits until it accepts connections, so that
// stopping it right away cannot race with the start of its accept loop.

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::service::testing_support {

inline int start_loopback(httplib::Server& server, std::thread& thread)
{
    int const port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([&server] { server.listen_after_bind(); });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

}
