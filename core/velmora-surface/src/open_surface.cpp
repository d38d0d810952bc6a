/*
 * Opens a page or web address as a window or overlay for one app, and takes back partial work when
 * a step fails. The shared entry point checks the session, id and float options, claims an
 * OpenSlot against the app's bounds, and branches into open_window or open_overlay. Both obtain
 * content, trade the slot for a record in the app's surface table, and then present on the host;
 * only the overlay branch consults the window's surface manager. Where locks nest, the opens'
 * mutex comes first, then the app's state lock, then a table's mutex. The URL callback path wraps
 * the same entry point and ties the surface to a handle that closes it.
 */
#include <velmora/surface/open_surface.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/surface/appearance.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/surface_observers.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace velmora::surface {

namespace {

// NaN stands for "not given" in the host request, whose sizes are plain doubles: 320 stays 320,
// while an absent value and infinity both become NaN.
double or_nan(std::optional<double> value)
{
    return value && std::isfinite(*value) ? *value : std::numeric_limits<double>::quiet_NaN();
}

// An empty result is normal here: it means no page is the opener, and page_owner then falls back
// to the system scene.
std::optional<std::string> current_page_id(nyapp::NyApp& app)
{
    auto page = nyapp::current_page_for_chrome(app);
    if (!page)
        return std::nullopt;
    return (*page)->instance_id();
}

// The shared pointer keeps the page alive after both locks are released, but the page may leave
// the table at once, so a result says nothing about later lookups. An unknown id gives null.
std::shared_ptr<nyapp::PageInstance> page_by_id(nyapp::NyApp& app, std::string const& id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto found = guard.state.page_instances.value.find(id);
    return found == guard.state.page_instances.value.end() ? nullptr : found->second;
}

// The same codes go into the surface record and the host request, so a change here reaches both.
std::uint8_t role_code(SurfaceRole role)
{
    switch (role) {
    case SurfaceRole::Main:
        return 0;
    case SurfaceRole::Aside:
        return 1;
    case SurfaceRole::Float:
        return 2;
    }
    // Reached only by a value that is none of the enumerators; it counts as Main.
    return 0;
}

// A record already stored under this id is overwritten, so a caller that needs a unique id has to
// check before it opens.
void record_surface(nyapp::NyApp& app, std::string const& id, nyapp::SurfaceRecord record)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    guard.state.surfaces.value.insert_or_assign(id, std::move(record));
}

// Erasing an id that is not in the table does nothing, so this is harmless after another path has
// removed the record.
void drop_record(nyapp::NyApp& app, std::string const& id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    guard.state.surfaces.value.erase(id);
}

// The host content of a surface: its address, or the web tag of its page.
std::expected<platform::SurfaceContent, SurfaceError> platform_surface_content(
    nyapp::NyApp& app, bool web, std::string const& target, std::optional<std::string> const& page_instance_id)
{
    // Only the web case uses the target; a page is identified by its instance id alone.
    if (web)
        return platform::UrlContent { target };
    // The page is looked up by id at this late point because it can be disposed between its
    // creation and its presentation. A missing id and a vanished page end in the same error.
    auto page = page_instance_id ? page_by_id(app, *page_instance_id) : nullptr;
    if (!page)
        return std::unexpected(SurfaceError::resource_not_found(
            fmt::format("surface page instance is gone: {}", page_instance_id.value_or(std::string()))));
    return platform::PageContent { page->webtag() };
}

// Does nothing without an id or without a dispose callback, so failure paths can call it whether
// or not a page was made for the surface.
void dispose(OpenSurfaceContext const& context, std::shared_ptr<nyapp::NyApp> const& app, std::optional<std::string> const& id)
{
    if (id && !id->empty() && context.pages.dispose_page_instance)
        context.pages.dispose_page_instance(app, *id);
}

// The opens under way, per app: an open counts against the app's bound from its check until its
// surface is recorded (or it failed).
struct OpensUnderWay {
    std::mutex mutex;
    // The key is an address that does not own the app. Entries are erased when their count reaches
    // zero, so a later app at the same address does not inherit a count.
    std::map<nyapp::NyApp const*, std::size_t> count;
};

// The object is allocated once and never destroyed, so a slot released during process exit still
// finds a live mutex and map.
OpensUnderWay& opens_under_way()
{
    static auto* const shared = new OpensUnderWay;
    return *shared;
}

