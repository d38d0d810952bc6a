// Runs the steps of a file one after the other on the main loop: each step's kind is the first
// name of the table the step holds, and its handler is tried every tenth of a second until the
// step holds or STEP_LIMIT passes.
#include "ui_steps.h"

#include "handlers.h"

#include <velmora/json/lenient.h>
#include <velmora/log/log_manager.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/shell/nyapp_shell.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brevon::ui_steps {

namespace {

// Holds once the given seconds have passed since the step began.
bool waited(Run& run, nlohmann::json const& step)
{
    auto began = run.deadline - STEP_LIMIT;
    return std::chrono::steady_clock::now() - began >= std::chrono::duration<double>(step.at("wait").get<double>());
}

// Holds once the named file exists: a test that looks at the running program from outside (its
// threads, its descriptors) makes it when it has looked, and the steps go on.
bool file_exists(Run& run, nlohmann::json const& step)
{
    std::error_code error;
    return note(run, std::filesystem::exists(text(step, "fileExists"), error), "there", "not there yet");
}

// What the process logged since the steps began, read off the log's channel as the steps look.
struct LogTap {
    std::optional<velmora::log::LogReceiver> receiver;
    std::vector<std::string> lines;
    std::size_t missed = 0;

    static LogTap& instance()
    {
        static LogTap tap;
        return tap;
    }

    void start()
    {
        if (auto* manager = velmora::log::LogManager::get(); manager && !receiver)
            receiver.emplace(manager->subscribe());
    }

