#pragma once

// The mutable state of one running mini-app, kept behind the app's state lock. The page
// registry inside it has locks of its own, always taken after the state lock and in the order
// page_instances, page_stack, pinned_page_paths; never the reverse.

#include <velmora/app_context/app_config.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/app/page_chrome_state.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/package/page_config.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

class PageInstance; // one page of an app, owned by the page registry

// A value with a lock of its own.
template<typename T>
struct Locked {
    mutable std::mutex mutex;
    T value {};
};

// An entry of the capsule's "more" menu, as the app's logic set it.
struct NyAppMoreAction {
    std::string label;
    std::string icon_path;
    friend bool operator==(NyAppMoreAction const&, NyAppMoreAction const&) = default;
};

struct NyAppMoreActions {
    std::uint64_t generation = 0;
    std::vector<NyAppMoreAction> items;
    friend bool operator==(NyAppMoreActions const&, NyAppMoreActions const&) = default;
};

enum class ResolvedAppearance : std::uint8_t { Light, Dark };

// The display orientation an app asked for: a mode and a rotation of 0 or 180 degrees.
struct AppOrientation {
    std::uint16_t rotation = 0;
    PageOrientation mode = PageOrientation::Portrait;
    friend bool operator==(AppOrientation const&, AppOrientation const&) = default;
};

// One entry of an app's surface registry, as the surface layer records it.
struct SurfaceRecord {
    std::string target;
    std::optional<std::string> owner_page_instance_id;
    std::optional<std::string> page_instance_id;
    std::uint32_t content_kind = 0; // page = 0, url = 1
    std::uint32_t kind = 0;         // window = 0, overlay = 1
    std::uint8_t role = 0;          // main = 0, aside = 1, float = 2
    bool url_callback = false;
    bool ephemeral_web_data = false;
    bool chrome = false;
};

// What the page layer records of one page instance's life.
enum class PageInstanceLifecycle : std::uint8_t { Created, Mounted, Visible, Hidden, Disposed };
// How the user interface presents a page instance.
enum class PagePresentation : std::uint8_t { Window = 0, Panel = 1, Overlay = 2 };
// Who a page instance was opened for: a scene (by name), another page (by instance id; the
// new page is then isolated) or the host.
struct PageRecordOwner {
    enum class Kind : std::uint8_t { Scene, Page, Host };
    Kind kind = Kind::Host;
    std::string name; // the scene name or the owning page's instance id
    friend bool operator==(PageRecordOwner const&, PageRecordOwner const&) = default;
};
struct PageRuntimeRecord {
    PageInstanceLifecycle state = PageInstanceLifecycle::Created;
    // How long a hidden instance may idle before it is disposed; none: never.
    std::optional<std::chrono::nanoseconds> idle_dispose_delay;
    PageRecordOwner owner;
    PagePresentation presentation = PagePresentation::Window;
    // The page it was opened on: its path, the route's query ("" for none) and its configured
    // name. Empty for a record made at a first notification.
    std::string page_path;
    std::string query;
    std::optional<std::string> page_name;
};

// Cancels a pending page timer when sent or dropped.
struct TimerCancel { };
using TimerCancelSender = base::OneShotSender<TimerCancel>;

struct NyAppState {
    // A page stack never holds more than this many instances.
    static constexpr std::size_t PAGE_STACK_CAPACITY = 10;

    NyAppStartupOptions startup_options;
    NyAppMoreActions more_actions;
    std::optional<TabBar> tab_bar;
    std::chrono::system_clock::time_point closed_at = std::chrono::system_clock::now();
    // The app's appearance: the page chrome revision it was adopted at, the preference and
    // what it resolved to.
    std::uint64_t appearance_revision = 0;
    app_context::AppearancePreference appearance = app_context::AppearancePreference::Auto;
    ResolvedAppearance resolved_appearance = ResolvedAppearance::Light;
    // The region the session holds; none while the app is not open.
    std::optional<NyAppOpenRegion> open_region;
    // None: portrait, rotation 0.
    std::optional<AppOrientation> orientation;

    // The page registry.
    Locked<std::map<std::string, std::shared_ptr<PageInstance>>> page_instances; // by instance id
    Locked<std::map<std::string, std::string>> pinned_page_paths;               // page path -> instance id
    Locked<std::map<std::string, TimerCancelSender>> page_reset_timers;          // by instance id
    Locked<std::map<std::string, TimerCancelSender>> page_dispose_timers;        // by instance id
    Locked<std::deque<std::string>> page_stack;                                  // instance ids, bottom to top
    Locked<std::map<std::string, PageRuntimeRecord>> page_runtime_records;       // by instance id

    // The page chrome revision and each page's last published layout.
    PageChromeLayouts page_chrome;

    // The surfaces the app has opened, kept by the surface layer; by surface id.
    Locked<std::map<std::string, SurfaceRecord>> surfaces;
};

}
