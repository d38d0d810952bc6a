#include "first_page_report.h"

#include <velmora/base/oneshot.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/ui/window_ops.h>
#include <velmora/webview/webview.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>

namespace brevon {

namespace {

// Answers null until the page's logic has filled the greeting in.
constexpr char const* READ_PAGE = R"JS((() => {
  const text = (id) => { const node = document.getElementById(id); return node ? node.textContent : ""; };
  if (!window.nyPage || !text("greeting")) return null;
  return { title: text("title"), greeting: text("greeting"), documentTitle: document.title };
})())JS";

struct Report {
    std::filesystem::path dir;
    std::chrono::steady_clock::time_point deadline;
    std::optional<velmora::webview::Async<velmora::webview::JsonResult>> pending;
};

void finish(Report& report, nlohmann::ordered_json const& page)
{
    std::error_code ignored;
    std::filesystem::create_directories(report.dir, ignored);
    auto snapshot = velmora::ui::snapshot_window_png(page.value("documentTitle", ""), report.dir / "window.png");
    if (!snapshot)
        VELMORA_LOG_WARN("brevon", "First page report has no window picture: {}", snapshot.error());
    std::ofstream(report.dir / "page.json") << page.dump();
    VELMORA_LOG_INFO("brevon", "First page report written to {}", report.dir.string());
}

gboolean poll(gpointer data)
{
    auto& report = *static_cast<Report*>(data);
    if (std::chrono::steady_clock::now() > report.deadline)
        return G_SOURCE_REMOVE;
    if (report.pending) {
        if (report.pending->status() == velmora::base::OneShotStatus::Pending)
            return G_SOURCE_CONTINUE;
        auto value = report.pending->take();
        report.pending.reset();
        if (value && *value && (*value)->is_object()) {
            finish(report, **value);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    auto current = velmora::bridge::get_current_nyapp();
    if (current.page_instance_id.empty())
        return G_SOURCE_CONTINUE;
    if (auto view = velmora::webview::find_webview(velmora::bridge::page_webtag(current.page_instance_id)))
        report.pending = view->eval_js(READ_PAGE);
    return G_SOURCE_CONTINUE;
}

}

void report_first_page(std::filesystem::path dir)
{
    auto* report = new Report { std::move(dir), std::chrono::steady_clock::now() + std::chrono::minutes(1), {} };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 250, poll, report, [](gpointer data) { delete static_cast<Report*>(data); });
}

}
