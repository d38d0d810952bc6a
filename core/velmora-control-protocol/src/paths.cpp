#include <velmora/control_protocol/paths.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>

namespace velmora::control_protocol {

std::filesystem::path directory(std::filesystem::path const& base) { return base / "velmora" / "control"; }

std::string endpoint(std::filesystem::path const& dir) { return (dir / "control.sock").string(); }

std::filesystem::path endpoint_file(std::filesystem::path const& dir) { return dir / "endpoint"; }

std::string resolve_endpoint(std::filesystem::path const& dir)
{
    // Never a FIFO that would hold the client, nor a device or a huge file read whole.
    if (auto const content = base::read_regular_file(endpoint_file(dir), MAX_ENDPOINT_FILE)) {
        auto trimmed = base::trim(*content);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return endpoint(dir);
}

}
