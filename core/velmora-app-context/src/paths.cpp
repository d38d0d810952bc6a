/*
 * Builds paths inside the "app_state" folder of a data directory, without touching the disk.
 */
#include <velmora/app_context/paths.h>

namespace velmora::app_context {

std::filesystem::path app_state_dir(std::filesystem::path const& data_dir) { return data_dir / "app_state"; }

std::filesystem::path app_state_file(std::filesystem::path const& data_dir, std::string_view name)
{
    return app_state_dir(data_dir) / name;
}

}