// Counts recorded surfaces only; OpenSlot::take adds the opens still under way to get the number
// it holds against the bound.
std::size_t open_surface_count(nyapp::NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.surfaces.mutex);
    return guard.state.surfaces.value.size();
}

// The app's isolated page instances, and those of them that no surface shows and that are on
// no page stack, least recently active first.
struct SurfacePagesHeld {
    std::size_t count = 0;
    std::vector<std::string> unshown;
};

// Collects the ids that are in use, from the surface records and the page stack, and then walks
// the page instances against that set. The app's state lock is held throughout, while the three
// table mutexes are taken one after another and not nested in each other.
SurfacePagesHeld surface_pages_held(nyapp::NyApp& app)
{
    std::set<std::string> shown;
    std::vector<std::pair<std::optional<nyapp::PageInstance::TimePoint>, std::string>> unshown;
    SurfacePagesHeld held;
    auto guard = app.lock_state();
    {
        std::lock_guard lock(guard.state.surfaces.mutex);
        for (auto const& [id, record] : guard.state.surfaces.value)
            if (record.page_instance_id)
                shown.insert(*record.page_instance_id);
    }
    {
        // A page on the stack counts as shown even without a surface, which keeps take from
        // disposing a page the user can still return to.
        std::lock_guard lock(guard.state.page_stack.mutex);
        shown.insert(guard.state.page_stack.value.begin(), guard.state.page_stack.value.end());
    }
    std::lock_guard lock(guard.state.page_instances.mutex);
    for (auto const& [id, page] : guard.state.page_instances.value) {
        // Pages that are not isolated neither count against the surface page bound nor become
        // candidates for disposal.
        if (!page->is_isolated())
            continue;
        ++held.count;
        if (!shown.contains(id))
            unshown.emplace_back(page->last_active(), id);
    }
    // Pairs compare by time first and id second, and an empty optional sorts before any time.
    // Pages with no activity time therefore lead, the longest idle follow, and equal times are
    // ordered by id.
    std::ranges::sort(unshown);
    for (auto& entry : unshown)
        held.unshown.push_back(std::move(entry.second));
    return held;
}

// A place among the app's surfaces, held from the check until the open has recorded its
// surface or failed.
class OpenSlot {
public:
    // Works in two phases: it first disposes idle pages without holding the opens' lock, then
    // checks both bounds and claims the place under it. The page flag is false for a web address,
    // which skips everything about pages.
    static std::expected<OpenSlot, SurfaceError> take(OpenSurfaceContext const& context, std::shared_ptr<nyapp::NyApp> const& shared, bool page)
    {
        auto& app = *shared;
        auto& opens = opens_under_way();
        if (page) {
            // Pages whose surface went and that only wait for their idle disposal make room first.
            auto held = surface_pages_held(app);
            std::size_t under_way;
            {
                std::lock_guard lock(opens.mutex);
                // The index operator creates a zero entry for an app that has none; the second
                // phase either raises it or erases it again in refuse.
                under_way = opens.count[&app];
            }
            // Disposes only as many pages as one more open needs. If the bound were 4, with 3
            // pages held and 1 open under way, 3 + 1 is not below 4, so the longest idle page
            // goes; 2 + 1 is below 4 and the loop stops.
            for (auto const& id : held.unshown) {
                if (held.count + under_way < MAX_APP_SURFACE_PAGES || !context.pages.dispose_page_instance)
                    break;
                // The callback runs with no lock of this function held, so it can take the app's
                // locks itself.
                context.pages.dispose_page_instance(shared, id);
                // The count is lowered by hand because the held list is a snapshot; the pages are
                // counted anew before the final check.
                --held.count;
            }
        }
        // The bounds are read and the place is claimed under one lock. With one place left and two
        // opens racing, the second sees the first one's count and is refused; with the lock
        // dropped between check and increment both would pass.
        std::lock_guard lock(opens.mutex);
        auto& under_way = opens.count[&app];
        // A refused open removes the zero entry that the lookup above may have created, but leaves
        // an entry that other opens still count on.
        auto const refuse = [&](std::string text) {
            if (under_way == 0)
                opens.count.erase(&app);
            return std::unexpected(SurfaceError::resource_exhausted(std::move(text)));
        };
        // Recorded surfaces and opens under way are added up: if the bound were 8, 6 recorded and
        // 2 under way refuse the next open although the table shows only 6.
        if (open_surface_count(app) + under_way >= MAX_APP_SURFACES)
            return refuse(fmt::format("this nyapp already has {} surfaces open; close one first", MAX_APP_SURFACES));
        if (page && surface_pages_held(app).count + under_way >= MAX_APP_SURFACE_PAGES)
            return refuse(fmt::format("this nyapp already holds {} surface pages; close a surface first", MAX_APP_SURFACE_PAGES));
        ++under_way;
        // The temporary is moved into the result and destroyed while the opens' lock is still
        // held. That works because the move leaves it without an app, and release returns before
        // it touches the mutex.
        return OpenSlot(&app);
    }
    // Ownership of the place moves along and the source is left null, so one claim is given back
    // once.
    OpenSlot(OpenSlot&& other) noexcept
        : m_app(std::exchange(other.m_app, nullptr))
    {
    }
    OpenSlot& operator=(OpenSlot&&) = delete;
    // Covers each early return of an open: a slot that was not recorded gives its place back when
    // it goes out of scope.
    ~OpenSlot() { release(); }

