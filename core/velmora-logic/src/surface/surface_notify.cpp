// What the host tells the handles: closes, visibility and active-main changes, and the surface
// context. The hooks run on whichever thread reports (the main thread for the user interface,
// any thread for the core's own changes); they only touch the two registries below and hand
// each value to a delivery function, which posts it to the handle's own logic worker.

#include <velmora/logic/surface/surface.h>

#include <velmora/base/text/strings.h>
#include <velmora/json/lenient.h>
#include <velmora/json/text.h>
#include <velmora/json/value.h>

#include <nlohmann/json.hpp>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/presence.h>
#include <velmora/surface/shell_surfaces.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace velmora::logic::surface_api {

namespace {

// Keeps two process-wide maps from surface id to waiting registrations, one for closes and one for
// visibility, and turns the host's reports into delivery calls. A close is one-shot: it takes the
// whole list out before sending, and drops the surface's visibility registrations too. Visibility
// registrations stay, and hear only of a value that differs from the last one recorded for them.
// Deliveries are called after the mutex is released, so one may register or withdraw without a
// deadlock. The context functions use neither map: they build a JSON snapshot of an app's viewport
// for its pages and its logic.
constexpr std::string_view TARGET = "velmora_logic::surface";

struct ClosedRegistration {
    std::uint64_t token = 0;
    CloseDelivery deliver;
};

struct VisibilityRegistration {
    std::uint64_t token = 0;
    VisibilityDelivery deliver;
    // The value this watcher is taken to know already; only a report that differs from it is
    // delivered.
    bool last = true;
};

// Shared by both registries, so a token names one registration across the two. Counting starts at
// 1, which leaves the structs' default of 0 for a registration without a token.
std::atomic<std::uint64_t> next_token { 1 };

struct Registries {
    std::mutex closed_mutex;
    std::map<std::string, std::vector<ClosedRegistration>> closed;
    std::mutex visibility_mutex;
    std::map<std::string, std::vector<VisibilityRegistration>> visibility;
};

Registries& registries()
{
    // Allocated once and never destroyed, so a report that arrives while the process exits still
    // finds working mutexes and maps.
    static auto* instance = new Registries;
    return *instance;
}

std::shared_ptr<nyapp::NyApp> running_app(std::string const& app_id)
{
    auto manager = nyapp::registry_manager();
    return manager ? manager->live(app_id) : nullptr;
}

// JSON has no NaN or infinity, so such a measure becomes null and the member stays present.
json::Value finite_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

std::string context_json(nyapp::NyApp& app)
{
    auto window = ::velmora::surface::primary_window_controller();
    std::string size_class = "compact";
    double width = 0.0;
    double height = 0.0;
    // The app's own viewport wins and is the sole source of a width and height. With just a
    // window, the size class comes from its presentation plan and both measures stay 0; with
    // neither, the result is "compact", 0 and 0.
    if (auto viewport = ::velmora::surface::surface_viewport(app.appid(), app.session().id())) {
        size_class = viewport->wide ? "regular" : "compact";
        width = viewport->width;
        height = viewport->height;
    } else if (window) {
        size_class = window->presentation_plan().size_class == ::velmora::surface::SizeClass::Compact ? "compact" : "regular";
    }
    json::Value context = json::Value::object();
    context["sizeClass"] = size_class;
    context["width"] = finite_or_null(width);
    context["height"] = finite_or_null(height);
    // Docking is denied only by a window whose aside is compact; with no window at all the answer
    // is true.
    context["canDock"] = !(window && ::velmora::surface::aside_browser_is_compact(*window));
    return json::write_compact(context);
}

}

std::string normalize_close_reason(std::string_view surface_id, std::optional<std::string_view> reason)
{
    // An absent reason and a blank one both end as "unknown" without a log line. Otherwise " user
    // " gives "user", "surface_failed" gives "failed", and an unlisted word such as "crashed" is
    // logged and gives "unknown".
    auto const trimmed = reason ? base::trim(*reason) : std::string_view();
    if (trimmed.empty())
        return "unknown";
    for (std::string_view known : { "user", "programmatic", "owner_closed", "app_closed", "reclaimed", "failed", "unknown" })
        if (trimmed == known)
            return std::string(known);
    if (trimmed == "surface_failed")
        return "failed";
    VELMORA_LOG_WARN(TARGET, "unknown surface close reason: surface_id={}, reason={}", base::trim(surface_id), trimmed);
    return "unknown";
}

std::uint64_t register_closed_sender(std::string const& surface_id, CloseDelivery deliver)
{
    auto const token = next_token.fetch_add(1);
    auto& all = registries();
    std::lock_guard lock(all.closed_mutex);
    all.closed[surface_id].push_back({ token, std::move(deliver) });
    return token;
}

// Looks only under the given id, so after a rekey the caller must pass the new one;
// withdraw_closed_sender needs just the token. An unknown id or token changes nothing.
void unregister_closed_sender(std::string const& surface_id, std::uint64_t token)
{
    auto& all = registries();
    std::lock_guard lock(all.closed_mutex);
    auto found = all.closed.find(surface_id);
    if (found == all.closed.end())
        return;
    std::erase_if(found->second, [&](ClosedRegistration const& r) { return r.token == token; });
    if (found->second.empty())
        all.closed.erase(found);
}

namespace {

// Removes the registration of `token` from whichever list holds it; the registration is
// returned, so that what it holds is let go after the lock.
template<typename Registration>
std::optional<Registration> take_registration(std::map<std::string, std::vector<Registration>>& lists, std::uint64_t token)
{
    // Searches by token through all the lists, because a rekey may have moved the registration
    // away from the id it was made under.
    for (auto list = lists.begin(); list != lists.end(); ++list) {
        auto found = std::find_if(list->second.begin(), list->second.end(), [&](Registration const& r) { return r.token == token; });
        if (found == list->second.end())
            continue;
        auto taken = std::move(*found);
        list->second.erase(found);
        // No empty list stays in the map, so finding an id there means that somebody waits on it.
        if (list->second.empty())
            lists.erase(list);
        return taken;
    }
    return std::nullopt;
}

}

