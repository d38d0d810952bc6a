#pragma once

// The cloud context of one mini-app or of the host application, and the options the one cloud
// state of the process is made with.

#include <velmora/cloud/host.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora::cloud {

enum class ServiceEnvName : std::uint8_t { Prod, Dev };

struct CloudAppContext {
    std::string velmora_id;
    std::string app_id;
    std::optional<std::string> server;
    std::shared_ptr<CloudAppHost> host;
    ServiceEnvName env = ServiceEnvName::Prod;
    std::uint64_t session_id = 0;
    // The environment and server the build itself names (the service environment may run the
    // other one), and the cloud options' legacy velmora id: with one, the credential store also
    // migrates the older layouts kept for that id.
    std::optional<ServiceEnvName> build_env;
    std::optional<std::string> build_server;
    std::optional<std::string> legacy_velmora_id;
};

struct CloudOptions {
    std::optional<std::string> legacy_velmora_id;
    bool persistent_network_retry = true;
    // A fixed sign-in mode; unset learns it from discovery.
    std::optional<bool> interactive_auth;
    std::optional<std::string> velmora_id;
    std::chrono::milliseconds device_poll_interval { 5000 };
    double login_surface_ratio = 0.7;
    // The first retry delay; later ones double up to six times it (5 s, 10 s, 20 s, 30 s).
    std::chrono::milliseconds retry_base_delay { 5000 };
    // How long network failures in a row are retried: no retry starts whose delay would end
    // past it, counted from the first failure (at the defaults: after 5, 10 and 20 s, the
    // failure of the fourth attempt is final).
    std::chrono::milliseconds network_retry_budget { 60000 };
    // Certificate authorities for avatar downloads; none trusts the system's.
    std::optional<std::filesystem::path> avatar_trust_anchors;
};

}
