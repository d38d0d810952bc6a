/*
 * Chooses an optional campaign picture for the launch splash on a background thread and passes it
 * to the user interface when Home first becomes ready. The two sides meet in the campaign
 * hand-off: the selection stages art there only while home_ready is unset, and the Home signal
 * sets home_ready and takes whatever art is waiting. Whichever reaches the hand-off first
 * therefore decides whether the campaign is shown. The light or dark face of the splash is kept
 * apart, in one atomic value.
 */
#include "splash_internal.h"

#include <velmora/base/threads/thread.h>
#include <velmora/start/splash.h>

#include <velmora/app_context/launch_state.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace velmora::splash {

namespace {

constexpr char const* TARGET = "velmora::splash";

// 0 is light and 1 is dark; launch_face() reads any other value, the initial one included, as not
// reported.
std::atomic<std::uint8_t> g_launch_dark { LAUNCH_FACE_NOT_REPORTED };

bool is_default_choice(host_addon::CampaignChoice const& choice)
{
    // A duration without a source is not the default: it ends the search over the add-ons, and
    // select_campaign then still answers NoChoice.
    return std::holds_alternative<std::monostate>(choice.source) && !choice.duration_ms;
}

}

namespace detail {

bool is_valid_cache_key(std::string_view key)
{
    if (key.empty() || key.size() > MAX_CACHE_KEY_LENGTH)
        return false;
    // Neither a dot nor a slash passes, so a key such as "../x" cannot lead out of the splash
    // folder; bytes above ASCII fall outside these ranges too.
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

CampaignOutcome select_campaign(host_addon::HostAddonList const& addons, host_addon::CampaignContext const& context)
{
    // 2. The first answer that is not the default one decides.
    std::optional<host_addon::CampaignChoice> decided;
    for (auto const& addon : addons) {
        auto choice = addon->select_campaign(context);
        if (!is_default_choice(choice)) {
            decided = std::move(choice);
            break;
        }
    }
    if (!decided)
        return CampaignOutcome::NoChoice;

    // 3. The picture.
    std::filesystem::path art;
    if (auto const* key = std::get_if<host_addon::CampaignCacheKey>(&decided->source)) {
        if (!is_valid_cache_key(key->key)) {
            VELMORA_LOG_WARN(TARGET, "invalid campaign cache key; skipping this launch");
            return CampaignOutcome::InvalidKey;
        }
        art = context.data_dir / "velmora" / "splash" / (key->key + ".png");
    } else if (auto const* file = std::get_if<host_addon::CampaignArtFile>(&decided->source)) {
        art = file->path;
    } else {
        return CampaignOutcome::NoChoice;
    }

    // 4. Only a picture already on disk is shown; a link to one counts.
    std::error_code error;
    // The error_code overload makes a failed lookup answer false instead of throwing, so a path
    // that cannot be examined also ends as ArtMissing.
    if (!std::filesystem::is_regular_file(art, error)) {
        VELMORA_LOG_INFO(TARGET, "campaign art is not on disk yet; skipping it this launch");
        return CampaignOutcome::ArtMissing;
    }

    // 5-6.
    auto const duration = decided->duration_ms ? std::min(*decided->duration_ms, MAX_DISPLAY_MS) : DEFAULT_DISPLAY_MS;
    auto path_text = base::utf8_lossy(art.native());

    // 7. NB: the Home page may have become ready meanwhile; then this launch shows nothing.
    bool late = false;
    // Checking home_ready and staging the art in one call leaves no gap in which Home could find
    // the hand-off empty and the art then wait for nobody.
    app_context::with_campaign_handoff([&](app_context::CampaignHandoff& handoff) {
        if (handoff.home_ready) {
            late = true;
            return;
        }
        // Copied, not moved, because the log line below still needs the text.
        handoff.pending_art = path_text;
        handoff.display_duration_ms = duration;
    });
    if (late) {
        VELMORA_LOG_INFO(TARGET, "campaign resolved after home was ready; skipping this launch");
        return CampaignOutcome::LateForHome;
    }
    VELMORA_LOG_INFO(TARGET, "campaign ready: {} for {}ms", path_text, duration);
    return CampaignOutcome::Staged;
}

}

std::uint8_t launch_dark() { return g_launch_dark.load(std::memory_order_acquire); }

std::optional<bool> launch_face()
{
    switch (launch_dark()) {
    case 0:
        return false;
    case 1:
        return true;
    default:
        return std::nullopt;
    }
}

void mark_launch_face(bool dark)
{
    g_launch_dark.store(dark ? 1 : 0, std::memory_order_release);
    app_context::set_splash_visible(true);
}

void resolve_campaign(std::filesystem::path data_dir, bool dark)
{
    bool const started = base::Thread::detached({ .name = "campaign" }, [context = host_addon::CampaignContext { std::move(data_dir), dark }] {
            // Add-ons are product code: whatever one throws ends this launch's campaign, not
            // the process.
            try {
                // Only NoChoice is logged here, as select_campaign logs its other outcomes itself.
                if (detail::select_campaign(host_addon::snapshot_host_addons(), context) == detail::CampaignOutcome::NoChoice)
                    VELMORA_LOG_DEBUG(TARGET, "no add-on chose a launch campaign for the {} launch face", context.dark ? "dark" : "light");
            } catch (std::exception const& failure) {
                VELMORA_LOG_WARN(TARGET, "campaign selection failed: {}", failure.what());
            } catch (...) {
                VELMORA_LOG_WARN(TARGET, "campaign selection failed");
            }
        });
    if (!started)
        VELMORA_LOG_WARN(TARGET, "could not start the campaign thread: {}", "the system refused a thread");
}

void signal_home_first_ready()
{
    auto platform = nyapp::get_platform();
    if (!platform)
        return;
    signal_home_first_ready(platform->ui());
}

void signal_home_first_ready(platform::UiCallbacks& ui)
{
    std::optional<std::string> art;
    std::uint32_t duration = 0;
    app_context::with_campaign_handoff([&](app_context::CampaignHandoff& handoff) {
        handoff.home_ready = true;
        // Taking the art out means that a later signal finds none and goes to
        // on_home_first_ready().
        art = std::exchange(handoff.pending_art, std::nullopt);
        duration = handoff.display_duration_ms;
    });
    if (art)
        ui.show_splash_campaign(*art, duration);
    else
        ui.on_home_first_ready();
}

}
