#pragma once

// Which local files the built-in browser may put into a page's file field. A page may send an
// uploaded file anywhere, and an agent can drive the browser, so only the user's own ordinary
// files qualify: an existing regular file inside the home folder, neither hidden nor inside an
// application-data folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brevon::agent_tools {

// None when the file may be uploaded, else the reason ("not an absolute path", "no such file",
// "not a file", "the home folder is unknown", "outside the home folder", "in an app-data
// folder", "in a hidden folder or a hidden file"). Resolves links; never reads the file.
std::optional<std::string_view> upload_refusal(std::string_view path, std::optional<std::filesystem::path> const& home);

// HOME when it is set and not empty.
std::optional<std::filesystem::path> home_dir();

// Installs the browser's one upload policy: `upload_refusal` against HOME as it is at each
// check. When a policy is already installed it stays, a warning is logged, and false returned.
bool restrict_uploads();

}
