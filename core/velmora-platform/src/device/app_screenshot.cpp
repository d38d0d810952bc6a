#include <velmora/platform/app_screenshot.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace velmora::platform {

namespace {

nlohmann::ordered_json window_json(WindowInfo const& window)
{
    return {
        { "id", window.id },
        { "title", window.title },
        { "focused", window.focused },
        { "main", window.main },
        { "visible", window.visible },
        { "width", window.width },
        { "height", window.height },
    };
}

}

std::uint32_t window_extent(double points)
{
    if (std::isnan(points) || points <= 0)
        return 0;
    constexpr double largest = std::numeric_limits<std::uint32_t>::max();
    if (points >= largest)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(points);
}

std::string to_json(WindowInfo const& window) { return window_json(window).dump(); }

std::string to_json(std::vector<WindowInfo> const& windows)
{
    auto list = nlohmann::ordered_json::array();
    for (auto const& window : windows)
        list.push_back(window_json(window));
    return list.dump();
}

std::expected<WindowInfo, PlatformError> pick_app_window(
    std::vector<WindowInfo> const& windows, std::optional<std::string> const& window_id)
{
    if (window_id) {
        // Compared as text: "012" is not window 12.
        for (auto const& window : windows)
            if (window.id == *window_id)
                return window;
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("window id does not belong to this app: {}", *window_id)));
    }
    using Test = bool (*)(WindowInfo const&);
    Test const groups[] = {
        [](WindowInfo const& w) { return w.focused && w.visible; },
        [](WindowInfo const& w) { return w.main && w.visible; },
        [](WindowInfo const& w) { return w.visible; },
        [](WindowInfo const&) { return true; },
    };
    for (auto test : groups)
        for (auto const& window : windows)
            if (test(window))
                return window;
    return std::unexpected(PlatformError::platform("no app window is available"));
}

void AppScreenshot::resolve_app_window(std::optional<std::string> window_id, WindowDone<WindowInfo> done)
{
    list_app_windows([window_id = std::move(window_id), done = std::move(done)](auto listed) mutable {
        if (!listed)
            return done(std::unexpected(listed.error()));
        done(pick_app_window(*listed, window_id));
    });
}

void AppScreenshot::bring_app_window_to_front(
    std::optional<std::string> window_id, bool activate, WindowDone<WindowInfo> done)
{
    resolve_app_window(std::move(window_id), [this, activate, done = std::move(done)](auto resolved) mutable {
        if (!resolved)
            return done(std::unexpected(resolved.error()));
        auto const& id = resolved->id;
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
        if (id.empty() || error != std::errc() || end != id.data() + id.size())
            return done(std::unexpected(PlatformError::invalid_parameter(fmt::format("not a window id: {}", id))));
        raise_window(number, activate, [this, id, done = std::move(done)](auto raised) mutable {
            if (!raised)
                return done(std::unexpected(raised.error()));
            list_app_windows([id, done = std::move(done)](auto listed) mutable {
                if (!listed)
                    return done(std::unexpected(listed.error()));
                for (auto const& window : *listed)
                    if (window.id == id)
                        return done(window);
                done(std::unexpected(PlatformError::platform(fmt::format("window {} closed", id))));
            });
        });
    });
}

}