    void drain()
    {
        if (!receiver)
            return;
        for (;;) {
            auto received = receiver->try_recv();
            if (auto* message = std::get_if<velmora::log::LogMessage>(&received))
                lines.push_back(std::move(message->message));
            else if (auto* lagged = std::get_if<velmora::base::Broadcast<velmora::log::LogMessage>::Lagged>(&received))
                missed += lagged->missed;
            else
                return;
        }
    }
};

// Holds once a line holding the text has been logged since the steps began: a step that waits
// for what brevon decided where nothing shows it (a download it refused).
bool logged(Run& run, nlohmann::json const& step)
{
    auto& tap = LogTap::instance();
    tap.drain();
    if (!tap.receiver)
        return note(run, false, "", "no log to read");
    auto const wanted = text(step, "logged");
    bool const found = std::ranges::any_of(tap.lines, [&](std::string const& line) { return line.find(wanted) != std::string::npos; });
    run.last = tap.missed ? std::to_string(tap.missed) + " lines missed" : "not logged";
    return found;
}

struct Kind {
    char const* name;
    Handler handler;
};

// In the order the names are looked for: a step holding two of them is of the first one's kind
// ("keyIn" steps name their "key", "window" steps whether it is "shown").
constexpr Kind KINDS[] = {
    { "control", control::request },
    { "controlSocket", control::socket },
    { "terminal", terminal::command },
#ifdef BREVON_REAL_POINTER
    { "pointer", input::real_pointer },
    { "pointerDragBy", input::real_pointer_drag_by },
    { "realKey", input::real_key },
#endif
    { "count", look::count },
    { "built", look::built },
    { "enter", controls::enter },
    { "surface", pages::surface },
    { "activeMain", pages::active_main },
    { "menu", pages::menu },
    { "switcher", pages::switcher },
    { "window", look::window },
    { "eval", pages::eval },
    { "click", controls::click },
    { "typeInto", controls::type_into },
    { "click row", controls::click_row },
    { "browserDiscard", browser::discard },
    { "browserDiscarded", browser::discarded },
    { "hover", input::hover },
    { "keyIn", input::key_in },
    { "pointerOver", input::pointer_over },
    { "screenPoint", input::screen_point },
    { "appFocus", input::app_focus },
    { "grabFocus", input::grab_focus },
    { "dropFocus", input::drop_focus },
    { "key", input::key },
    { "toast", look::toast },
    { "dialog", controls::dialog },
    { "choose file", controls::choose_file },
    { "menu item", controls::menu_item },
    { "header", look::header },
    { "labels", look::labels },
    { "entry", look::entry },
    { "placeholder", look::placeholder },
    { "menuBar", look::menu_bar },
    { "shown", look::shown },
    { "lit", look::lit },
    { "ellipsized", look::ellipsized },
    { "pull", input::pull },
    { "status_item", status_item::shown },
    { "sidebar actions", sidebar::actions },
    { "sidebar activate", sidebar::activate },
    { "tray menu click", status_item::tray_menu_click },
    { "close", windows::close },
    { "post", windows::post },
    { "accelerator", input::accelerator },
    { "openPanel", windows::open_panel },
    { "promote", windows::promote },
    { "demote", windows::demote },
    { "popup", layout::popup },
    { "hangsBelow", layout::hangs_below },
    { "tabs", windows::tabs },
    { "closeShellWindow", windows::close_shell },
    { "exists", look::exists },
    { "title", look::title },
    { "about", look::about },
    { "activeShell", windows::active_shell },
    { "activateHome", windows::activate_home },
    { "shellWindow", windows::shell_shown },
    { "hostForeground", windows::host_foreground },
    { "screenshot", look::screenshot },
    { "pixel", look::pixel },
    { "windowPicture", look::window_picture },
    { "controlsPicture", look::controls_picture },
    { "surfaceMenuAction", pages::surface_menu_action },
    { "pins", sidebar::pins },
    { "moveGroup", sidebar::move_group },
    { "movePin", sidebar::move_pin },
    { "groupOrder", sidebar::group_order },
    { "enterText", controls::enter_text },
    { "shellWindowLook", windows::shell_look },
    { "bottomGap", layout::bottom_gap },
    { "mapped", look::mapped },
    { "sensitive", look::sensitive },
    { "focus", look::focus },
    { "fullscreen", windows::fullscreen },
    { "webView", look::web_view },
    { "inspectable", look::inspectable },
    { "inspector", look::inspector },
    { "menu offers", controls::menu_offers },
    { "frame", layout::frame },
    { "width", layout::width },
    { "drag", input::drag },
    { "press", input::press },
    { "moveWindow", windows::move },
    { "windowFrame", windows::frame },
    { "sizeClass", windows::size_class },
    { "deviceCompactProjection", embedding::compact_projection },
    { "simulatedHostClass", embedding::simulated_host_class },
    { "browserRootVisible", embedding::browser_root },
    { "browserPageActionsVisible", embedding::page_actions },
    { "shellConfiguration", embedding::configuration },
    { "trafficLights", embedding::traffic_lights },
    { "surfaceShell", embedding::surface_shell },
    { "quickStart", embedding::quick_start },
    { "topAccessory", embedding::top_accessory },
    { "runnerHost", embedding::runner_host },
    { "runnerBrowser", embedding::runner_browser },
    { "screenRect", layout::screen_rect_is },
    { "onScreen", layout::on_screen },
    { "transientFor", look::transient_for },
    { "top", layout::offset },
    { "left", layout::offset },
    { "cssNumber", look::css_number },
    { "colour", look::colour },
    { "updateReady", status_item::update_ready },
    { "controlSession", status_item::control_session },
    { "statusItemOffersUpdate", status_item::offers_update },
    { "statusActivator", status_item::activator },
    { "chooseStatusItemUpdate", status_item::choose_update },
    { "tab open", browser::tab_open },
    { "tab present", browser::tab_present },
    { "tab", browser::tab },
    { "tab titled", browser::tab_titled },
    { "tab navigate", browser::tab_navigate },
    { "tab download", browser::tab_download },
    { "tab back", browser::tab_back },
    { "tab eval", browser::tab_eval },
    { "tab inspectable", browser::tab_inspectable },
    { "browser window", browser::window_title },
    { "downloads", browser::downloads },
    { "fileExists", file_exists },
    { "logged", logged },
    { "wait", waited },
};

bool attempt(Run& run, nlohmann::json const& step)
{
    for (auto const& kind : KINDS)
        if (step.contains(kind.name))
            return kind.handler(run, step);
    run.last = "unknown step";
    return false;
}

// One look at the step under way; whether to look again.
bool tick(Run& run)
{
    if (run.at >= run.steps.size()) {
        VELMORA_LOG_INFO("brevon", "UI steps finished");
        return false;
    }
    auto const& step = run.steps[run.at];
    // A step that lacks a member its kind reads, or has one of another type, fails with what
    // is wrong, as a step that does not hold does.
    std::chrono::steady_clock::duration limit = STEP_LIMIT;
    bool held = false;
    try {
        // A step with a "limit" (seconds) must hold that soon after the one before it, its own
        // acting included.
        if (step.contains("limit"))
            limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(step.at("limit").get<double>()));
        held = attempt(run, step);
    } catch (nlohmann::json::exception const& malformed) {
        VELMORA_LOG_WARN("brevon", "UI step {} failed: {} (malformed: {})", run.at, step.dump(), malformed.what());
        return false;
    }
    auto const too_late = [&] { return std::chrono::steady_clock::now() > run.deadline - STEP_LIMIT + limit; };
    if (held) {
        if (too_late()) {
            VELMORA_LOG_WARN("brevon", "UI step {} failed: {} (held only after its limit)", run.at, step.dump());
            return false;
        }
        VELMORA_LOG_INFO("brevon", "UI step {} done: {}", run.at, step.dump());
        ++run.at;
        run.deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
        run.last.clear();
        run.acted = false;
        return true;
    }
    if (too_late()) {
        VELMORA_LOG_WARN("brevon", "UI step {} failed: {} (last seen: {})", run.at, step.dump(), run.last);
        return false;
    }
    return true;
}

