#pragma once

// The page end of the native components of one page web view, for one page binding: the page
// instance the web view was bound to, the web view's identity and its attachment generation
// then. A bridge whose binding is no longer the web view's current one admits nothing and
// delivers nothing, so a page navigated away from, or a web view reused for another page,
// neither drives nor hears components that belong to someone else. Toolkit-neutral; the
// drawing side places the layer and feeds it the page's messages. Main thread only.

#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::nyapp {

struct NativeComponentPageBinding {
    std::string page_instance_id;
    std::uintptr_t web_view_identity = 0;
    std::uint64_t attachment_generation = 0;

    // None when the trimmed id is empty, or the identity or the generation is 0.
    static std::optional<NativeComponentPageBinding> make(
        std::string_view page_instance_id, std::uintptr_t web_view_identity, std::uint64_t attachment_generation);
    bool operator==(NativeComponentPageBinding const&) const = default;
};

// A proven page binding, or none: unproven.
using NativeComponentSurfaceBinding = std::optional<NativeComponentPageBinding>;

// The web view's current binding, from the labels the layer keeps on it.
NativeComponentSurfaceBinding native_component_surface_binding(PageWebView const& view);

// "{appId}:{path}", with "app" and "page" for what the web view does not carry.
std::string native_component_page_key(WebViewLabels const& labels);

// The script that hands one payload to the page's window.__VelmoraRecvMessage, as one string
// holding the JSON text of the event envelope.
std::string native_component_event_script(nlohmann::json const& payload);

// The script that reports the page's scrolling ("scroll.update") to the bridge.
char const* native_component_scroll_tracker_script();

class NativeComponentBridge : public std::enable_shared_from_this<NativeComponentBridge> {
public:
    struct Options {
        std::shared_ptr<PageWebView> view;
        NativeComponentSurfaceBinding binding;
        // The core's web view for a page instance id; 0 when there is none. Counts as activity
        // of that page in the core.
        std::function<std::uintptr_t(std::string_view)> core_web_view;
        // The page said whether it is at its top.
        std::function<void(PageWebView&, bool)> at_top;
    };

    static std::shared_ptr<NativeComponentBridge> create(Options options);
    ~NativeComponentBridge();

    NativeComponentSurfaceBinding const& binding() const { return m_options.binding; }
    bool active() const { return m_active; }
    bool installed() const { return m_manager != nullptr; }
    std::string const& page_key() const { return m_page_key; }
    std::shared_ptr<NativeComponentManager> const& manager() const { return m_manager; }

    // Makes the manager; the manager options' page id and page sink are the bridge's own.
    void install(NativeComponentManager::Options manager_options);

    // One page message: a JSON object, or the JSON text of one.
    void receive(nlohmann::json const& body, bool main_frame);
    // One component event towards the page. Events reach the page together once a frame, as
    // one script, and a component's later time report replaces its earlier one of that frame:
    // a page with many players costs the main thread a script a frame, not one an event.
    void deliver(nlohmann::json const& payload);
    static constexpr std::chrono::milliseconds EVENT_FRAME { 16 };

    void mark_page_active();
    void mark_page_inactive();
    void mark_page_destroyed();
    // The page's content process died: its components go, the bridge stays.
    void renderer_terminated();
    // The binding is over: nothing is admitted any more and the components go.
    void invalidate();

    bool binding_is_current(bool main_frame) const;

private:
    explicit NativeComponentBridge(Options options);
    void refresh_page_key();
    void flush_events();

    Options m_options;
    std::weak_ptr<PageWebView> m_view;
    std::shared_ptr<NativeComponentManager> m_manager;
    std::string m_page_key;
    bool m_active = true;
    std::shared_ptr<Scheduler> m_scheduler;
    std::vector<nlohmann::json> m_queued;
    Subscription m_flush;
};

}
