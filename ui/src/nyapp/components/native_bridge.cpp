/*
 * Links one web page with the manager of its native components. Page messages enter through
 * receive(), which passes scroll positions and component actions to the manager; component events
 * return through the page sink to deliver(), are queued, and reach the page as one script. Both
 * directions first check that the page is still the one the bridge was bound to. install() must
 * run before messages have any effect, and invalidate() ends the bridge for good.
 */
#include <velmora/json/lenient.h>
#include <velmora/ui/nyapp/components/native_bridge.h>

#include "ui_scripts.h"

#include <algorithm>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;

std::string_view trimmed(std::string_view text)
{
    // For "  a b " the first kept character is at 2 and the last at 4, so three characters remain.
    // Text of whitespace alone becomes empty.
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}

std::optional<NativeComponentPageBinding> NativeComponentPageBinding::make(
    std::string_view page_instance_id, std::uintptr_t web_view_identity, std::uint64_t attachment_generation)
{
    auto const id = trimmed(page_instance_id);
    // Zero stands for "not set" in both numbers, so a binding exists only when all three parts are
    // known.
    if (id.empty() || web_view_identity == 0 || attachment_generation == 0)
        return std::nullopt;
    return NativeComponentPageBinding { std::string(id), web_view_identity, attachment_generation };
}

NativeComponentSurfaceBinding native_component_surface_binding(PageWebView const& view)
{
    return NativeComponentPageBinding::make(
        view.labels.native_component_page_instance.value_or(""), view.native_id(), view.labels.attachment_generation);
}

// Forms "app:path", for example "shop:pages/cart". A missing or empty part is replaced by "app" or
// "page", so the key is never empty.
std::string native_component_page_key(WebViewLabels const& labels)
{
    auto const app = labels.app_id && !labels.app_id->empty() ? *labels.app_id : std::string("app");
    auto const path = labels.current_path && !labels.current_path->empty() ? *labels.current_path : std::string("page");
    return app + ":" + path;
}

std::string native_component_event_script(json const& payload)
{
    json const envelope { { "type", "event" }, { "name", "nativecomponent" }, { "payload", payload } };
    // The page function takes one string: the envelope's JSON text, quoted as a script literal.
    // A bare call with one JSON value is read by the engine as data: a program it compiles (a
    // guard or a wrapping function) stays in its code cache, text and literal, for every event.
    auto const literal = json(envelope.dump(-1, ' ', false, json::error_handler_t::replace)).dump();
    return "__VelmoraRecvMessage(" + literal + ")";
}

char const* native_component_scroll_tracker_script() { return js::native_scroll_tracker; }

std::shared_ptr<NativeComponentBridge> NativeComponentBridge::create(Options options)
{
    return std::shared_ptr<NativeComponentBridge>(new NativeComponentBridge(std::move(options)));
}

// m_view is initialised from m_options, so m_options has to be declared before it in the class.
NativeComponentBridge::NativeComponentBridge(Options options)
    : m_options(std::move(options))
    , m_view(m_options.view)
{
    // The web view is only borrowed: its owner decides how long it lives.
    m_options.view.reset();
    if (auto view = m_view.lock())
        m_page_key = native_component_page_key(view->labels);
    else
        m_page_key = native_component_page_key({});
}

NativeComponentBridge::~NativeComponentBridge()
{
    // The manager's own destructor does not unmount anything, so it is done here. The weak pointer
    // in the page sink can no longer be locked, so events raised meanwhile do not reach this
    // object.
    if (m_manager)
        m_manager->teardown_all();
}

void NativeComponentBridge::install(NativeComponentManager::Options manager_options)
{
    // A second call, a call after invalidate() or one without a living view does nothing.
    if (m_manager || !m_active || m_view.expired())
        return;
    std::weak_ptr<NativeComponentBridge> weak = weak_from_this();
    manager_options.default_page_id = m_page_key;
    // Copied before the options are moved into the manager, since deliver() needs the scheduler
    // too.
    m_scheduler = manager_options.scheduler;
    // The bridge owns the manager and the manager owns this sink; a strong pointer here would keep
    // both alive forever.
    manager_options.page_sink = [weak](json const& payload) {
        if (auto bridge = weak.lock())
            bridge->deliver(payload);
    };
    m_manager = NativeComponentManager::create(std::move(manager_options));
}

// Evaluated afresh on each call against the view's present labels. The page instance, the web view
// known to the core and the attachment generation must all match, so a view attached again under a
// new generation no longer passes. Without a binding or a core_web_view function the answer is
// false.
bool NativeComponentBridge::binding_is_current(bool main_frame) const
{
    auto view = m_view.lock();
    if (!m_active || !view || !m_options.binding)
        return false;
    auto const& bound = *m_options.binding;
    if (!main_frame)
        return false;
    auto const current = native_component_surface_binding(*view);
    if (!current || current->page_instance_id != bound.page_instance_id)
        return false;
    // The core's own record decides whether the page still lives in this very web view.
    if (!m_options.core_web_view || m_options.core_web_view(bound.page_instance_id) != bound.web_view_identity)
        return false;
    return current->attachment_generation == bound.attachment_generation;
}