    // Records the open's surface in the app's table and lets go of its place in one step: from
    // here on the table counts it. Recorded first and let go after, the surface counted twice
    // in between, and an open checked then was refused a place there was.
    void record(nyapp::NyApp& app, std::string const& id, nyapp::SurfaceRecord surface)
    {
        // Held across both steps so that take, which needs the same mutex, sees the surface either
        // as under way or as recorded. let_go takes no lock itself, since locking this mutex twice
        // on one thread is not allowed.
        std::lock_guard lock(opens_under_way().mutex);
        record_surface(app, id, std::move(surface));
        let_go();
    }

    // The open failed: its place is free again.
    void release()
    {
        // Null after a move, a record or an earlier release, which makes repeated calls harmless.
        // The test has to come before the lock, as take destroys a moved-from slot while holding
        // it.
        if (!m_app)
            return;
        std::lock_guard lock(opens_under_way().mutex);
        let_go();
    }

private:
    // Under the opens' lock.
    void let_go()
    {
        auto& count = opens_under_way().count;
        // The entry goes away with the last open: 2 becomes 1 and stays, 1 becomes 0 and is
        // erased.
        if (auto found = count.find(m_app); found != count.end() && --found->second == 0)
            count.erase(found);
        m_app = nullptr;
    }

    explicit OpenSlot(nyapp::NyApp const* app)
        : m_app(app)
    {
    }
    // Serves only as the key into the count map and is not dereferenced; null means there is no
    // place to give back.
    nyapp::NyApp const* m_app;
};

// An unset callback is reported as an unsupported operation instead of being called, so a context
// without a page layer can still open web addresses in overlays.
std::expected<CreatedSurfacePage, SurfaceError> create_page(OpenSurfaceContext const& context,
    std::shared_ptr<nyapp::NyApp> const& app, SurfacePageRequest request)
{
    if (!context.pages.create_page_instance)
        return std::unexpected(SurfaceError::unsupported_operation("page instances for surfaces are not available"));
    return context.pages.create_page_instance(app, request);
}

// What every step of one open reads: the app, its context and request, the surface's id and
// float options, and the page that opened it.
struct SurfaceOpen {
    // The app, context and request are references to the caller's arguments, so this object must
    // not outlive the open call. Work that runs later has to copy what it needs, as
    // publish_window_chrome does.
    std::shared_ptr<nyapp::NyApp> const& app;
    OpenSurfaceContext const& context;
    PageSurfaceRequest const& request;
    bool chrome;
    std::string id;
    FloatOptions options;
    std::optional<std::string> opener;

    // 5. A new page belongs to the page that opened it, else to the system's scene.
    SurfacePageOwner page_owner() const
    {
        return opener ? SurfacePageOwner { SurfacePageOwner::Kind::Page, *opener }
                      : SurfacePageOwner { SurfacePageOwner::Kind::Scene, "system" };
    }

    // Valid only for a target that is not a web address: std::get throws for one. open_window
    // rejects web addresses before calling this, and overlay_content returns early for them.
    std::variant<PageTargetPage, PageTargetPath> page_target() const
    {
        if (auto const* page = std::get_if<PageTargetPage>(&request.target))
            return *page;
        return std::get<PageTargetPath>(request.target);
    }

