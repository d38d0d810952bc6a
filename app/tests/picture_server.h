#pragma once

// A picture served over HTTP on loopback for the tests that fetch media by web address: the
// given file at /pic.png, 404 for anything else.

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

class PictureServer {
public:
    explicit PictureServer(std::filesystem::path const& picture)
    {
        std::ifstream in(picture, std::ios::binary);
        m_picture.assign(std::istreambuf_iterator<char>(in), {});
        m_server.Get("/pic.png", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content(m_picture, "image/png");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Bound already: connections wait in the backlog until the loop accepts them.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    PictureServer(PictureServer const&) = delete;
    PictureServer& operator=(PictureServer const&) = delete;
    ~PictureServer()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    std::string m_picture;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};
