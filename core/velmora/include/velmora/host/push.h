#pragma once

// Binding the device's remote-notification token: the user interface hands over the token
// the system gave it, and the push side of the provider registers it with the back end.
// Failures are only logged (target "velmora::push"); nothing is retried or stored, so a token
// delivered again at the next launch is bound again.

#include <memory>
#include <string_view>

namespace velmora::provider {
class PushNotificationProvider;
}

namespace velmora::push {

// Trims the token and, when something remains, binds it through `provider` on a host task;
// returns at once, with whether a binding was started. An empty token or a missing provider
// is logged as a warning and starts nothing.
bool bind_push_token_for_ffi(std::string_view token, std::shared_ptr<provider::PushNotificationProvider> provider);

}
