/*
 * Keeps a process-wide list of page path resolvers behind a reader-writer lock. Registration
 * appends to it, and a lookup asks the newest first and returns the first answer, or none.
 */
#include <velmora/nyapp/package/page_definition.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace velmora::nyapp::page::definition {

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::vector<Resolver> resolvers;
};

Registry& registry()
{
    // Pages may still be created by worker threads while the process ends.
    static auto* registry = new Registry;
    return *registry;
}

}

void register_resolver(Resolver resolver)
{
    if (!resolver)
        return;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.resolvers.push_back(std::move(resolver));
}

std::optional<std::string> resolve_page_path(NyApp const& app, std::string_view path)
{
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    // Resolvers run while the shared lock is held, so none may call register_resolver.
    for (auto it = r.resolvers.rbegin(); it != r.resolvers.rend(); ++it)
        if (auto resolved = (*it)(app, path))
            return resolved;
    return std::nullopt;
}

}