void NativeComponentBridge::receive(json const& given, bool main_frame)
{
    if (!binding_is_current(main_frame))
        return;
    // Works on a copy because the page key is written into it below. A message may also arrive as
    // JSON text, which is parsed first.
    json body = given;
    if (body.is_string())
        body = velmora::json::parse_lenient<json>(given.get_ref<std::string const&>());
    if (!body.is_object())
        return;
    if (body.contains("action") && body["action"] == "scroll.update") {
        // A missing or non-numeric offset counts as 0.
        auto number = [&](char const* key) { return body.contains(key) && body[key].is_number() ? body[key].get<double>() : 0.0; };
        if (m_manager)
            m_manager->update_scroll_offset(number("scrollX"), number("scrollY"));
        if (body.contains("atTop") && body["atTop"].is_boolean() && m_options.at_top)
            if (auto view = m_view.lock())
                m_options.at_top(*view, body["atTop"].get<bool>());
        return;
    }
    // Overwrites any pageId sent by the page, so components are filed under the key that the
    // lifecycle messages use.
    body["pageId"] = m_page_key;
    if (m_manager)
        m_manager->handle(body);
}

void NativeComponentBridge::deliver(json const& payload)
{
    if (m_view.expired() || !binding_is_current(true))
        return;
    // Without a scheduler there is no frame to wait for, so the event is sent at once.
    if (!m_scheduler) {
        m_queued.push_back(payload);
        flush_events();
        return;
    }
    // A newer position of the same component says all the earlier one did.
    bool const tick = payload.is_object() && payload.value("event", "") == "timeupdate";
    auto same_tick = [&](json const& queued) {
        return queued.value("event", "") == "timeupdate" && queued.value("id", "") == payload.value("id", "");
    };
    // With a timeupdate at 1.0 queued for "v1", one at 1.2 for "v1" takes over its slot; one for
    // "v2" is appended. Other events are never merged.
    if (auto earlier = tick ? std::ranges::find_if(m_queued, same_tick) : m_queued.end(); earlier != m_queued.end())
        *earlier = payload;
    else
        m_queued.push_back(payload);
    // One pending job serves all events queued until it runs.
    if (m_flush)
        return;
    std::weak_ptr<NativeComponentBridge> weak = weak_from_this();
    m_flush = m_scheduler->after(EVENT_FRAME, [weak] {
        if (auto bridge = weak.lock())
            bridge->flush_events();
    });
}

void NativeComponentBridge::flush_events()
{
    // NB: dropping the subscription from inside its own job is safe; it has already started.
    auto flush = std::move(m_flush);
    auto queued = std::exchange(m_queued, {});
    auto view = m_view.lock();
    // The queue has already been emptied, so events for a page that is no longer current are
    // dropped, not kept for later.
    if (queued.empty() || !view || !binding_is_current(true))
        return;
    std::string script;
    for (auto const& payload : queued) {
        if (!script.empty())
            script += ";";
        script += native_component_event_script(payload);
    }
    view->run_script(script);
}

void NativeComponentBridge::refresh_page_key()
{
    // If the view is gone, the last known key stays in use.
    if (auto view = m_view.lock())
        m_page_key = native_component_page_key(view->labels);
}

void NativeComponentBridge::mark_page_active()
{
    // The path may have changed since the last call, so the key is read again before it goes into
    // the message.
    refresh_page_key();
    if (m_manager)
        m_manager->handle(json { { "action", "page.lifecycle" }, { "state", "active" }, { "pageId", m_page_key } });
}

void NativeComponentBridge::mark_page_inactive()
{
    // Uses the key as it stands, the same one that receive() has been stamping on mounts since the
    // last refresh.
    if (m_manager)
        m_manager->handle(json { { "action", "page.lifecycle" }, { "state", "inactive" }, { "pageId", m_page_key } });
}

// Unmounts everything directly instead of sending a lifecycle message. The manager remains, so
// later mounts still work.
void NativeComponentBridge::mark_page_destroyed()
{
    refresh_page_key();
    if (m_manager)
        m_manager->teardown_all();
}

void NativeComponentBridge::renderer_terminated()
{
    if (m_manager)
        m_manager->teardown_all();
}

void NativeComponentBridge::invalidate()
{
    // Cleared first: events raised while the components are torn down then fail
    // binding_is_current() and are not sent to the page, and install() can no longer create a new
    // manager.
    m_active = false;
    if (auto manager = std::exchange(m_manager, nullptr))
        manager->teardown_all();
}

}
