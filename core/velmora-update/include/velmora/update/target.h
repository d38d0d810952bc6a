#pragma once

// What an update provider is asked about.

#include <velmora/update/channel.h>

#include <optional>
#include <string>
#include <variant>

namespace velmora::update {

// Which version of a mini-app is wanted.
struct NyAppUpdateQuery {
    // The newest version on the channel, with the version installed now, when the caller
    // says (none when nothing is installed).
    struct Latest {
        std::optional<std::string> current_version;
        bool operator==(Latest const&) const = default;
    };
    // Exactly this version (a request's "targetVersion").
    struct Exact {
        std::string version;
        bool operator==(Exact const&) const = default;
    };

    std::variant<Latest, Exact> value;

    static NyAppUpdateQuery latest(std::optional<std::string> current_version = std::nullopt)
    {
        return { Latest { std::move(current_version) } };
    }
    static NyAppUpdateQuery exact(std::string version) { return { Exact { std::move(version) } }; }

    bool operator==(NyAppUpdateQuery const&) const = default;
};

struct UpdateTarget {
    // The host application itself.
    struct App {
        std::optional<std::string> current_version;
        bool operator==(App const&) const = default;
    };
    struct NyApp {
        NyAppUpdateQuery query;
        std::string nyapp_id;
        Channel channel = Channel::Release;
        bool operator==(NyApp const&) const = default;
    };
    struct Plugin {
        std::string plugin_id;
        std::string version; // the exact version asked for
        Channel channel = Channel::Release;
        bool operator==(Plugin const&) const = default;
    };

    std::variant<App, NyApp, Plugin> value;

    static UpdateTarget nyapp(std::string nyapp_id, Channel channel, NyAppUpdateQuery query)
    {
        return { NyApp { std::move(query), std::move(nyapp_id), channel } };
    }

    // Identifies the target, e.g. to keep one running check per target: "app",
    // "nyapp:{id}@{channel}" or "plugin:{id}@{version}@{channel}", ids and versions unescaped.
    std::string key() const;

    bool operator==(UpdateTarget const&) const = default;
};

}
