#pragma once

// Start-up state shared by the launch face (splash) and the launch campaign: when the core
// started, whether the launch face is up, and the campaign artwork waiting for the Home
// mini-app's first page.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::app_context {

// The monotonic instant of the first call; core initialisation calls this early, so it
// marks core start-up.
std::chrono::steady_clock::time_point startup_instant();

bool splash_visible();
void set_splash_visible(bool visible);

struct CampaignHandoff {
    std::optional<std::string> pending_art; // file path of the artwork to show
    std::uint32_t display_duration_ms = 0;
    bool home_ready = false;
};

// Runs `step` with the hand-off under its lock; keep it to a few field reads and writes.
void with_campaign_handoff(std::function<void(CampaignHandoff&)> const& step);

}
