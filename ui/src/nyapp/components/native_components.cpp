/*
 * Manages the native components that pages place over their content. handle() takes page messages
 * and sorts them into mounting, updating, commands and page lifecycle; component events come back
 * through component_event(), which sends them to the page and, for some playback events, to the
 * core. An id links the manager's maps, so unmount() has to clear them together. ComponentRouter
 * is a process-wide table from component id to manager, through which callers outside a page set
 * callbacks and send commands.
 */
#include <velmora/json/lenient.h>
#include <velmora/ui/nyapp/components/native_components.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;

// Gives nullopt for a missing key or a value that is not text, so callers need no type checks of
// their own.
std::optional<std::string> text(json const& message, char const* key)
{
    if (message.is_object() && message.contains(key) && message[key].is_string())
        return message[key].get<std::string>();
    return std::nullopt;
}

// A number, or a text holding a decimal number; 0 for anything else.
double coordinate(json const& rect, char const* key)
{
    if (!rect.contains(key))
        return 0;
    auto const& value = rect[key];
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        auto const& s = value.get_ref<std::string const&>();
        char* end = nullptr;
        double parsed = std::strtod(s.c_str(), &end);
        // The whole text must be used up: "12.5" gives 12.5, while "12px" and the empty text give
        // 0.
        return end && end != s.c_str() && *end == '\0' ? parsed : 0;
    }
    return 0;
}

ComponentRect read_rect(json const& rect)
{
    return { coordinate(rect, "x"), coordinate(rect, "y"), coordinate(rect, "width"), coordinate(rect, "height") };
}

}

// Chooses the events that component_event() also forwards to the core. "play" and "timeupdate" are
// not among them and go to the page only.
bool is_core_playback_event(std::string_view name)
{
    static constexpr std::array<std::string_view, 9> NAMES { "waiting", "playrequest", "playing", "pause", "stop", "ended",
        "error", "seeked", "seeking" };
    return std::ranges::find(NAMES, name) != NAMES.end();
}

std::shared_ptr<NativeComponentManager> NativeComponentManager::create(Options options)
{
    return std::shared_ptr<NativeComponentManager>(new NativeComponentManager(std::move(options)));
}

NativeComponentManager::NativeComponentManager(Options options)
    : m_options(std::move(options))
{
}

NativeComponentManager::~NativeComponentManager() = default;

// A message without a usable pageId belongs to the default page.
std::string NativeComponentManager::page_of(json const& message) const
{
    auto page = text(message, "pageId");
    return page && !page->empty() ? *page : m_options.default_page_id;
}

// Stored rectangles are in page coordinates; frames are relative to the scrolled view. A y of 500
// with a scroll offset of 120 gives 380.
ComponentRect NativeComponentManager::scrolled(ComponentRect const& rect) const
{
    return { rect.x - m_scroll_x, rect.y - m_scroll_y, rect.width, rect.height };
}

// Messages without a text action, and those with an unknown one, are ignored.
void NativeComponentManager::handle(json const& message)
{
    auto action = text(message, "action");
    if (!action)
        return;
    if (*action == "component.mount")
        mount(message);
    else if (*action == "component.update")
        update(message);
    else if (*action == "component.unmount") {
        if (auto id = text(message, "id"); id && !id->empty())
            unmount(*id, page_of(message));
    } else if (*action == "component.ready") {
        if (auto id = text(message, "id"); id && !id->empty())
            ready(*id);
    } else if (*action == "component.focus" || *action == "component.blur") {
        auto id = text(message, "id");
        auto it = id ? m_components.find(*id) : m_components.end();
        if (it == m_components.end())
            return;
        if (*action == "component.focus")
            it->second->focus();
        else
            it->second->blur();
    } else if (*action == "component.command")
        command(message);
    else if (*action == "page.lifecycle") {
        if (auto state = text(message, "state"))
            lifecycle(*state, page_of(message));
    }
}

