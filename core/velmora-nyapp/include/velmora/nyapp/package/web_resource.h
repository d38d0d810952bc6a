#pragma once

// The answer to a custom-scheme request of a web view. The web view layer turns it into the
// view's response and streams file bodies itself, so a body may name a file instead of
// holding its bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::base {
class OwnedFd;
}

namespace velmora::nyapp {

// A whole file, streamed by the web view layer. `opened` is the file as the handler opened and
// checked it; when present the web view layer serves it instead of opening `path` again, so
// nothing swapped in between is served. Two bodies are equal when they name the same file.
struct FileBody {
    std::filesystem::path path;
    std::shared_ptr<base::OwnedFd> opened;
    friend bool operator==(FileBody const& a, FileBody const& b) { return a.path == b.path; }
};

// `length` bytes of a file from `start`.
struct FileRangeBody {
    std::filesystem::path path;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::shared_ptr<base::OwnedFd> opened;
    friend bool operator==(FileRangeBody const& a, FileRangeBody const& b)
    {
        return a.path == b.path && a.start == b.start && a.length == b.length;
    }
};

// Bytes held in memory (possibly none).
struct BytesBody {
    std::string bytes;
    friend bool operator==(BytesBody const&, BytesBody const&) = default;
};

using WebResourceBody = std::variant<BytesBody, FileBody, FileRangeBody>;

struct WebResourceResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // in insertion order
    WebResourceBody body;

    // The first value of the header `name` (exact case), or null.
    std::string const* header(std::string_view name) const
    {
        for (auto const& [key, value] : headers)
            if (key == name)
                return &value;
        return nullptr;
    }
};

// A request as the resource handler reads it: the URI and the first Range header value.
struct ResourceRequest {
    std::string uri;
    std::optional<std::string> range;
};

}
