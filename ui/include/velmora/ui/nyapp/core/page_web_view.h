#pragma once

// A page web view as the user-interface layer sees it. The core creates and owns page web
// views; the layer borrows them, labels them with what they show and puts them on screen. This
// is the toolkit-neutral face of one such web view (a WebKitWebView in the application, a
// double in tests), together with the labels the layer keeps on it and a main-loop scheduler
// for delayed work. Main thread only.

#include <velmora/ui/nyapp/core/json_value.h>
#include <velmora/ui/nyapp/core/subscription.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

// What the layer records on a web view about the page it shows.
struct WebViewLabels {
    std::optional<std::string> app_id;
    std::optional<std::string> current_path;
    std::optional<std::string> page_web_tag;
    std::optional<std::string> native_component_page_instance;
    std::uint64_t attachment_generation = 0;
    bool draws_transparent_canvas = false;
};

class PageWebView {
public:
    enum class Change { Title, CanGoBack, Loading };

    virtual ~PageWebView() = default;

    // The core's native id of the web view.
    virtual std::uintptr_t native_id() const = 0;
    virtual bool is_loading() const = 0;
    virtual bool has_url() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual bool can_go_back() const = 0;

    virtual void go_back() = 0;
    virtual void reload() = 0;
    // Runs the script in the page and drops its result.
    virtual void run_script(std::string const& script) = 0;
    virtual void set_inspectable(bool inspectable) = 0;
    // The colour behind the page as 0xRRGGBB; none draws a transparent canvas.
    virtual void set_page_background(std::optional<std::uint32_t> rgb) = 0;
    // Draws the page's own chrome (scroll bars, form controls) dark or light.
    virtual void set_dark_appearance(bool dark) = 0;

    // Changes are reported after they happened, on the main thread.
    virtual Subscription observe(std::function<void(Change)> handler) = 0;
    // A navigation failed (provisional or committed): code and message of the failure.
    virtual Subscription observe_failures(std::function<void(NyAppErrorPayload const&)> handler) = 0;
    // A navigation started or finished (in addition to the loading flag).
    virtual Subscription observe_navigation(std::function<void(bool started)> handler) = 0;

    WebViewLabels labels;
};

// Turns the core's native web view id into the layer's handle for it; the same web view always
// gives the same handle while it lives.
class PageWebViewSource {
public:
    virtual ~PageWebViewSource() = default;
    virtual std::shared_ptr<PageWebView> view_for(std::uintptr_t native_id, std::string const& page_instance_id) = 0;
};

// Delayed and deferred work on the main loop.
class Scheduler {
public:
    using Job = std::move_only_function<void()>;
    virtual ~Scheduler() = default;
    // Runs the job after the delay, unless the returned subscription was dropped first.
    virtual Subscription after(std::chrono::milliseconds delay, Job job) = 0;
    // Runs the job after the current main-loop work.
    virtual void post(Job job) = 0;
    // Runs the job once the main loop has nothing more pressing to do (input, the engine's
    // messages and redraws first), so that a burst of changes is taken as one.
    virtual void post_when_idle(Job job) { post(std::move(job)); }
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// The script that puts the keyboard on a page's first control (`forward`) or on its last, for a
// page the keyboard's Tab moves into: the engine stops on the page itself first, and the Tab
// after that goes on from where the page's focus last was, out of the page again when that was
// its last control.
std::string page_focus_entry_script(bool forward);

}
