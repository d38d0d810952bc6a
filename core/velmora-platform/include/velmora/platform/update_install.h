#pragma once

// Installation of a downloaded, verified host-application update. The application lives in a
// self-contained installation directory; the update is an archive (tar, compressed or not, or
// zip) of such a directory, or the directory itself. It is unpacked under the update root,
// checked, and swapped in by a small helper script once the running application has quit; the
// helper then starts the new version. Nothing here ever asks for raised privileges: an
// installation the user cannot write (one that belongs to the system's package manager) is
// updated through the package tools, which the store path opens.

#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// An installation ready to run: the helper, its log, and the process it waits for.
struct StagedUpdate {
    std::filesystem::path script_path;
    std::filesystem::path log_path;
    std::uint32_t pid = 0;
};

// Where and what the running application is. Defaults describe this process.
struct InstallationInfo {
    std::filesystem::path install_dir;    // empty: the directory of the running executable
    std::string executable_name;          // empty: the running executable's file name
    std::filesystem::path reference_elf;  // empty: the running executable (its machine must match)
    std::vector<std::string> relaunch_args; // passed to the relaunched executable
    std::optional<std::uint32_t> pid;     // empty: this process
};

// The user-interface side of an update.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // Shows the card that offers a restart into the new version; false when it cannot be shown.
    virtual bool notify_app_update_ready(UpdateReadyInfo const& update) = 0;
    // Asks the application to quit; false when refused.
    virtual bool exit_app() = 0;
};

// Forwards to the process's user-interface callbacks (notify_app_update_ready, exit_app).
std::shared_ptr<UpdatePresenter> ui_update_presenter();

// "<milliseconds since the epoch>-<process id>" (0 milliseconds when the clock is earlier).
std::string unique_update_stamp();
// The text in single quotes for the shell, each "'" inside written as "'\''".
std::string shell_quote_str(std::string_view text);
std::string shell_quote(std::filesystem::path const& path);

// Whether the installation belongs to the system's package manager (it lies under /usr).
bool installed_from_store(std::filesystem::path const& install_dir);
bool installed_from_store();

// Unpacks or resolves the package, checks it and writes the helper; touches nothing of the
// installed version. Paths: root/"Velmora"/"app_updates"/{"staged"/stamp/"expanded",
// "helper"/"apply-update-{stamp}.sh", "helper"/"apply-update-{stamp}.log"}.
std::expected<StagedUpdate, PlatformError> stage_update(std::filesystem::path const& root,
    std::filesystem::path const& package, InstallationInfo const& info = {});

// Starts the helper (detached, in its own session, output to its log) and a thread named
// "velmora-update-exit" that asks the application to quit, waits 800 ms and then sends it
// SIGTERM.
std::expected<void, PlatformError> spawn_and_exit_update(StagedUpdate const& staged, std::function<void()> quit);

// Stages the update, clears a pending store update and offers the restart; when no offer can
// be shown the helper starts at once.
std::expected<void, PlatformError> install_update(std::filesystem::path const& root, std::filesystem::path const& package,
    UpdateReadyInfo const& update, std::shared_ptr<UpdatePresenter> ui, InstallationInfo const& info = {});

// The store path: a pending package-manager update and its listing.
void set_pending_store_update(std::optional<UpdateReadyInfo> update);
std::optional<UpdateReadyInfo> pending_store_update();
// Opens the update's store listing with the desktop's default handler; false when it has none
// or nothing opened it. `open_uri` replaces the desktop launcher (tests).
bool open_store_listing(UpdateReadyInfo const& update, std::function<bool(std::string const&)> open_uri = {});

// The user accepted the update card: opens the pending store listing, else runs the staged
// update (taking it out of its slot, so it runs at most once). Returns whether something ran.
bool on_update_restart_click(std::shared_ptr<UpdatePresenter> ui, std::function<bool(std::string const&)> open_uri = {});
// The staged update waiting for the user, if any (taken out by the restart click).
std::optional<StagedUpdate> staged_update();

}
