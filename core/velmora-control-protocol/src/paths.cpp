#include <velmora/control_protocol/paths.h>

#include <velmora/base/strings.h>

#include <fstream>
#include <sstream>

namespace velmora::control_protocol {

std::filesystem::path directory(std::filesystem::path const& base) { return base / "velmora" / "control"; }

std::string endpoint(std::filesystem::path const& dir) { return (dir / "control.sock").string(); }

std::filesystem::path endpoint_file(std::filesystem::path const& dir) { return dir / "endpoint"; }

std::string resolve_endpoint(std::filesystem::path const& dir)
{
    std::ifstream in(endpoint_file(dir), std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (in.good() || in.eof()) {
            auto const content = text.str();
            auto trimmed = base::trim(content);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    return endpoint(dir);
}

}
