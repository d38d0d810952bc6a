#pragma once

// The cloud client's script API in a mini-app's logic: `ny.cloud` (invoke, upload), `ny.auth`
// (login, add, list), the identity objects with their activate and logout methods, and
// `ny.device.getFingerprint`.
// Each call returns a promise; its work runs on a thread of its own and the promise settles on
// the context's own thread.

#include <velmora/cloud/functions.h>
#include <velmora/cloud/state.h>

#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <memory>

namespace velmora::script {
class Context;
}
namespace velmora::nyapp {
class LogicExtension;
class NyApp;
}

namespace velmora::cloud {

// Builds the cloud context of one logic context; called on every operation.
using AppContextSource = std::function<Result<CloudAppContext>()>;

// `app_context` answers the context for cloud operations (refusing a stale identity);
// `host_context` the same without that check, for what does not act for an identity;
// `resolve_upload` finds an upload's file (none: uploads are refused).
std::expected<void, script::ScriptError> install_cloud_api(script::Context& context, CloudState const& state,
    AppContextSource app_context, AppContextSource host_context, functions::UploadFileResolver resolve_upload = {});

// The upload files a mini-app may send: a path relative to its user data folder, or one its
// own paths resolve, that stays inside its own folders and names a regular file.
functions::UploadFileResolver nyapp_upload_resolver(std::weak_ptr<nyapp::NyApp> app);

// The logic extension that installs the API into every mini-app's logic context. `make` gives
// the cloud context of an app (its id and session); a mini-app other than the home one keeps
// the identity scope of its start and is refused once the identity switched.
using AppContextFactory = std::function<Result<CloudAppContext>(std::string const& app_id, std::uint64_t session_id)>;
std::shared_ptr<nyapp::LogicExtension> make_cloud_logic_extension(CloudState state, AppContextFactory make);

}
