/*
 * Waits for the first page to be shown and then writes a set of files describing it and the
 * desktop services. A task on the main thread looks every 20 ms and posts the next look itself,
 * until the page has answered a script with an object or the deadline has passed. The page's
 * answer then goes to finish, which queries the services and writes their results. The Report
 * travels from one task to the next and is released after the last look.
 */
#include "first_page_report.h"

#include "brevon_scripts.h"

#include <velmora/base/threads/oneshot.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/platform/app_input.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/webview.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>

namespace brevon {

namespace {

struct Report {
    std::filesystem::path dir;
    std::chrono::steady_clock::time_point deadline;
    // Holds the script evaluation in flight and is empty when none is running, which limits the
    // looks to one evaluation at a time.
    std::optional<velmora::webview::Async<velmora::webview::JsonResult>> pending;
};

void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the installed desktop services answer in this window: the window list, a key press
// delivered to the window a request acts on, and that window's picture with the page in it.
void finish(Report& report, nlohmann::ordered_json const& page)
{
    // An existing directory is fine. If it could not be created, the writes below fail silently
    // too, as write_file reports nothing.
    std::error_code ignored;
    std::filesystem::create_directories(report.dir, ignored);
    auto services = velmora::platform::desktop_services();
    write_file(report.dir / "services.json",
        nlohmann::ordered_json {
            { "files", services.files != nullptr },
            { "scanner", services.scanner != nullptr },
            { "input", services.input != nullptr },
            { "windows", services.windows != nullptr },
        }
            .dump());
    // The callbacks get copies of the path and the page, because report may be gone by the time
    // they run: look returns false right after this function.
    auto dir = report.dir;
    auto written = [dir, page](std::expected<std::string, velmora::platform::PlatformError> png) {
        if (png)
            write_file(dir / "window.png", *png);
        else
            VELMORA_LOG_WARN("brevon", "First page report has no window picture: {}", png.error().to_string());
        // page.json is written after the picture, and also when there is none, so the page's
        // answer is kept in both cases.
        write_file(dir / "page.json", page.dump());
        VELMORA_LOG_INFO("brevon", "First page report written to {}", dir.string());
    };
    // Without a window service the function ends here, so neither windows.json nor input.json is
    // written, even if there is an input service.
    if (!services.windows)
        return written(std::unexpected(velmora::platform::PlatformError::platform("no window service")));
    services.windows->list_app_windows([dir](auto listed) {
        if (listed)
            write_file(dir / "windows.json", velmora::platform::to_json(*listed));
    });
    // The key press is made before the picture is requested. On failure input.json holds the plain
    // error text instead of JSON.
    if (services.input) {
        auto pressed = services.input->perform_app_keyboard({ std::nullopt, velmora::platform::keyboard::Press { "tab", {} } });
        write_file(dir / "input.json", pressed ? velmora::platform::to_json(*pressed) : pressed.error().to_string());
    }
    services.windows->take_app_screenshot(std::nullopt, std::move(written));
}

// Finding the page is cheap; a short period keeps the first look close to its creation.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(20);

// One look for the first page; whether to look again.
bool look(Report& report)
{
    // Checked before the pending evaluation, so a script that never answers cannot keep the looks
    // going. Giving up writes no files.
    if (std::chrono::steady_clock::now() > report.deadline)
        return false;
    if (report.pending) {
        if (report.pending->status() == velmora::base::OneShotStatus::Pending)
            return true;
        // The result is taken and the slot cleared before it is judged. A failed script or an
        // answer that is no object therefore leads to a new evaluation on the next look.
        auto value = report.pending->take();
        report.pending.reset();
        if (value && *value && (*value)->is_object()) {
            finish(report, **value);
            return false;
        }
        return true;
    }
    auto current = velmora::bridge::get_current_nyapp();
    if (current.page_instance_id.empty())
        return true;
    // A page can have an id before its web view is found; the next look then tries again.
    if (auto view = velmora::webview::find_webview(velmora::bridge::page_webtag(current.page_instance_id)))
        report.pending = view->eval_js(js::first_page_shown);
    return true;
}

void look_later(std::shared_ptr<Report> report)
{
    // The next look is posted only after the current one has returned, so looks never overlap. The
    // lambda is mutable so that it can pass its pointer on.
    velmora::platform::post_to_main_after(POLL_PERIOD, [report = std::move(report)]() mutable {
        if (look(*report))
            look_later(std::move(report));
    });
}

}

void report_first_page(std::filesystem::path dir)
{
    // One minute at 20 ms allows at most about 3000 looks. The steady clock keeps a change of the
    // system time from moving the deadline.
    look_later(std::make_shared<Report>(Report { std::move(dir), std::chrono::steady_clock::now() + std::chrono::minutes(1), {} }));
}

}
