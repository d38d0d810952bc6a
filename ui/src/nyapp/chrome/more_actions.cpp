#include <velmora/ui/nyapp/chrome/more_actions.h>

#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/core/core_port.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>

namespace velmora::ui {

namespace {

std::mutex g_reporter_mutex;
MoreActionReporter g_reporter;

MoreActionSnapshot decode_or_throw(std::string_view text)
{
    auto json = velmora::json::parse_lenient_or_throw<nlohmann::json>(text);
    if (!json.is_object())
        throw std::runtime_error("the answer is not an object");
    auto generation = json.find("generation");
    if (generation == json.end() || !generation->is_number_unsigned())
        throw std::runtime_error("\"generation\" is missing or not an unsigned integer");
    auto items = json.find("items");
    if (items == json.end() || !items->is_array())
        throw std::runtime_error("\"items\" is missing or not an array");
    MoreActionSnapshot snapshot;
    snapshot.generation = generation->get<std::uint64_t>();
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto const& item = (*items)[i];
        if (!item.is_object())
            throw std::runtime_error(fmt::format("item {} is not an object", i));
        auto label = item.find("label");
        if (label == item.end() || !label->is_string())
            throw std::runtime_error(fmt::format("item {} has no \"label\" text", i));
        MoreActionItem entry { label->get<std::string>(), {} };
        if (auto icon = item.find("iconPath"); icon != item.end() && !icon->is_null()) {
            if (!icon->is_string())
                throw std::runtime_error(fmt::format("item {} has an \"iconPath\" that is not text", i));
            entry.icon_path = icon->get<std::string>();
        }
        snapshot.items.push_back(std::move(entry));
    }
    return snapshot;
}

}

std::string MoreActionSnapshot::token(std::size_t position) const
{
    return fmt::format("more:{}:{}", generation, position);
}

MoreActionSnapshot MoreActionSnapshot::decode(std::string_view app_id, std::string_view text)
{
    if (text.empty())
        return {};
    try {
        return decode_or_throw(text);
    } catch (std::exception const& error) {
        bridge::forward_host_log(
            nyapp::LOG_ERROR, "MoreActions", "", "", fmt::format("more-actions decode failed app={}: {}", app_id, error.what()));
        return {};
    }
}

MoreActionSnapshot MoreActionSnapshot::load(std::string_view app_id)
{
    return decode(app_id, bridge::get_nyapp_more_actions(app_id));
}

std::vector<MoreActionEntry> more_action_entries(std::string_view app_id, MoreActionSnapshot const& snapshot)
{
    std::vector<MoreActionEntry> entries;
    for (std::size_t i = 0; i < snapshot.items.size(); ++i)
        entries.push_back({ snapshot.items[i].label, snapshot.items[i].icon_path, std::string(app_id), snapshot.token(i) });
    return entries;
}

void set_more_action_reporter(MoreActionReporter reporter)
{
    std::lock_guard lock(g_reporter_mutex);
    g_reporter = std::move(reporter);
}

void report_more_action(std::string app_id, std::string token)
{
    platform::post_to_main([app_id = std::move(app_id), token = std::move(token)] {
        MoreActionReporter reporter;
        {
            std::lock_guard lock(g_reporter_mutex);
            reporter = g_reporter;
        }
        if (!reporter) {
            VELMORA_LOG_INFO("MoreActions", "more-action {} of {} not reported: the core takes no mini-app events yet", token,
                app_id);
            return;
        }
        reporter(app_id, token);
    });
}

namespace {

void report_capsule_word(std::string const& app_id, std::string const& word)
{
    MoreActionReporter reporter;
    {
        std::lock_guard lock(g_reporter_mutex);
        reporter = g_reporter;
    }
    if (!reporter) {
        VELMORA_LOG_INFO("MoreActions", "capsule action {} of {} not reported: the core takes no mini-app events yet", word, app_id);
        return;
    }
    reporter(app_id, word);
}

}

void CapsuleMenuTarget::clean_cache_clicked() const { report_capsule_word(m_app_id, "clean_cache_restart"); }
void CapsuleMenuTarget::restart_clicked() const { report_capsule_word(m_app_id, "restart"); }
void CapsuleMenuTarget::uninstall_clicked() const { report_capsule_word(m_app_id, "uninstall"); }

void CapsuleMenuTarget::more_action_clicked(std::optional<std::string> const& value) const
{
    if (value)
        report_more_action(m_app_id, *value);
}

}
