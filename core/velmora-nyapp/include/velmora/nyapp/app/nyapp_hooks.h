#pragma once

// What a running mini-app needs from the layers above the runtime (page chrome, appearance,
// display language, host storage quotas) and from the logic workers. Start-up installs the
// hooks once; until then each has a neutral answer, noted below.

#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/nyapp_state.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::nyapp {

class NyApp;

struct NyAppHostHooks {
    // The effective display language tag. Default: "" (localised texts use their default).
    std::function<std::string()> display_language;
    // The appearance in force for an app's preference. Default: dark only when asked for.
    std::function<ResolvedAppearance(app_context::AppearancePreference)> resolve_appearance;
    // The page chrome bootstrap script that every new page document of an app runs first,
    // filled with the default chrome layout and the app's colour scheme. Default: none, and no
    // script is added.
    std::function<std::string(ResolvedAppearance)> page_chrome_bootstrap_script;
    // Whether the app's temporary storage may expose one more file of `size` bytes. Default:
    // always.
    std::function<bool(std::filesystem::path const& temp_dir, std::filesystem::path const& path, std::uint64_t size)>
        temp_quota_allows;
};

// Fills the process-wide hooks once; a later call is refused (false). Missing members keep
// their defaults.
bool install_nyapp_host_hooks(NyAppHostHooks hooks);
NyAppHostHooks const& nyapp_host_hooks();

// The logic worker pool, as a running app reaches it.
class NyAppWorkers {
public:
    virtual ~NyAppWorkers() = default;
    using EvalDone = std::move_only_function<void(std::expected<std::string, NyAppError>)>;
    // Evaluates `code` in the app's logic context; `done` runs once, on any thread.
    virtual void eval_app_service(std::shared_ptr<NyApp> app, std::string code, EvalDone done) = 0;
};

}
