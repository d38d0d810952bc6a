/*
 * Holds two process-wide things: a mutex-guarded list of product commands, in which a name appears
 * once and registering it again replaces its text and handler in place, and a single slot for the
 * installed client.
 */
#include <velmora/control_commands/client.h>
#include <velmora/control_commands/extra.h>

#include <velmora/base/threads/set_once.h>

#include <mutex>

namespace velmora::control_commands {

namespace extra {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<ProductCommand> commands;
};

Registry& registry()
{
    // Allocated once and not deleted, so the registry stays usable while other static objects are
    // destroyed at exit.
    static auto* instance = new Registry;
    return *instance;
}

}

void register_command(ProductCommand command)
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (auto& existing : r.commands) {
        if (existing.name == command.name) {
            existing.about = std::move(command.about);
            existing.handler = std::move(command.handler);
            return;
        }
    }
    r.commands.push_back(std::move(command));
}

std::vector<ProductCommand> registrations()
{
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return r.commands;
}

}

namespace {

base::SetOnce<Client>& client_slot()
{
    static base::SetOnce<Client> slot;
    return slot;
}

}

bool install_client(Client client) { return client_slot().set(std::move(client)); }

Client const* installed_client() { return client_slot().get(); }

}
