#pragma once

// The host grant source and the app resource grant resolver are filled once per process. The
// tests of this executable share one forwarding pair, installed on first use, and each test
// puts its own source and resolver behind it, so that tests of different files can run in one
// process in any order.

#include <velmora/nyapp/app/grants.h>

#include <memory>
#include <mutex>

namespace velmora::nyapp::testing {

struct TestGrants {
    std::mutex mutex;
    std::shared_ptr<HostGrantSource> source;
    GrantResolver resolver;

    static TestGrants& current()
    {
        static TestGrants grants;
        return grants;
    }
    std::shared_ptr<HostGrantSource> current_source()
    {
        std::lock_guard lock(mutex);
        return source;
    }
    GrantResolver current_resolver()
    {
        std::lock_guard lock(mutex);
        return resolver;
    }
};

// Without a test's source it answers as no source would: the grant of an app that declared
// nothing.
class ForwardingGrantSource final : public HostGrantSource {
public:
    std::optional<HostGrant> cached_grant(std::string const& app_id, update::Channel channel) override
    {
        auto source = TestGrants::current().current_source();
        return source ? source->cached_grant(app_id, channel) : std::optional(undeclared_app_grant());
    }
    void query(std::string const& app_id, update::Channel channel, std::function<void(HostGrant)> publish) override
    {
        if (auto source = TestGrants::current().current_source())
            source->query(app_id, channel, std::move(publish));
        else
            publish(undeclared_app_grant());
    }
};

// Puts `source` and `resolver` behind the process's grant slots until the next call.
inline void use_grants(std::shared_ptr<HostGrantSource> source, GrantResolver resolver)
{
    static bool const installed = [] {
        install_host_grant_source(std::make_shared<ForwardingGrantSource>());
        install_app_resource_grant_resolver([](ResourceGrantRequest& request) {
            if (auto resolver = TestGrants::current().current_resolver())
                resolver(request);
        });
        return true;
    }();
    (void)installed;
    auto& grants = TestGrants::current();
    std::lock_guard lock(grants.mutex);
    grants.source = std::move(source);
    grants.resolver = std::move(resolver);
}

}