void withdraw_closed_sender(std::uint64_t token)
{
    auto& all = registries();
    // Declared before the lock guard and therefore destroyed after it: the delivery's captures are
    // let go with the mutex already released, and their destructors may call back into the
    // registry.
    std::optional<ClosedRegistration> taken;
    std::lock_guard lock(all.closed_mutex);
    taken = take_registration(all.closed, token);
}

void withdraw_visibility(std::uint64_t token)
{
    auto& all = registries();
    std::optional<VisibilityRegistration> taken;
    std::lock_guard lock(all.visibility_mutex);
    taken = take_registration(all.visibility, token);
}

// Moves the waiting closes to the id the surface really has. Tokens stay the same, and
// registrations already waiting under the target id are kept, with the moved ones behind them.
void rekey_closed_senders(std::string const& from, std::string const& to)
{
    if (from == to)
        return;
    auto& all = registries();
    std::lock_guard lock(all.closed_mutex);
    auto found = all.closed.find(from);
    if (found == all.closed.end())
        return;
    auto moved = std::move(found->second);
    all.closed.erase(found);
    auto& target = all.closed[to];
    for (auto& registration : moved)
        target.push_back(std::move(registration));
}

// The initial value counts as already known: a watcher registered with true hears nothing of a
// first report of true, and is called at the first false.
std::uint64_t register_visibility(std::string const& surface_id, bool initial, VisibilityDelivery deliver)
{
    auto const token = next_token.fetch_add(1);
    auto& all = registries();
    std::lock_guard lock(all.visibility_mutex);
    all.visibility[surface_id].push_back({ token, std::move(deliver), initial });
    return token;
}

// Updates what the watchers are taken to know without calling them. After recording false, a
// reported false is swallowed and a reported true is delivered.
void record_visibility(std::string const& surface_id, bool visible)
{
    auto& all = registries();
    std::lock_guard lock(all.visibility_mutex);
    if (auto found = all.visibility.find(surface_id); found != all.visibility.end())
        for (auto& registration : found->second)
            registration.last = visible;
}

bool notify_surface_closed(std::string const& surface_id, std::optional<std::string> const& reason)
{
    auto const id = std::string(base::trim(surface_id));
    if (id.empty())
        return false;
    auto& all = registries();
    {
        // Dropping the visibility registrations ends those watchers' streams.
        std::lock_guard lock(all.visibility_mutex);
        all.visibility.erase(id);
    }
    std::vector<ClosedRegistration> waiting;
    {
        std::lock_guard lock(all.closed_mutex);
        auto found = all.closed.find(id);
        if (found == all.closed.end())
            return false;
        // Moving the list out lets the deliveries run below without the lock.
        waiting = std::move(found->second);
        all.closed.erase(found);
    }
    // NB: removed before anything is sent, so a second report finds nothing and every watcher
    // wakes at most once.
    auto const normalized
        = normalize_close_reason(id, reason ? std::optional<std::string_view>(*reason) : std::nullopt);
    for (auto& registration : waiting)
        if (registration.deliver)
            registration.deliver(normalized);
    return true;
}

bool notify_surface_visibility(std::string const& surface_id, bool visible)
{
    std::vector<VisibilityDelivery> sends;
    {
        auto& all = registries();
        std::lock_guard lock(all.visibility_mutex);
        auto found = all.visibility.find(surface_id);
        if (found == all.visibility.end())
            return false;
        for (auto& registration : found->second)
            if (registration.last != visible) {
                registration.last = visible;
                // Copied, since the registration stays in place for later changes. A delivery
                // copied here still runs if its registration is withdrawn before the loop below
                // reaches it.
                sends.push_back(registration.deliver);
            }
    }
    for (auto& send : sends)
        if (send)
            send(visible);
    return !sends.empty();
}

bool notify_active_main_changed(std::optional<std::string> const& previous, std::optional<std::string> const& current)
{
    bool sent = false;
    // When both ids are equal nothing is hidden, so a surface that stays the main one gets no
    // false followed by true.
    if (previous && previous != current)
        sent = notify_surface_visibility(*previous, false);
    // The call stands left of the "or" so that it runs even when the hide was already delivered.
    if (current)
        sent = notify_surface_visibility(*current, true) || sent;
    return sent;
}

void notify_surface_context_changed(std::string const& app_id)
{
    auto app = running_app(app_id);
    if (!app)
        return;
    // Advanced before the snapshot is taken, and not at all for an app that is not running. The
    // pages visited below get one script, with the same context and revision.
    auto const revision = nyapp::advance_view_context_revision();
    auto const context = context_json(*app);
    auto const script = ::velmora::surface::view_surface_context_script_for(context, revision);
    for (auto const& page : nyapp::live_pages(*app))
        if (auto view = std::dynamic_pointer_cast<nyapp::pages::Page>(page))
            view->push_view_script(script);
    auto manager = nyapp::registry_manager();
    if (manager && manager->services().logic)
        (void)manager->services().logic->publish_app_event(
            app_id, std::string(SURFACE_CONTEXT_CHANGE_EVENT), velmora::json::parse_lenient_or_throw<json::Value>(context));
}

std::optional<std::string> surface_context_json(std::string const& app_id)
{
    auto app = running_app(app_id);
    if (!app)
        return std::nullopt;
    return context_json(*app);
}

}
