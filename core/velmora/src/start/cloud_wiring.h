#pragma once

#include <functional>

namespace velmora::bootstrap {

// Starts the cloud client when the configuration names a cloud server; called once by
// start-up after the framework's logic extension is registered.
std::function<void()> cloud_client_installer();

}
