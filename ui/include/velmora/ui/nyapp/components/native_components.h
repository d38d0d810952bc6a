#pragma once

// The native components of one page web view, drawn over it when the page asks: made by type
// name through factories, placed at the page's rectangles moved by its scrolling, paused and
// later stopped while the page is hidden, and reporting their events to the page (once it said
// it is ready) and, for playback, to the core callback registered for the component. The
// router maps each mounted component id to its manager, so the core's video commands find it.
// Toolkit-neutral; every operation runs on the main thread.

#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/subscription.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

struct ComponentRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(ComponentRect const&) const = default;
};

// One native component. Its events go to the sink it was made with: {"event": name, ...}.
class NativeComponent {
public:
    virtual ~NativeComponent() = default;
    virtual void mount() = 0;
    virtual void update(nlohmann::json const& props) = 0;
    virtual void set_frame(ComponentRect const& frame) = 0;
    virtual void set_corner_radius(double radius) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void focus() = 0;
    virtual void blur() = 0;
    virtual void handle_command(std::string const& name, std::optional<nlohmann::json> const& params) = 0;
    virtual void unmount() = 0;
};

using ComponentEventSink = std::function<void(nlohmann::json event)>;

class NativeComponentFactory {
public:
    virtual ~NativeComponentFactory() = default;
    virtual std::unique_ptr<NativeComponent> make(std::string const& id, nlohmann::json const& initial_props,
        ComponentEventSink sink) = 0;
};

// The events a core callback hears of.
bool is_core_playback_event(std::string_view name);

class NativeComponentManager : public std::enable_shared_from_this<NativeComponentManager> {
public:
    struct Options {
        std::string default_page_id;
        // Delivers one payload into the page.
        std::function<void(nlohmann::json const&)> page_sink;
        // Reports one payload to a core callback id.
        std::function<void(std::uint64_t, std::string const&)> core_sink;
        std::shared_ptr<Scheduler> scheduler;
        std::map<std::string, std::shared_ptr<NativeComponentFactory>> factories;
        std::chrono::milliseconds inactive_stop_delay { 60'000 };
    };
    static constexpr std::size_t MAX_PENDING_EVENTS = 8;

    static std::shared_ptr<NativeComponentManager> create(Options options);
    ~NativeComponentManager();

    // One admitted page message (its "pageId" already stamped by the bridge).
    void handle(nlohmann::json const& message);
    void update_scroll_offset(double x, double y);
    void teardown_all();

    // For the router.
    void set_callback(std::string const& id, std::uint64_t callback_id);
    bool dispatch_command(std::string const& id, std::string const& name, std::optional<nlohmann::json> const& params);

private:
    explicit NativeComponentManager(Options options);

    void mount(nlohmann::json const& message);
    void update(nlohmann::json const& message);
    void ready(std::string const& id);
    void command(nlohmann::json const& message);
    void unmount(std::string const& id, std::optional<std::string> const& page);
    void lifecycle(std::string const& state, std::string const& page);
    void component_event(std::string const& id, nlohmann::json event);
    void schedule_stop(std::string const& page);
    void cancel_stop(std::string const& page);
    std::string page_of(nlohmann::json const& message) const;
    ComponentRect scrolled(ComponentRect const& rect) const;

    Options m_options;
    std::map<std::string, std::unique_ptr<NativeComponent>> m_components;
    std::map<std::string, std::string> m_component_page;
    std::set<std::string> m_ready;
    std::map<std::string, std::vector<nlohmann::json>> m_pending;
    std::map<std::string, std::set<std::string>> m_page_components;
    std::map<std::string, std::uint64_t> m_callbacks;
    std::map<std::string, ComponentRect> m_rects;
    std::map<std::string, Subscription> m_stop_tasks;
    std::map<std::string, std::uint64_t> m_stop_generation;
    std::map<std::string, bool> m_playback_intent;
    std::set<std::string> m_auto_resume;
    std::set<std::string> m_inactive_pages;
    double m_scroll_x = 0;
    double m_scroll_y = 0;
};

// Component id -> the manager that mounted it last; main thread only.
class ComponentRouter {
public:
    static ComponentRouter& shared();
    void register_component(std::string const& id, std::weak_ptr<NativeComponentManager> manager);
    bool set_callback(std::string const& id, std::uint64_t callback_id);
    bool dispatch_command(std::string const& id, std::string const& name, std::optional<nlohmann::json> const& params);
    void unregister(std::string const& id, NativeComponentManager const* manager);

private:
    std::map<std::string, std::weak_ptr<NativeComponentManager>> m_managers;
};

// A core's video command, handed to the component in the form of the page's own commands:
// its word, and an object of its values ({"time": seconds} for a seek, {"duration": seconds}
// for a set duration, empty for the rest).
bool dispatch_video_command(std::string const& id, platform::VideoCommand const& command);

}