    // Shows the surface on the host as the manager placed it.
    std::expected<void, SurfaceError> present(platform::SurfaceContent content, PageSurfaceKind kind, SurfaceRole role,
        SurfacePosition position, bool web_data, bool callback, std::optional<std::string> tab) const
    {
        // An app without a platform runtime yields an error here, after the surface was recorded,
        // so both callers undo their records on failure.
        auto const& platform = app->runtime();
        if (!platform)
            return std::unexpected(SurfaceError::from(platform::PlatformError::platform("platform runtime is not initialized")));
        // The position crosses as its enumerator's number, so the order of SurfacePosition is part
        // of what the host sees. Sizes that were not requested cross as NaN.
        platform::SurfaceRequest host {
            .content = std::move(content),
            .id = id,
            .appid = app->appid(),
            .browser_tab_id = std::move(tab),
            .owner_session_id = app->session().id(),
            .width = or_nan(request.width),
            .height = or_nan(request.height),
            .width_ratio = or_nan(request.width_ratio),
            .height_ratio = or_nan(request.height_ratio),
            .kind = kind == PageSurfaceKind::Window ? platform::SurfaceKind::Window : platform::SurfaceKind::Overlay,
            .chrome = chrome ? 1 : 0,
            .role = role_code(role),
            .position = static_cast<std::int32_t>(position),
            .close_button = options.close_button,
            .keep_on_outside_click = options.dismiss == FloatDismiss::Manual,
            .modal = options.modal,
            .ephemeral_web_data = web_data,
            .url_callback = callback,
        };
        if (auto shown = platform->present_surface(host); !shown)
            return std::unexpected(SurfaceError::from(std::move(shown).error()));
        return {};
    }
};

// A window's chrome is published off the caller's thread: the realized page reads the app's
// appearance and hands its snapshot to the chrome host.
void publish_window_chrome(SurfaceOpen const& open, std::optional<std::string> const& page_id)
{
    auto const& app = open.app;
    auto const& context = open.context;
    // Nothing is published for a window without chrome, without a page or without a chrome host;
    // none of these is an error.
    if (!open.chrome || !page_id || !context.chrome)
        return;
    auto page = page_by_id(*app, *page_id);
    if (!page)
        return;
    // The job owns copies of the app pointer, the page pointer and the chrome host, because it may
    // run after the open has returned and its references are gone. The revision and the dark flag
    // are read when the job runs, not when it is queued.
    auto job = [app, page, host = *context.chrome] {
        auto const revision = nyapp::next_page_chrome_revision(*app);
        auto const dark = nyapp::appearance_state(*app).dark;
        // A failure is only logged: the window's open does not wait for the job and cannot report
        // its result.
        if (auto published = nyapp::publish_realized_page_chrome(*app, *page, revision, dark, host); !published)
            log::new_log_message(log::LogTag::Native,
                "Failed to publish window Page Chrome snapshot: " + published.error().to_string())
                .with_level(log::LogLevel::Warn)
                .with_appid(app->appid());
    };
    // The context can supply its own executor; otherwise the job goes to the shared host executor.
    if (context.spawn_blocking)
        context.spawn_blocking(std::move(job));
    else
        base::host_executor()->spawn_blocking(std::move(job));
}

// 7. A window hosts one of the app's own pages.
std::expected<PageSurface, SurfaceError> open_window(SurfaceOpen const& open, bool url, OpenSlot& slot)
{
    auto const& app = open.app;
    auto const& context = open.context;
    auto const& id = open.id;
    auto const chrome = open.chrome;
    // Checked before a page is created, so nothing has to be undone; the slot frees its place when
    // the caller returns.
    if (url)
        return std::unexpected(SurfaceError::invalid_parameter("a window hosts this nyapp's own page, not external web"));
    auto created = VELMORA_TRY(create_page(context, app,
        { .owner = open.page_owner(), .target = open.page_target(), .query = open.request.query,
            .presentation = PageSurfaceKind::Window }));
    // An empty instance id counts as no page. The content lookup below then fails, and the window
    // is not presented.
    std::optional<std::string> const page_id
        = created.instance_id.empty() ? std::nullopt : std::optional(created.instance_id);
    // Recording comes before presentation and ends the slot's claim, so from here a failure must
    // remove the record itself; the slot's destructor no longer does anything.
    slot.record(*app, id,
        { .target = created.page_path, .owner_page_instance_id = open.opener, .page_instance_id = page_id,
            .content_kind = 0, .kind = 0, .role = 0, .chrome = chrome });
    publish_window_chrome(open, page_id);
    auto content = platform_surface_content(*app, false, created.page_path, page_id);
    auto shown = content ? open.present(std::move(*content), PageSurfaceKind::Window, SurfaceRole::Main,
                               SurfacePosition::Center, false, false, std::nullopt)
                         : std::unexpected(std::move(content).error());
    if (!shown) {
        // The window was not handed to the surface manager, so undoing the open takes just the
        // record and the page.
        drop_record(*app, id);
        dispose(context, app, page_id);
        return std::unexpected(std::move(shown).error());
    }
    return PageSurface { .surface_id = id, .presentation = "window", .page_path = created.page_path,
        .page_instance_id = page_id, .kind = PageSurfaceKind::Window, .chrome = chrome,
        .position = SurfacePosition::Center, .role = SurfaceRole::Main };
}

