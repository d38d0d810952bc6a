#pragma once

// How a shell window's toolbar area is provided (declared with its settings, supplied by a
// provider registered in code, or hidden) and where the window's buttons belong, with their
// JSON forms as a shell configuration carries them under "toolbar" and
// "trafficLightPlacement". Main thread only.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::ui::nyapp {

struct NyAppToolbarSpec {
    double height = 38;
    bool show_back_button = true;
    bool show_home_button = true;
    bool show_title = true;
    bool show_capsule = true;
    bool operator==(NyAppToolbarSpec const&) const = default;

    static NyAppToolbarSpec const DEFAULT;
    static NyAppToolbarSpec const MINIMAL;
};

// A toolbar provider registered in code; the shell window shows the view it makes.
class NyAppToolbarProviding {
public:
    virtual ~NyAppToolbarProviding() = default;
    // The provider's toolbar view, in the toolkit's own type (a GtkWidget on GTK).
    virtual void* toolbar_view() = 0;
};

struct NyAppToolbarHandle {
    std::string id; // a random UUID
    bool operator==(NyAppToolbarHandle const& other) const { return id == other.id; }

    // Keeps the provider for the life of the process under a fresh handle.
    static NyAppToolbarHandle register_provider(std::shared_ptr<NyAppToolbarProviding> provider);
};

class NyAppToolbarRegistry {
public:
    static NyAppToolbarRegistry& shared();
    // The provider registered under the handle; null for one never registered.
    std::shared_ptr<NyAppToolbarProviding> resolve(NyAppToolbarHandle const& handle) const;

private:
    friend struct NyAppToolbarHandle;
    std::map<std::string, std::shared_ptr<NyAppToolbarProviding>> m_providers;
};

struct NyAppToolbarMode {
    struct Declarative {
        NyAppToolbarSpec spec;
        bool operator==(Declarative const&) const = default;
    };
    struct NativeProvider {
        NyAppToolbarHandle handle;
        bool operator==(NativeProvider const&) const = default;
    };
    struct Hidden {
        bool operator==(Hidden const&) const = default;
    };
    std::variant<Declarative, NativeProvider, Hidden> value;
    bool operator==(NyAppToolbarMode const&) const = default;
};

enum class NyAppTrafficLightPlacement { Sidebar, Toolbar, System };

std::optional<NyAppTrafficLightPlacement> traffic_light_placement_from_raw(std::string_view raw);
std::string_view raw_value(NyAppTrafficLightPlacement placement);

// JSON texts. Decoding fails with a message naming what is wrong; a mode of any type other
// than "declarative" or "hidden" (a provider's included: it cannot come back from a file)
// reads as hidden.
std::string to_json(NyAppToolbarSpec const& spec);
std::string to_json(NyAppToolbarMode const& mode);
std::string to_json(NyAppTrafficLightPlacement placement);
std::expected<NyAppToolbarMode, std::string> toolbar_mode_from_json(std::string_view json);
std::expected<NyAppTrafficLightPlacement, std::string> traffic_light_placement_from_json(std::string_view json);

}
