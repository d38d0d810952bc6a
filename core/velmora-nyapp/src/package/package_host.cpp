#include <velmora/nyapp/package/package_host.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp {

std::expected<json::Value, NyAppError> read_json(PackageHost const& host, std::string_view path)
{
    auto bytes = VELMORA_TRY(host.read_bytes(path));
    auto value = json::parse(base::utf8_lossy(bytes));
    if (!value)
        // The reader's words say where the text breaks ("at line 4 column 22"), which the
        // author needs to mend it: they go with the error, out of its display.
        return std::unexpected(NyAppError::invalid_json_file(std::string(path), value.error().text()));
    return std::move(*value);
}

}