// What an overlay shows: a web address, or a page made for it that is disposed a while after
// its surface closes.
struct OverlayContent {
    // Both optionals stay empty for a web address; a page fills them, though its id is also left
    // empty when the created instance has none.
    std::optional<std::string> page_id;
    std::optional<std::string> page_path;
    std::string target;
    SurfaceContent content;
};

std::expected<OverlayContent, SurfaceError> overlay_content(SurfaceOpen const& open, PageTargetUrl const* url,
    bool url_callback, std::optional<std::string> const& browser_tab_id)
{
    OverlayContent overlay;
    if (url) {
        overlay.target = url->url;
        // The second argument is true only for a plain web address: a URL callback or a given
        // browser tab turns it off.
        overlay.content = SurfaceContent::browser(url->url, !url_callback && !browser_tab_id);
        return overlay;
    }
    // Only overlay pages are created with a dispose delay; open_window leaves the field at its
    // default.
    auto created = VELMORA_TRY(create_page(open.context, open.app,
        { .owner = open.page_owner(), .target = open.page_target(), .query = open.request.query,
            .presentation = PageSurfaceKind::Overlay,
            .dispose_delay = std::chrono::duration_cast<std::chrono::nanoseconds>(OVERLAY_PAGE_DISPOSE_DELAY) }));
    if (!created.instance_id.empty())
        overlay.page_id = created.instance_id;
    overlay.page_path = created.page_path;
    overlay.target = created.page_path;
    overlay.content = SurfaceContent::page(open.app->appid(), created.page_path);
    return overlay;
}

// What the window's surface manager made of an open: the surface it stands for (another one
// when an existing surface took the request), where it went, and the surfaces it replaced.
struct Placement {
    std::string id;
    bool overlay = false;
    // Empty when there was no window controller or the manager's graph does not hold the returned
    // id; open_overlay then decides by the requested role.
    std::optional<SurfaceRole> role;
    std::optional<SurfaceEdge> edge;
    std::vector<std::string> removed;
};

// Finds the replaced surfaces by comparing the graph's ids before and after the open: {a, b}
// before and {b, c} after opening c gives a as removed. Without a controller the placement keeps
// the requested id and reports nothing replaced.
Placement place_surface(std::shared_ptr<WindowSurfaceController> const& window, Surface surface, std::string const& id)
{
    Placement placement { .id = id };
    if (!window)
        return placement;
    // Both snapshots and the open share one callback, so the difference between them is taken
    // around this open.
    window->with_manager([&](SurfaceManager& manager) {
        std::set<std::string> before;
        for (auto const& s : manager.graph.surfaces)
            before.insert(s.id);
        auto opened = manager.open(std::move(surface));
        placement.id = opened.id;
        placement.overlay = opened.overlay;
        if (auto const* placed = manager.graph.get(opened.id)) {
            placement.role = placed->role;
            // The edge is passed on only for an aside, the one role for which host_position uses
            // it.
            if (placed->role == SurfaceRole::Aside)
                placement.edge = placed->edge;
        }
        std::set<std::string> after;
        for (auto const& s : manager.graph.surfaces)
            after.insert(s.id);
        for (auto const& gone : before)
            if (!after.contains(gone))
                placement.removed.push_back(gone);
    });
    return placement;
}

