/*
 * Starts the SDK from four host strings. Logging comes up first, then the strings are checked as
 * text, the wiring is built and its user-interface hooks installed, and the options are checked
 * before bootstrap receives the same record and wiring. A failed check returns an error value and
 * bootstrap is not entered: bad text gives an invalid-request error, unusable options an internal
 * one.
 */
#include <velmora/bridge/init.h>

#include "bridge_guard.h"

#include <velmora/log/plain.h>

#include <velmora/bridge/hooks.h>
#include <velmora/platform/platform.h>
#include <velmora/start/bootstrap.h>
#include <velmora/start/logging.h>

#include <fmt/format.h>

namespace velmora::bridge {

std::expected<void, error::Error> velmora_init(
    std::string data_dir, std::string cache_dir, std::string locale, std::string app_identifier)
{
    logging::init();
    VELMORA_BRIDGE_TEXT_OR(std::unexpected(error::Error::invalid_request(
                               fmt::format("the argument {} is not valid UTF-8", *invalid_text_parameter))),
        data_dir, cache_dir, locale, app_identifier);
    auto wiring = bootstrap::production_wiring();
    // Before start-up runs, so that what start-up announces already reaches the user interface.
    install_ui_hooks(wiring.display_language);
    // Both directories are logged here because the next step moves the strings into the record,
    // after which the parameters no longer hold them.
    VELMORA_LOG_INFO("velmora::apple", "Initializing Velmora SDK with data_dir: {}, cache_dir: {}", data_dir, cache_dir);
    platform::PlatformOptions record {
        .data_dir = std::move(data_dir),
        .cache_dir = std::move(cache_dir),
        .locale = std::move(locale),
        .app_identifier = std::move(app_identifier),
    };
    if (auto usable = platform::Platform::check_options(record); !usable) {
        VELMORA_LOG_ERROR("velmora::apple", "Failed to create Platform: {}", usable.error().to_string());
        return std::unexpected(error::Error::internal(usable.error().to_string()));
    }
    return bootstrap::init_with_platform(record, wiring);
}

}
