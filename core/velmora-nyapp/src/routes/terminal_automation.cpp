#include <velmora/nyapp/routes/terminal_automation.h>

#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace velmora::nyapp {

TerminalAutomationAuthority::TerminalAutomationAuthority(AppScope scope)
    : m_scope(std::make_shared<AppScope const>(std::move(scope)))
{
}

bool TerminalAutomationAuthority::validate() const { return !validation_error(); }

std::optional<std::string> TerminalAutomationAuthority::validation_error() const
{
    if (!m_scope) {
        auto platform = m_platform.lock();
        if (!platform)
            return "native host runtime is no longer live";
        if (platform != get_platform())
            return "terminal authority does not match the live native host";
        return std::nullopt;
    }
    auto live = m_scope->owner.live_owner();
    if (live && (*live)->has_resource_grant(AppResourceGrant::Host))
        return std::nullopt;
    return "terminal automation authority no longer matches a live app session";
}

std::optional<std::pair<std::string, std::uint64_t>> TerminalAutomationAuthority::owner() const
{
    if (!m_scope || !m_scope->app_id)
        return std::nullopt;
    return std::pair { *m_scope->app_id, m_scope->session_id };
}

bool TerminalAutomationRegistry::install_authority(std::shared_ptr<TerminalAutomationAuthority> authority)
{
    std::lock_guard lock(m_mutex);
    if (m_authority)
        return false;
    m_authority = std::move(authority);
    return true;
}

bool TerminalAutomationRegistry::authority_valid() const { return m_authority && m_authority->validate(); }

// The installed authority's surfaces: the host's own (no owner), or those of its session.
SurfaceKey TerminalAutomationRegistry::key_of(std::string const& surface_id) const
{
    std::optional<SurfaceOwner> owner;
    if (m_authority)
        if (auto session = m_authority->owner())
            owner = SurfaceOwner { session->first, session->second };
    return { surface_id, std::move(owner) };
}

base::OneShotReceiver<TerminalCommandResult> TerminalAutomationRegistry::enqueue(std::string surface_id, std::string action,
    std::string params_json, std::shared_ptr<TerminalAutomationAuthority> requester)
{
    auto [sender, receiver] = base::make_oneshot<TerminalCommandResult>();
    std::lock_guard lock(m_mutex);
    if (!requester || !requester->validate()) {
        sender.send(std::unexpected(std::string("terminal automation caller session closed before command dispatch")));
        return std::move(receiver);
    }
    auto key = key_of(surface_id);
    auto id = m_next_id++;
    m_pending.emplace(id, Pending { key, std::move(requester), std::move(sender) });
    m_queues[key].push_back({ id, std::move(action), std::move(params_json) });
    return std::move(receiver);
}

std::optional<TerminalHostCommand> TerminalAutomationRegistry::take_next_command(std::string const& surface_id)
{
    std::vector<base::OneShotSender<TerminalCommandResult>> refused;
    std::optional<TerminalHostCommand> answer;
    {
        std::lock_guard lock(m_mutex);
        if (!authority_valid())
            return std::nullopt;
        auto queue = m_queues.find(key_of(surface_id));
        while (queue != m_queues.end() && !queue->second.empty()) {
            auto command = std::move(queue->second.front());
            queue->second.pop_front();
            auto pending = m_pending.find(command.id);
            if (pending == m_pending.end())
                continue;
            if (!pending->second.requester->validate()) {
                refused.push_back(std::move(pending->second.answer));
                m_pending.erase(pending);
                continue;
            }
            auto params = json::parse(command.params_json);
            answer = TerminalHostCommand { command.id, std::move(command.action), params ? std::move(*params) : json::Value() };
            break;
        }
    }
    for (auto& sender : refused)
        sender.send(std::unexpected(std::string("terminal automation caller session closed before command dispatch")));
    return answer;
}

bool TerminalAutomationRegistry::complete_command(std::uint64_t id, bool success, std::string const& result)
{
    std::optional<Pending> taken;
    {
        std::lock_guard lock(m_mutex);
        if (!authority_valid())
            return false;
        auto pending = m_pending.find(id);
        // A command issued for another owner's surface stays for that owner to answer.
        if (pending == m_pending.end() || pending->second.key.owner != key_of({}).owner)
            return false;
        if (!pending->second.requester->validate()) {
            pending->second.answer.send(
                std::unexpected(std::string("terminal automation caller session closed before command completion")));
            m_pending.erase(pending);
            return false;
        }
        taken.emplace(std::move(pending->second));
        m_pending.erase(pending);
    }
    if (!success)
        return taken->answer.send(std::unexpected(result));
    auto parsed = json::parse(result);
    if (!parsed)
        return taken->answer.send(std::unexpected("invalid terminal automation result: " + parsed.error().text()));
    return taken->answer.send(json::write_compact(*parsed));
}

std::expected<void, std::string> TerminalAutomationRegistry::publish_snapshot(std::string const& surface_id, std::string const& json)
{
    auto parsed = json::parse(json);
    if (!parsed)
        return std::unexpected("invalid terminal automation snapshot: " + parsed.error().text());
    std::lock_guard lock(m_mutex);
    if (!authority_valid())
        return std::unexpected(std::string("no valid terminal automation authority is installed"));
    m_snapshots.insert_or_assign(key_of(surface_id), json::write_compact(*parsed));
    return {};
}

std::optional<std::string> TerminalAutomationRegistry::snapshot(std::string const& surface_id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_snapshots.find(key_of(surface_id));
    return found == m_snapshots.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void TerminalAutomationRegistry::remove_workspace(std::string const& surface_id)
{
    std::vector<base::OneShotSender<TerminalCommandResult>> failed;
    {
        std::lock_guard lock(m_mutex);
        if (!authority_valid())
            return;
        auto key = key_of(surface_id);
        m_snapshots.erase(key);
        m_queues.erase(key);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.key == key) {
                failed.push_back(std::move(it->second.answer));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& sender : failed)
        sender.send(std::unexpected(fmt::format("terminal surface '{}' closed before the command completed", surface_id)));
}

TerminalAutomationRegistry& terminal_automation_registry()
{
    static TerminalAutomationRegistry registry;
    return registry;
}

}
