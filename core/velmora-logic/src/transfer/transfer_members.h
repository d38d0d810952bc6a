#pragma once

// The logic transfer API: ny.downloadFile and ny.uploadFile, each returning a task object.

#include <velmora/script/engine/engine.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::transfer_api {

script::NativeFunction download_file();
script::NativeFunction upload_file();

// The name a download saved to the user's Downloads folder gets: the suggested name's last
// part, or the URL's last segment, cleaned of what a file name must not hold or show. Where the
// app gave no name of its own (app_given_name is none), the server's Content-Disposition names
// the file once it is whole.
std::string downloads_base_name(std::optional<std::string> const& suggested, std::string const& url);
std::optional<std::string> app_given_name(std::optional<std::string> const& suggested);

// Runs the work inside the app's network scopes: its transfers are labelled with its id and
// pass its network access guard (a host must resolve to public addresses only, and the
// connection goes to exactly the addresses judged).
void scope_nyapp_network_access(std::shared_ptr<nyapp::NyApp> const& app, std::function<void()> const& work);

}