// The surfaces an open replaced close as programmatic closes; one the app no longer holds is
// only reported to the close observer.
void close_replaced(nyapp::NyApp& app, AppSurfaceContext const& surfaces, std::vector<std::string> const& removed)
{
    for (auto const& gone : removed) {
        // The app's table decides: a surface it still lists goes through close_surface, and any
        // other id goes straight to the observer if one is set. Both results are dropped, so one
        // failed close does not stop the rest.
        if (has_surface(app, gone))
            (void)close_surface(app, surfaces, gone, "programmatic");
        else if (auto const* observer = SURFACE_OBSERVERS().close.get())
            (void)(*observer)(gone, std::optional<std::string>("programmatic"));
    }
}

// 8. An overlay surface, placed by the window's surface manager.
std::expected<PageSurface, SurfaceError> open_overlay(SurfaceOpen const& open, PageTargetUrl const* url, OpenSlot& slot,
    bool ephemeral_web_data, bool url_callback, std::optional<std::string> browser_tab_id)
{
    auto const& app = open.app;
    auto const& context = open.context;
    auto const& request = open.request;
    auto const& id = open.id;
    auto const chrome = open.chrome;
    auto [page_id, page_path, target, surface_content]
        = VELMORA_TRY(overlay_content(open, url, url_callback, browser_tab_id));

    // The edge is filled only for an aside and the float options only for a float; other roles
    // carry neither.
    Surface surface {
        .id = id,
        .owner = open.opener ? SurfaceOwner::page(*open.opener) : SurfaceOwner::nyapp(app->appid()),
        .role = request.role,
        .content = surface_content,
        .edge = request.role == SurfaceRole::Aside ? edge_of(request.position) : std::nullopt,
        .float_spec = request.role == SurfaceRole::Float
            ? std::optional(FloatSpec { .dismiss = open.options.dismiss, .modal = open.options.modal,
                  .close_button = open.options.close_button })
            : std::nullopt,
    };
    auto const& window = context.surfaces.window;
    // The manager decides before anything is recorded or shown, because its answer may change the
    // id, the role and the edge.
    auto const placement = place_surface(window, std::move(surface), id);
    // The host's kind, role and position for what the manager made of it.
    SurfaceRole role = placement.role.value_or(SurfaceRole::Main);
    PageSurfaceKind host_kind = PageSurfaceKind::Overlay;
    // The placed role wins over the requested one: a request for an aside that the manager placed
    // as Main is shown as a window. Only without a placement does the requested role decide.
    if (placement.role)
        host_kind = *placement.role == SurfaceRole::Main ? PageSurfaceKind::Window : PageSurfaceKind::Overlay;
    else
        host_kind = request.role == SurfaceRole::Main ? PageSurfaceKind::Window : PageSurfaceKind::Overlay;
    auto const position = host_position(role, placement.edge, request.position);
    auto const word = std::string(presentation_word(role, placement.overlay));

    // An existing surface took the request, so the page made for this one is not needed and is
    // disposed. The slot was not recorded, and its destructor frees the place. The result names
    // the existing surface and carries no page.
    if (placement.id != id) {
        dispose(context, app, page_id);
        if (window)
            window->commit();
        return PageSurface { .surface_id = placement.id, .presentation = word, .kind = host_kind, .chrome = chrome,
            .position = position, .role = role };
    }

    // The target and page id are recorded before the host is asked to show anything; kind 1 marks
    // an overlay where open_window stores 0.
    slot.record(*app, id,
        { .target = target, .owner_page_instance_id = open.opener, .page_instance_id = page_id,
            .content_kind = url ? 1u : 0u, .kind = 1, .role = role_code(role), .url_callback = url_callback,
            .ephemeral_web_data = ephemeral_web_data, .chrome = chrome });
    auto content = platform_surface_content(*app, url != nullptr, target, page_id);
    auto shown = content
        ? open.present(std::move(*content), host_kind, role, position, ephemeral_web_data, url_callback, browser_tab_id)
        : std::unexpected(std::move(content).error());
    if (!shown) {
        // Unlike a window, an overlay was also given to the surface manager, so it is forgotten
        // through the surface context instead of only being erased from the app's table.
        forget_surface_with_reason(*app, context.surfaces, id, "programmatic");
        dispose(context, app, page_id);
        return std::unexpected(std::move(shown).error());
    }
    // Replaced surfaces are closed only once the new one is shown, and the window commits after
    // that.
    close_replaced(*app, context.surfaces, placement.removed);
    if (window)
        window->commit();
    return PageSurface { .surface_id = id, .presentation = word, .page_path = page_path, .page_instance_id = page_id,
        .kind = host_kind, .chrome = chrome, .position = position, .role = role };
}

}