// Needs an id, a type and a rect object; props and cornerRadius are optional.
void NativeComponentManager::mount(json const& message)
{
    auto id = text(message, "id");
    auto type = text(message, "type");
    if (!id || !type || !message.contains("rect") || !message["rect"].is_object())
        return;
    auto const page = page_of(message);
    json const props = message.contains("props") && message["props"].is_object() ? message["props"] : json::object();
    double const radius = message.contains("cornerRadius") && message["cornerRadius"].is_number() ? message["cornerRadius"].get<double>() : 0;
    auto const rect = read_rect(message["rect"]);
    auto factory = m_options.factories.find(*type);
    // An id that is already mounted is left untouched, so a repeated mount neither replaces the
    // component nor changes its frame.
    if (m_components.contains(*id) || factory == m_options.factories.end())
        return;
    std::weak_ptr<NativeComponentManager> weak = weak_from_this();
    // The callback is stored with a component that the manager owns, so it holds the manager
    // weakly to avoid a cycle.
    auto component = factory->second->make(*id, props, [weak, id = *id](json event) {
        if (auto manager = weak.lock())
            manager->component_event(id, std::move(event));
    });
    if (!component)
        return;
    // Keeps a reference for the steps below, as the owning pointer moves into the map on the next
    // line.
    auto& placed = *component;
    // The maps and the router entry are filled before placed.mount(), so an event raised during
    // that call already finds its page and gets a pageId.
    m_components[*id] = std::move(component);
    m_component_page[*id] = page;
    m_page_components[page].insert(*id);
    ComponentRouter::shared().register_component(*id, weak);
    placed.mount();
    m_rects[*id] = rect;
    placed.set_frame(scrolled(rect));
    placed.update(props);
    // At mount only a positive radius is passed on. update() passes on any number, so a later 0
    // can make the corners square again.
    if (radius > 0) {
        placed.set_corner_radius(radius);
        placed.update(json { { "cornerRadius", message["cornerRadius"] } });
    }
}

// Each part is applied only if the message has it with the right type, so a message with props
// alone leaves the frame as it is.
void NativeComponentManager::update(json const& message)
{
    auto id = text(message, "id");
    auto it = id ? m_components.find(*id) : m_components.end();
    if (it == m_components.end())
        return;
    if (message.contains("rect") && message["rect"].is_object()) {
        // The unscrolled rect is kept, since update_scroll_offset() computes the frame from it
        // again.
        m_rects[*id] = read_rect(message["rect"]);
        it->second->set_frame(scrolled(m_rects[*id]));
    }
    if (message.contains("props") && message["props"].is_object())
        it->second->update(message["props"]);
    if (message.contains("cornerRadius") && message["cornerRadius"].is_number()) {
        double const radius = message["cornerRadius"].get<double>();
        it->second->set_corner_radius(radius);
        it->second->update(json { { "cornerRadius", message["cornerRadius"] } });
    }
}

// Called when the page reports that it can take a component's events. Those held back until now
// are sent in the order they arrived; the list is taken out of the map, so a second call does not
// repeat them.
void NativeComponentManager::ready(std::string const& id)
{
    m_ready.insert(id);
    auto pending = m_pending.extract(id);
    if (pending.empty() || !m_options.page_sink)
        return;
    for (auto const& payload : pending.mapped())
        m_options.page_sink(payload);
}

void NativeComponentManager::command(json const& message)
{
    auto id = text(message, "id");
    auto name = text(message, "name");
    auto it = id ? m_components.find(*id) : m_components.end();
    if (!name || it == m_components.end())
        return;
    // The intent records whether the component should be playing. lifecycle() reads it when the
    // page goes inactive to decide what to resume.
    if (*name == "play")
        m_playback_intent[*id] = true;
    if (*name == "pause" || *name == "stop") {
        m_playback_intent[*id] = false;
        // An explicit pause or stop also cancels a resume already planned, so returning to the
        // page does not start playback again.
        m_auto_resume.erase(*id);
    }
    std::optional<json> params;
    if (message.contains("params") && message["params"].is_object())
        params = message["params"];
    it->second->handle_command(*name, params);
}

// The caller's id must not live in a container changed here, since it is used until the last line.
// For that reason lifecycle() and teardown_all() pass ids from an extracted set or a copied list.
void NativeComponentManager::unmount(std::string const& id, std::optional<std::string> const& page)
{
    m_auto_resume.erase(id);
    m_playback_intent.erase(id);
    m_ready.erase(id);
    m_pending.erase(id);
    // Taken out of the map first, so a command that arrives while the component unmounts no longer
    // finds it. An id that is not mounted ends here, with its leftover state already cleared.
    auto taken = m_components.extract(id);
    if (taken.empty())
        return;
    // Sent while the callback id is still known, and only if one was set.
    if (auto callback = m_callbacks.find(id); callback != m_callbacks.end() && m_options.core_sink)
        m_options.core_sink(callback->second,
            json { { "action", "component.event" }, { "id", id }, { "componentId", id }, { "event", "unmount" }, { "detail", json::object() } }.dump());
    taken.mapped()->unmount();
    if (page) {
        auto set = m_page_components.find(*page);
        if (set != m_page_components.end()) {
            set->second.erase(id);
            // When the last component leaves, the page's inactive mark and its planned stop go
            // too, as there is nothing left to stop.
            if (set->second.empty()) {
                m_page_components.erase(set);
                m_inactive_pages.erase(*page);
                cancel_stop(*page);
            }
        }
    }
    m_component_page.erase(id);
    m_callbacks.erase(id);
    m_rects.erase(id);
    ComponentRouter::shared().unregister(id, this);
}

