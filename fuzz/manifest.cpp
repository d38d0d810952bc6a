// The package manifest "nyapp.json": a manifest that is accepted names only files inside its
// package (pages and logic script) and only safe folder names for its plugins.

#include "fuzz_support.h"

#include <velmora/json/text.h>
#include <velmora/nyapp/package/manifest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace velmora;

namespace {

// Joined to a package folder, the path must not leave it, even read the way a file system
// folds "." and "..".
void check_inside(std::string_view path, std::string_view what)
{
    FUZZ_CHECK(nyapp::stays_within_package(path), std::string(what) + " leaves the package: " + fuzz::printable(path));
    auto const package = std::filesystem::path("/package");
    auto const joined = (package / std::string(path)).lexically_normal();
    auto const relative = joined.lexically_relative(package);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..",
        std::string(what) + " resolves outside the package: " + fuzz::printable(path));
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto value = json::parse(text);
    if (!value)
        return 0;
    auto config = nyapp::NyAppConfig::from_value(*value);
    if (!config) {
        (void)config.error().text();
        return 0;
    }
    FUZZ_CHECK(!config->pages.empty(), "a manifest without pages was accepted");
    for (auto const& page : config->pages)
        check_inside(page.path, "a page path");
    if (auto logic = config->logic_entry())
        check_inside(*logic, "the logic script");
    for (auto const& [name, plugin] : config->plugins) {
        FUZZ_CHECK(nyapp::is_safe_plugin_component(name), "an unsafe plugin name: " + fuzz::printable(name));
        FUZZ_CHECK(nyapp::is_safe_plugin_component(plugin.version), "an unsafe plugin version: " + fuzz::printable(plugin.version));
    }
    (void)config->ensure_runtime_satisfies("app");
    (void)config->get_initial_route();
    (void)config->page_paths();
    return 0;
}