std::expected<PageSurface, SurfaceError> open_surface_with_web_data(std::shared_ptr<nyapp::NyApp> const& app,
    OpenSurfaceContext const& context, PageSurfaceRequest const& request, bool chrome, bool ephemeral_web_data,
    bool url_callback, std::optional<std::string> browser_tab_id)
{
    // 1-4.
    if (app->session().status() != nyapp::NyAppSessionStatus::Opened)
        return std::unexpected(SurfaceError::unsupported_operation("nyapp is closed; surface suppressed"));
    // The trimmed id is used from here on, so " a " and "a" name the same surface, and an id of
    // blanks is rejected as empty.
    auto id = std::string(base::trim(request.surface_id));
    if (id.empty())
        return std::unexpected(SurfaceError::invalid_parameter("surface id must not be empty"));
    // Options are resolved before the slot is taken, so a request with invalid options neither
    // claims a place nor causes idle pages to be disposed.
    auto const options = VELMORA_TRY(resolve_float_options(request.kind, request.float_options, url_callback));

    auto const* url = std::get_if<PageTargetUrl>(&request.target);
    // The slot has to live until the branch below returns: it holds the place until the surface is
    // recorded, and its destructor returns the place on an error.
    auto slot = VELMORA_TRY(OpenSlot::take(context, app, url == nullptr));

    // The opener is read once and stored, so the page's owner, the surface's owner and the record
    // all name the same page even if the current page changes during the open.
    SurfaceOpen const open { .app = app, .context = context, .request = request, .chrome = chrome, .id = std::move(id),
        .options = options, .opener = current_page_id(*app) };
    // Windows ignore the web data, callback and browser tab arguments, since these concern web
    // content that open_window refuses.
    if (request.kind == PageSurfaceKind::Window)
        return open_window(open, url != nullptr, slot);
    return open_overlay(open, url, slot, ephemeral_web_data, url_callback, std::move(browser_tab_id));
}

// Adapts the page layer to the callbacks of OpenSurfaceContext: it translates owner, target, query
// and presentation one by one and wraps page layer errors in SurfaceError.
SurfacePages page_layer_surface_pages()
{
    SurfacePages pages;
    pages.create_page_instance = [](std::shared_ptr<nyapp::NyApp> const& app,
                                     SurfacePageRequest const& request) -> std::expected<CreatedSurfacePage, SurfaceError> {
        nyapp::pages::PageOwner owner;
        switch (request.owner.kind) {
        case SurfacePageOwner::Kind::Page:
            owner.page_instance_id = request.owner.name;
            break;
        case SurfacePageOwner::Kind::Scene:
            owner.scene = request.owner.name;
            break;
        // A host owner leaves both the page id and the scene unset.
        case SurfacePageOwner::Kind::Host:
            break;
        }
        nyapp::pages::PageTarget target;
        if (auto const* page = std::get_if<PageTargetPage>(&request.target))
            target = { nyapp::pages::PageTarget::Kind::Name, page->name };
        else
            target = { nyapp::pages::PageTarget::Kind::Path, std::get<PageTargetPath>(request.target).path };
        std::optional<nyapp::pages::PageQueryInput> query;
        // The query is parsed before the page is created, so malformed input leaves no page
        // behind.
        if (request.query) {
            auto parsed = nyapp::pages::PageQueryInput::from_json_object(*request.query);
            if (!parsed)
                return std::unexpected(SurfaceError::page_layer(std::move(parsed).error()));
            query = std::move(*parsed);
        }
        auto const presentation = request.presentation == PageSurfaceKind::Window ? nyapp::PagePresentation::Window
                                                                                  : nyapp::PagePresentation::Overlay;
        auto created = nyapp::pages::create_page_instance(app, owner, target, query, presentation, request.dispose_delay);
        if (!created)
            return std::unexpected(SurfaceError::page_layer(std::move(created).error()));
        return CreatedSurfacePage { .instance_id = created->instance_id, .page_path = created->path };
    };
    pages.dispose_page_instance = [](std::shared_ptr<nyapp::NyApp> const& app, std::string const& instance_id) {
        // The manager is fetched at each call and may be absent, in which case nothing is
        // disposed. The result is dropped because callers use this as cleanup.
        auto manager = nyapp::registry_manager();
        if (manager && manager->services().pages)
            (void)manager->services().pages->dispose_page_instance(app, instance_id, nyapp::PageCloseReason::Programmatic);
    };
    return pages;
}

