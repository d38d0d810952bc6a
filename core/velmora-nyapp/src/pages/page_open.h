#pragma once

// The creation of a page instance for an opened session over a given manager of running apps
// and given update-check entries (production uses the registered manager and the installed
// store's).

#include <velmora/nyapp/pages/page_host.h>
#include <velmora/update/channel.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {
class NyApps;
}

namespace velmora::nyapp::pages {

// What the home app's first page starts: a background check of the home app, and the
// periodic poll when the configuration gives an interval.
struct HomeUpdateChecks {
    std::function<void(std::string const& app_id, update::Channel channel)> schedule_check;
    std::function<void(std::chrono::nanoseconds interval)> start_poll;
    std::function<std::optional<std::chrono::nanoseconds>()> check_interval;
    // Through the installed store, with the application configuration's interval.
    static HomeUpdateChecks installed();
};

std::expected<CreatedPageInstance, NyAppError> create_page_instance_with(std::shared_ptr<NyApps> const& manager,
    HomeUpdateChecks const& home_checks, std::shared_ptr<NyApp> const& app, PageOwner const& owner,
    PageTarget const& target, std::optional<PageQueryInput> const& query, PagePresentation presentation,
    std::optional<std::chrono::nanoseconds> release_delay);

}
