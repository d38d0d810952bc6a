#include "handlers.h"
#include "widgets.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/surface/open_surface.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/app_ui/surface_presenter.h>

#include <webkit2/webkit2.h>

#include <algorithm>

namespace brevon::ui_steps::pages {

namespace {

// What the logic's surface open does for the page it opened: an isolated page waits for its
// opener to create its logic-side service, and without one its set-up gives up after a while,
// withdraws the page and closes the surfaces that show it. The error, or empty.
std::string create_surface_page_service(std::shared_ptr<velmora::nyapp::NyApps> const& manager,
    std::shared_ptr<velmora::nyapp::NyApp> const& app, velmora::surface::PageSurface const& opened)
{
    if (!opened.page_instance_id)
        return {};
    auto page = std::dynamic_pointer_cast<velmora::nyapp::pages::Page>(
        velmora::nyapp::NyApps::get_page_by_instance_id_str(*app, *opened.page_instance_id));
    if (!page)
        return "the surface's page is gone: " + *opened.page_instance_id;
    if (page->is_isolated() && app->logic_enabled()) {
        auto logic = manager->services().logic;
        if (!logic)
            return "the mini-app's logic is not running";
        auto [ack, acked] = velmora::base::make_oneshot<velmora::nyapp::CreatePageResult>();
        if (auto sent = logic->create_page_svc_with_ack(app, opened.page_path.value_or(page->path()), *opened.page_instance_id, std::move(ack)); !sent)
            return sent.error().to_string();
        auto const status = acked.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(STEP_LIMIT));
        auto answer = status == velmora::base::OneShotStatus::Ready ? acked.take() : std::nullopt;
        if (!answer)
            return "the page's logic service was not created";
        if (!*answer)
            return answer->error();
    }
    page->signal_page_svc_created();
    return {};
}

// The surface a step asks for: a window unless the step asks for an overlay in a role at an
// edge.
velmora::surface::PageSurfaceRequest surface_request(nlohmann::json const& asked)
{
    velmora::surface::PageSurfaceRequest request;
    request.surface_id = asked.value("id", "");
    bool const overlay = asked.value("kind", "window") == "overlay";
    request.kind = overlay ? velmora::surface::PageSurfaceKind::Overlay : velmora::surface::PageSurfaceKind::Window;
    if (overlay) {
        auto const role = asked.value("role", "float");
        request.role = role == "aside" ? velmora::surface::SurfaceRole::Aside : velmora::surface::SurfaceRole::Float;
        request.position = static_cast<velmora::surface::SurfacePosition>(asked.value("position", 0));
    }
    if (asked.contains("widthRatio"))
        request.width_ratio = asked["widthRatio"].get<double>();
    if (asked.contains("url"))
        request.target = velmora::surface::PageTargetUrl { asked["url"].get<std::string>() };
    else
        request.target = velmora::surface::PageTargetPage { asked.value("page", "") };
    request.float_options = velmora::surface::FloatOptions { .close_button = asked.value("closeButton", true),
        .dismiss = asked.value("dismiss", "") == "tapOutside" ? velmora::surface::FloatDismiss::TapOutside
                                                              : velmora::surface::FloatDismiss::Manual,
        .modal = asked.value("modal", false) };
    return request;
}

// Opens a page of the current mini-app as a surface through the core, as its logic would: off
// the main thread, which presents it.
velmora::base::Async<std::string> open_page_surface(nlohmann::json const& spec)
{
    auto const app_id = velmora::bridge::get_current_nyapp().appid;
    return velmora::base::run_async({ .name = "ui-step-open" }, [app_id, spec] {
        auto manager = velmora::nyapp::registry_manager();
        auto app = manager ? manager->live(app_id) : nullptr;
        if (!app)
            return std::string("no running mini-app");
        // "chrome": a window whose content runs under no title bar, moved by its top strip;
        // "private": a web surface whose page keeps its web data nowhere (a private tab).
        auto const context = velmora::surface::primary_open_surface_context();
        auto const chrome = spec.value("chrome", false);
        auto opened = spec.value("private", false)
            ? velmora::surface::open_surface_with_web_data(app, context, surface_request(spec), chrome, true, false, std::nullopt)
            : velmora::surface::open_surface_with_chrome(app, context, surface_request(spec), chrome);
        if (!opened)
            return opened.error().to_string();
        // A web surface has no page of the app behind it.
        if (spec.contains("url"))
            return std::string();
        return create_surface_page_service(manager, app, *opened);
    });
}

// The script runs in the page shown inside the named widget.
bool eval_in_widget(Run& run, nlohmann::json const& step)
{
    if (run.widget_answer) {
        if (!*run.widget_answer)
            return false;
        run.last = **run.widget_answer;
        run.widget_answer.reset();
        return velmora::json::parse_lenient<nlohmann::json>(run.last) == step.at("expect");
    }
    auto* widget = named_widget(text(step, "in"));
    GtkWidget* view = widget ? shown_web_view_in(widget) : nullptr;
    if (!view) {
        run.last = "no web view shown";
        return false;
    }
    run.widget_answer = std::make_shared<std::optional<std::string>>();
    evaluate_into(view, text(step, "eval"), run.widget_answer);
    return false;
}

}