OpenSurfaceContext primary_open_surface_context()
{
    OpenSurfaceContext context;
    context.surfaces.window = primary_window_controller();
    context.surfaces.running_apps = [] {
        auto manager = nyapp::registry_manager();
        // No manager counts as no running apps, so callers can iterate without a null check.
        return manager ? manager->live_apps() : std::vector<std::shared_ptr<nyapp::NyApp>> {};
    };
    context.pages = page_layer_surface_pages();
    auto chrome = nyapp::default_page_chrome_host();
    // The appearance is asked for on each call, so a later switch between dark and light is seen
    // without rebuilding the context.
    chrome.host_dark = [] { return host_appearance_service()->host_appearance_dark(); };
    context.chrome = std::move(chrome);
    return context;
}

UrlCallbackSurface::UrlCallbackSurface(
    std::string app_id, PageSurface surface, webview::url_callback::UrlCallbackChannel channel, AppSurfaceContext context)
    : m_app_id(std::move(app_id))
    , m_surface(std::move(surface))
    , m_channel(std::move(channel))
    , m_context(std::move(context))
{
}

// The source's channel is reset explicitly because its destructor uses the channel to tell whether
// it still owns the surface; if it stayed set, destroying the source would close the surface the
// new handle holds.
UrlCallbackSurface::UrlCallbackSurface(UrlCallbackSurface&& other) noexcept
    : m_app_id(std::move(other.m_app_id))
    , m_surface(std::move(other.m_surface))
    , m_channel(std::move(other.m_channel))
    , m_context(std::move(other.m_context))
{
    // The moved-from handle closes nothing.
    other.m_channel.reset();
}

// Looks the app up by id among the running ones instead of keeping it alive; if it has gone, only
// the channel is released. The surface closes first and the channel goes last, so the callback
// stays registered while the surface can still navigate.
UrlCallbackSurface::~UrlCallbackSurface()
{
    if (!m_channel)
        return;
    if (m_context.running_apps)
        for (auto const& app : m_context.running_apps())
            if (app && app->appid() == m_app_id) {
                (void)close_surface(*app, m_context, m_surface.surface_id, "programmatic");
                break;
            }
    m_channel.reset();
}

// Goes from checks without side effects to registration and then to the open. If the open fails,
// the local channel is destroyed on return, so no registration is left behind.
std::expected<UrlCallbackSurface, SurfaceError> open_url_callback_surface(std::shared_ptr<nyapp::NyApp> const& app,
    OpenSurfaceContext const& context, PageSurfaceRequest const& request, std::string_view callback_url,
    bool dev_session_active)
{
    auto const* url = std::get_if<PageTargetUrl>(&request.target);
    if (!url)
        return std::unexpected(SurfaceError::invalid_parameter("a URL callback surface requires an absolute HTTPS URL"));
    VELMORA_TRY_VOID(validate_url_callback_url(url->url, dev_session_active));
    auto const id = std::string(base::trim(request.surface_id));
    auto const& window = context.surfaces.window;
    // Both the app's table and the window's manager are checked, as either could already hold the
    // id; recording under a known id would overwrite its entry.
    if (id.empty() || has_surface(*app, id) || (window && window->contains(id)))
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("a URL callback surface requires a unique surface id: {}", id)));
    // Registered before the surface opens, so a page that redirects at once already finds its
    // callback in place.
    auto channel = webview::url_callback::UrlCallbackChannel::register_url(callback_url);
    if (!channel)
        return std::unexpected(SurfaceError::invalid_parameter(channel.error()));
    // Asks for no chrome, ephemeral web data and callback handling, with no browser tab. A request
    // of kind Window fails here, since a window does not take a web address.
    auto opened = VELMORA_TRY(open_surface_with_web_data(app, context, request, false, true, true, std::nullopt));
    return UrlCallbackSurface(app->appid(), std::move(opened), std::move(*channel), context.surfaces);
}

}