void NativeComponentManager::lifecycle(std::string const& state, std::string const& page)
{
    // A repeated "inactive" returns early; otherwise the stop delay would start anew each time.
    if (state == "inactive") {
        if (!m_inactive_pages.insert(page).second)
            return;
        auto set = m_page_components.find(page);
        if (set == m_page_components.end())
            return;
        for (auto const& id : set->second) {
            auto it = m_components.find(id);
            if (it == m_components.end())
                continue;
            // Noted before the pause below, because the component may answer it with a "pause"
            // event that sets the intent to false. The planned resume is not touched by that
            // event.
            if (m_auto_resume.contains(id) || m_playback_intent[id])
                m_auto_resume.insert(id);
            else
                m_auto_resume.erase(id);
            it->second->blur();
            it->second->set_visible(false);
            // Sent straight to the component, not through command(), which would erase the planned
            // resume.
            it->second->handle_command("pause", std::nullopt);
        }
        // Pausing is immediate; the full stop follows only if the page stays inactive for
        // inactive_stop_delay.
        schedule_stop(page);
    } else if (state == "active") {
        m_inactive_pages.erase(page);
        cancel_stop(page);
        auto set = m_page_components.find(page);
        if (set == m_page_components.end())
            return;
        for (auto const& id : set->second) {
            auto it = m_components.find(id);
            if (it == m_components.end())
                continue;
            it->second->set_visible(true);
            // erase() returns 1 if the id was there, so a planned resume is used once. Components
            // that were not playing are only shown again.
            if (m_auto_resume.erase(id))
                it->second->handle_command("play", std::nullopt);
        }
    } else if (state == "destroyed") {
        m_inactive_pages.erase(page);
        cancel_stop(page);
        // The set leaves the map before the loop, so unmount() cannot erase from it while it is
        // being walked.
        auto set = m_page_components.extract(page);
        if (set.empty())
            return;
        for (auto const& id : set.mapped())
            unmount(id, page);
    }
}

void NativeComponentManager::component_event(std::string const& id, json event)
{
    if (!event.is_object())
        return;
    auto name = text(event, "event");
    // Events such as "waiting", "seeking" or "timeupdate" leave the intent as it is: a video that
    // is buffering still counts as playing.
    if (name) {
        if (*name == "play" || *name == "playrequest" || *name == "playing")
            m_playback_intent[id] = true;
        else if (*name == "pause" || *name == "stop" || *name == "ended" || *name == "error")
            m_playback_intent[id] = false;
    }
    // These keys are set after the component has filled the event, so they override any values it
    // gave for them.
    event["action"] = "component.event";
    event["id"] = id;
    event["componentId"] = id;
    if (auto page = m_component_page.find(id); page != m_component_page.end())
        event["pageId"] = page->second;
    if (m_ready.contains(id)) {
        if (m_options.page_sink)
            m_options.page_sink(event);
    } else {
        // The page has not reported the component ready, so the event waits. Beyond
        // MAX_PENDING_EVENTS the oldest are dropped and the newest kept.
        auto& pending = m_pending[id];
        pending.push_back(event);
        if (pending.size() > MAX_PENDING_EVENTS)
            pending.erase(pending.begin(), pending.end() - MAX_PENDING_EVENTS);
    }
    // Does not depend on ready: the core gets these events as soon as a callback id is set, even
    // while the page's copy waits.
    if (name && is_core_playback_event(*name))
        if (auto callback = m_callbacks.find(id); callback != m_callbacks.end() && m_options.core_sink)
            m_options.core_sink(callback->second, event.dump());
}

// Erasing the entry drops the subscription, and the new generation makes a job that is run anyway
// return without effect.
void NativeComponentManager::cancel_stop(std::string const& page)
{
    ++m_stop_generation[page];
    m_stop_tasks.erase(page);
}

