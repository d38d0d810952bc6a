#pragma once

// Custom scheme requests and answers, as owners' scheme handlers see them.

#include <velmora/webview/tag.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::webview {

// An HTTP request made by a page through a custom scheme. Header names are kept as the
// engine gave them; lookups ignore ASCII case.
struct SchemeRequest {
    std::string method = "GET";
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const;
};

struct SchemeRequestContext {
    NativeWebViewId native_id = 0;
    std::optional<std::string> extra; // no caller sets it
};

// The read end of a connected local stream socket; closed when the body is dropped.
class StreamFd {
public:
    explicit StreamFd(int fd)
        : m_fd(fd)
    {
    }
    StreamFd(StreamFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    StreamFd& operator=(StreamFd&& other) noexcept;
    ~StreamFd();
    int get() const { return m_fd; }
    // Gives up ownership.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// A file body names its file; when `opened` holds the file as the handler checked it, that
// descriptor is served and the path is not opened again.
struct FileBody {
    std::filesystem::path path;
    std::shared_ptr<StreamFd> opened;
};
struct FileRangeBody {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<StreamFd> opened;
};
struct StreamBody {
    std::shared_ptr<StreamFd> fd;
};
struct BytesBody {
    std::string bytes;
};
using WebResourceBody = std::variant<FileBody, FileRangeBody, StreamBody, BytesBody>;

struct WebResourceResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    WebResourceBody body = BytesBody {};

    // First value of `name`, ASCII case ignored.
    std::optional<std::string_view> header(std::string_view name) const;
};

// What a handler yields: a response, or none when it does not handle the request.
using SchemeOutcome = std::optional<WebResourceResponse>;

// Called on the main thread; must answer without waiting on the main thread.
using ContextualSchemeHandler = std::function<SchemeOutcome(SchemeRequest const&, SchemeRequestContext const&)>;

}
