#pragma once

// What Home lists for a person to start from: the installed mini-apps, and once signed in the
// identity's app directory (what Home published with setApps, read back the way
// `brevon.apps.list` answers it). Both are members of the Control app's `ny.brevon`.

#include <brevon/native/brevon_extension.h>
#include <brevon/product_cli/app.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brevon::native {

// The apps installed at these folders, each once in the order of their ids, named by their
// manifests; Home itself and folders without a valid manifest are left out.
std::vector<product_cli::app::AppEntry> installed_apps(std::set<std::filesystem::path> const& install_paths,
    std::optional<std::string> const& home_app_id);

// `ny.brevon.installedApps()` and `ny.brevon.listApps()` for the Control app, each a promise
// settled from a host task.
BrevonMemberInstaller home_apps_member();

}
