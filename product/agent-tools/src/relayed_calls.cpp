#include "relayed_calls.h"

#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <mutex>

namespace brevon::agent_tools::relayed {

namespace {

// Calls kept at most, and for how long: an app answers a call at once, or asks the person and
// calls again once they have answered.
constexpr std::size_t MOST_CALLS = 256;
constexpr auto CALL_LIFETIME = std::chrono::minutes(15);
// A line longer than this carries arguments no approved call's lane is worth reading for.
constexpr std::size_t LONGEST_LINE = 1 << 20;

struct Noted {
    std::string key;
    std::string lane;
    std::chrono::steady_clock::time_point at;
};

struct Calls {
    std::mutex lock;
    std::deque<Noted> kept;
};

Calls& calls()
{
    static auto* kept = new Calls;
    return *kept;
}

std::string key_of(std::string const& app, std::string_view tool, velmora::json::Value const& args)
{
    // The unordered form writes every object's members sorted by name, whichever order they were
    // written in, so one call reads as one key.
    nlohmann::json const sorted = args.is_null() ? nlohmann::json::object() : nlohmann::json(args);
    return fmt::format("{}\n{}\n{}", app, tool, velmora::json::write_compact(sorted));
}

void drop_old(std::deque<Noted>& kept, std::chrono::steady_clock::time_point now)
{
    while (!kept.empty() && (kept.size() > MOST_CALLS || now - kept.front().at > CALL_LIFETIME))
        kept.pop_front();
}

}

void note(std::string const& app, std::string const& lane, std::string_view line)
{
    if (line.size() > LONGEST_LINE || line.find("tools/call") == std::string_view::npos)
        return;
    auto message = velmora::json::parse(line);
    if (!message || !message->is_object() || message->value("method", velmora::json::Value()) != "tools/call")
        return;
    auto const& params = (*message)["params"];
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        return;
    auto key = key_of(app, params["name"].get<std::string>(), params.value("arguments", velmora::json::Value()));
    auto& noted = calls();
    std::lock_guard guard(noted.lock);
    auto const now = std::chrono::steady_clock::now();
    noted.kept.push_back({ std::move(key), lane, now });
    drop_old(noted.kept, now);
}

std::optional<std::string> lane_of(std::string const& app, std::string_view tool, velmora::json::Value const& args)
{
    auto const key = key_of(app, tool, args);
    auto& noted = calls();
    std::lock_guard guard(noted.lock);
    drop_old(noted.kept, std::chrono::steady_clock::now());
    for (auto at = noted.kept.rbegin(); at != noted.kept.rend(); ++at) {
        if (at->key == key)
            return at->lane;
    }
    return std::nullopt;
}

}
