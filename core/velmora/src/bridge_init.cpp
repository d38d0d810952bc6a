#include <velmora/bridge/init.h>

#include <velmora/bootstrap.h>
#include <velmora/logging.h>
#include <velmora/platform/platform.h>

namespace velmora::bridge {

std::expected<void, error::Error> velmora_init(std::string data_dir, std::string cache_dir, std::string locale)
{
    logging::init();
    platform::PlatformOptions record {
        .data_dir = std::move(data_dir),
        .cache_dir = std::move(cache_dir),
        .locale = std::move(locale),
    };
    return bootstrap::init_with_platform(record, bootstrap::production_wiring());
}

}