// The run under way, for a look that an event asks for at once (look_now), and whether a look
// is under way: a step's own work may run the main loop, whose events would look again within.
std::weak_ptr<Run> s_current;
bool s_looking = false;

bool look_at(Run& run)
{
    if (run.over || s_looking)
        return !run.over;
    s_looking = true;
    run.over = !tick(run);
    s_looking = false;
    return !run.over;
}

// The steps are looked at every tenth of a second until the last has held or one has failed.
void tick_later(std::shared_ptr<Run> run)
{
    velmora::platform::post_to_main_after(std::chrono::milliseconds(100), [run = std::move(run)]() mutable {
        if (look_at(*run))
            tick_later(std::move(run));
    });
}

}

bool pending_answer_is(Run& run, nlohmann::json const& expect)
{
    if (run.pending->status() == velmora::base::OneShotStatus::Pending)
        return false;
    auto value = run.pending->take();
    run.pending.reset();
    run.last = value && *value ? (*value)->dump() : "no answer";
    return value && *value && velmora::json::parse_lenient_or_throw<nlohmann::json>(run.last) == expect;
}

void look_now()
{
    if (auto run = s_current.lock())
        look_at(*run);
}

std::shared_ptr<velmora::ui::shell::NyAppShell> shell_or_note(Run& run)
{
    auto shell = velmora::ui::shell::active_shell_ref();
    if (!shell)
        run.last = "no shell window";
    return shell;
}

}

namespace brevon {

void run_ui_steps(std::filesystem::path file)
{
    std::ifstream in(file);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto steps = velmora::json::parse_lenient<nlohmann::json>(text);
    if (!steps.is_array()) {
        VELMORA_LOG_WARN("brevon", "UI step 0 failed: {} is not a JSON array", file.string());
        return;
    }
    ui_steps::LogTap::instance().start();
    auto run = std::make_shared<ui_steps::Run>(ui_steps::Run { std::move(steps), 0, std::chrono::steady_clock::now() + ui_steps::STEP_LIMIT });
    ui_steps::s_current = run;
    ui_steps::tick_later(std::move(run));
}

}
