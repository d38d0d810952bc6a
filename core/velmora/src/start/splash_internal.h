#pragma once

// The campaign selection run synchronously over given add-ons, for tests.

#include <velmora/host/host_addon.h>

#include <cstdint>
#include <string_view>

namespace velmora::splash::detail {

enum class CampaignOutcome : std::uint8_t {
    NoChoice,     // every add-on gave the default answer, or a duration without a source
    InvalidKey,   // the cache key breaks the key rule
    ArtMissing,   // the picture is not a regular file (yet)
    LateForHome,  // Home was ready first
    Staged,       // the picture waits in the hand-off
};

// A cache key names a file in the campaign folder: 1 to 128 ASCII letters, digits, "_" or "-".
bool is_valid_cache_key(std::string_view key);

CampaignOutcome select_campaign(host_addon::HostAddonList const& addons, host_addon::CampaignContext const& context);

}