void NativeComponentManager::schedule_stop(std::string const& page)
{
    cancel_stop(page);
    auto const generation = ++m_stop_generation[page];
    if (!m_options.scheduler)
        return;
    std::weak_ptr<NativeComponentManager> weak = weak_from_this();
    m_stop_tasks[page] = m_options.scheduler->after(m_options.inactive_stop_delay, [weak, page, generation] {
        auto manager = weak.lock();
        if (!manager || manager->m_stop_generation[page] != generation)
            return;
        // NB: dropping the entry drops this job's own subscription; it has already started.
        auto task = manager->m_stop_tasks.extract(page);
        auto set = manager->m_page_components.find(page);
        if (set == manager->m_page_components.end())
            return;
        // Sent directly to the components, so planned resumes are kept and a page that becomes
        // active after the stop still gets its "play".
        for (auto const& id : set->second)
            if (auto it = manager->m_components.find(id); it != manager->m_components.end())
                it->second->handle_command("stop", std::nullopt);
    });
}

void NativeComponentManager::update_scroll_offset(double x, double y)
{
    // Stored as well as applied, so that components mounted or moved later use the same offset.
    m_scroll_x = x;
    m_scroll_y = y;
    for (auto const& [id, rect] : m_rects)
        if (auto it = m_components.find(id); it != m_components.end())
            it->second->set_frame(scrolled(rect));
}

void NativeComponentManager::teardown_all()
{
    // The counters are raised and kept, not cleared: starting again from zero could let an old
    // job's number match a new one.
    for (auto& [page, generation] : m_stop_generation)
        ++generation;
    m_stop_tasks.clear();
    m_inactive_pages.clear();
    m_auto_resume.clear();
    m_playback_intent.clear();
    // unmount() changes m_components, so the ids and pages are copied before the loop that calls
    // it. The page is copied too because unmount() erases that entry.
    std::vector<std::pair<std::string, std::string>> mounted;
    for (auto const& [id, component] : m_components)
        mounted.emplace_back(id, m_component_page.contains(id) ? m_component_page[id] : std::string());
    for (auto const& [id, page] : mounted)
        unmount(id, page);
    m_page_components.clear();
}

// A later callback id replaces the earlier one; unmount() removes it.
void NativeComponentManager::set_callback(std::string const& id, std::uint64_t callback_id) { m_callbacks[id] = callback_id; }

// Hands the command over without changing the playback intent, which then follows from the events
// that the component reports. False means that the id is not mounted here.
bool NativeComponentManager::dispatch_command(std::string const& id, std::string const& name, std::optional<json> const& params)
{
    auto it = m_components.find(id);
    if (it == m_components.end())
        return false;
    it->second->handle_command(name, params);
    return true;
}

ComponentRouter& ComponentRouter::shared()
{
    // Allocated once and never deleted, so managers torn down during program exit can still
    // unregister.
    static auto* router = new ComponentRouter();
    return *router;
}

void ComponentRouter::register_component(std::string const& id, std::weak_ptr<NativeComponentManager> manager)
{
    // The latest manager to mount an id gets its commands. The pointer is weak, so an entry does
    // not keep a manager alive.
    m_managers[id] = std::move(manager);
}

bool ComponentRouter::set_callback(std::string const& id, std::uint64_t callback_id)
{
    auto it = m_managers.find(id);
    auto manager = it == m_managers.end() ? nullptr : it->second.lock();
    // False if the id was never registered, or if its manager has since been destroyed.
    if (!manager)
        return false;
    manager->set_callback(id, callback_id);
    return true;
}

bool ComponentRouter::dispatch_command(std::string const& id, std::string const& name, std::optional<json> const& params)
{
    auto it = m_managers.find(id);
    auto manager = it == m_managers.end() ? nullptr : it->second.lock();
    return manager && manager->dispatch_command(id, name, params);
}

void ComponentRouter::unregister(std::string const& id, NativeComponentManager const* manager)
{
    auto it = m_managers.find(id);
    if (it == m_managers.end())
        return;
    auto held = it->second.lock();
    // Only an expired entry or the caller's own is removed. If manager B has taken over id "v1"
    // from A, A's later unmount leaves B's entry in place.
    if (!held || held.get() == manager)
        m_managers.erase(it);
}

// Sends a video command to the manager that holds the id; false means it reached no component. A
// seek to 12.5 seconds carries {"time":12.5}, a duration goes under "duration", and other commands
// carry an empty object.
bool dispatch_video_command(std::string const& id, platform::VideoCommand const& command)
{
    auto params = json::object();
    if (auto const* seek = std::get_if<platform::VideoSeek>(&command))
        params["time"] = seek->seconds;
    else if (auto const* set = std::get_if<platform::VideoSetDuration>(&command))
        params["duration"] = set->seconds;
    return ComponentRouter::shared().dispatch_command(id, platform::video_command_name(command), params);
}

}