bool eval(Run& run, nlohmann::json const& step)
{
    if (step.contains("in"))
        return eval_in_widget(run, step);
    if (run.pending)
        return pending_answer_is(run, step.at("expect"));
    auto current = velmora::bridge::get_current_nyapp();
    if (current.page_instance_id.empty())
        return false;
    if (auto view = velmora::webview::find_webview(velmora::bridge::page_webtag(current.page_instance_id)))
        run.pending = view->eval_js(text(step, "eval"));
    return false;
}

bool surface(Run& run, nlohmann::json const& step)
{
    if (!run.opening) {
        if (run.opened)
            return false;
        run.opened = true;
        run.opening = open_page_surface(step.at("surface"));
        return false;
    }
    auto error = arrived(run.opening);
    if (!error)
        return false;
    run.last = *error;
    if (run.last.empty())
        run.opened = false;
    return run.last.empty();
}

bool active_main(Run&, nlohmann::json const&)
{
    // The current mini-app becomes the active main of the core's window, as a declared main
    // would be.
    return velmora::bridge::set_active_main(velmora::bridge::get_current_nyapp().appid);
}

bool menu(Run& run, nlohmann::json const& step)
{
    // The titles of the core's context menu of a main surface, as the menu would show them.
    auto runtime = velmora::ui::app_ui::NyAppAppUIRuntime::active();
    auto menu = runtime ? runtime->surface_menu(text(step, "menu"), runtime->main_area_rows()) : std::nullopt;
    nlohmann::json actions = nlohmann::json::array();
    if (menu)
        // Built-in entries are titled by their action, so that none is left out for want of a
        // label.
        for (auto const& entry : velmora::ui::app_ui::surface_menu_entries(*menu, [](std::string_view action) { return std::string(action); }))
            if (!entry.separator && entry.action.action)
                actions.push_back(*entry.action.action);
    run.last = menu ? actions.dump() : "no menu";
    return menu && std::ranges::all_of(step.at("has"), [&](nlohmann::json const& name) {
        return std::ranges::find(actions, name) != actions.end();
    });
}

bool switcher(Run& run, nlohmann::json const& step)
{
    // The surfaces the core's switcher lists for the owner's window.
    auto snapshot = velmora::bridge::surface_switcher(text(step, "switcher"));
    nlohmann::json ids = nlohmann::json::array();
    if (snapshot)
        for (auto const& item : snapshot->items)
            ids.push_back(item.surface_id);
    run.last = ids.dump();
    return ids == step.at("expect");
}

bool surface_menu_action(Run&, nlohmann::json const& step)
{
    // What choosing the entry of a main surface's menu asks of the runtime, for entries the
    // core offers only on surfaces this build cannot show (a browser's "Rename").
    auto runtime = velmora::ui::app_ui::NyAppAppUIRuntime::active();
    if (!runtime)
        return false;
    runtime->perform_surface_menu_action(0, text(step, "surfaceMenuAction"),
        velmora::ui::app_ui::SurfaceMenuAction { step.value("owner", "switcher"), text(step, "action") }, std::nullopt);
    return true;
}

}
