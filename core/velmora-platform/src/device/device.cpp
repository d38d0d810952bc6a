#include <velmora/platform/device.h>

#include <velmora/base/text/strings.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sys/utsname.h>

namespace velmora::platform {

namespace {

// The file's first non-blank text, trimmed (DMI and device-tree files end with a newline or a
// NUL byte).
std::optional<std::string> read_fact(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto nul = content.find('\0'); nul != std::string::npos)
        content.resize(nul);
    auto text = base::utf8_lossy(base::trim(content));
    if (text.empty())
        return std::nullopt;
    return text;
}

// One KEY=value of os-release, with the shell quoting removed.
std::optional<std::string> os_release_value(std::filesystem::path const& file, std::string_view key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view = base::trim(line);
        if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=')
            continue;
        view.remove_prefix(key.size() + 1);
        if (view.size() >= 2 && (view.front() == '"' || view.front() == '\'') && view.back() == view.front())
            view = view.substr(1, view.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < view.size(); ++i) {
            if (view[i] == '\\' && i + 1 < view.size())
                ++i;
            value.push_back(view[i]);
        }
        if (base::is_blank(value))
            return std::nullopt;
        return base::utf8_lossy(value);
    }
    return std::nullopt;
}

}

std::string get_device_model()
{
    utsname name {};
    if (uname(&name) != 0 || name.machine[0] == '\0')
        return "Linux";
    return name.machine;
}

std::string read_market_name(DeviceSources const& sources)
{
    if (auto product = read_fact(sources.dmi_product_name))
        return *product;
    if (auto model = read_fact(sources.device_tree_model))
        return *model;
    return get_device_model();
}

DeviceInfo read_device_info(std::string market_name, DeviceSources const& sources)
{
    return {
        .brand = read_fact(sources.dmi_sys_vendor).value_or("Linux"),
        .model = get_device_model(),
        .market_name = std::move(market_name),
        .os_name = os_release_value(sources.os_release, "NAME").value_or("Linux"),
        .os_version = os_release_value(sources.os_release, "VERSION_ID").value_or("Unknown"),
    };
}

}
