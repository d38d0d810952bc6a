/*
 * Checks how an app's host grant and the resolver's additions become its sealed resource grants,
 * and when those grants count. One script shared by the whole test binary feeds a fake grant
 * source and a resolver callback; a test writes entries under a fresh app id, opens the app
 * through the bed and then asks the app what it may do. The entries must be in place before the
 * open, because an app whose grant is cached is sealed by the time the open returns. An id
 * containing "slow" has no cached grant, so its test publishes one later through the callback the
 * source kept.
 */
#include "app/grant_slots.h"
#include "app/nyapp_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmora::nyapp::nyapp_grants_test {
namespace {

using testing::AppBed;

// The store's answers per app id, for the whole test binary. Apps it does not know get the grant of an app
// that declared nothing.
struct StoreScript {
    // Guards the other fields. The source, the resolver and the test bodies all take it, as a
    // grant may be published and sealed on a thread other than the test's.
    std::mutex mutex;
    std::map<std::string, HostGrant> cached;
    std::map<std::string, std::function<void(HostGrant)>> pending; // queried, not yet answered
    std::map<std::string, std::set<AppResourceGrant>> resolver_grants;
    // An app whose sealed state its resolution records: whether it already said it was sealed.
    std::pair<std::string, NyApp const*> watched;
    // Empty until the resolver runs for the watched app, so comparing it with false also proves
    // that the resolver ran.
    std::optional<bool> sealed_while_resolving;
};

StoreScript& script()
{
    // Built on first use and kept until the process ends, so entries outlive the test that wrote
    // them. Unique app ids keep the tests apart.
    static StoreScript s;
    return s;
}

class ScriptedSource final : public HostGrantSource {
public:
    std::optional<HostGrant> cached_grant(std::string const& app_id, update::Channel) override
    {
        std::lock_guard lock(script().mutex);
        // No value means "not known yet", unlike the undeclared grant below, which is a final
        // answer. The app stays unsealed until the callback given to query is called.
        if (app_id.find("slow") != std::string::npos)
            return std::nullopt;
        auto grant = script().cached.find(app_id);
        return grant == script().cached.end() ? undeclared_app_grant() : grant->second;
    }
    void query(std::string const& app_id, update::Channel, std::function<void(HostGrant)> publish) override
    {
        std::lock_guard lock(script().mutex);
        // The callback is only stored here; the test decides when to call it. A second query for
        // the same id replaces the first callback.
        script().pending[app_id] = std::move(publish);
    }
};

void install_script()
{
    testing::use_grants(std::make_shared<ScriptedSource>(), [](ResourceGrantRequest& request) {
        std::lock_guard lock(script().mutex);
        // An app without an entry gets an empty set here, so nothing is added to its request.
        for (auto kind : script().resolver_grants[request.app_id])
            request.granted.insert(kind);
        // By default the watched id is empty and its pointer null; the id comparison keeps that
        // pointer from being used for other apps.
        if (script().watched.first == request.app_id)
            script().sealed_while_resolving = script().watched.second->grants_sealed();
    });
}

// Polls the predicate about once a millisecond and gives up after five seconds. The predicate runs
// on the calling thread with no lock held, so it must take the locks it needs.
template<typename Pred>
bool eventually(Pred pred)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(NyAppGrants, PrivilegesGrantTheirResourcesResolversAddMoreAndGrantsCountOnlyWhileOpen)
{
    install_script();
    struct Case {
        std::string stem;
        std::set<std::string> privileges;
        std::set<AppResourceGrant> resolver;
        std::set<AppResourceGrant> sealed;
    };
    // The sealed set is the union of both sides: "downloads" declared plus Downloads and
    // Automation from the resolver gives just those two. The privilege "net.fetch" stands for none
    // of the three resources, so the last case seals nothing yet still counts as sealed.
    for (auto const& c : {
             Case { "app.grants.declared", { "automation" }, {}, { AppResourceGrant::Automation } },
             Case { "app.grants.added", { "downloads" }, { AppResourceGrant::Downloads, AppResourceGrant::Automation },
                 { AppResourceGrant::Downloads, AppResourceGrant::Automation } },
             Case { "app.grants.resolver", {}, { AppResourceGrant::Host }, { AppResourceGrant::Host } },
             Case { "app.grants.none", { "net.fetch" }, {}, {} },
         }) {
        SCOPED_TRACE(c.stem);
        AppBed bed;
        auto const id = AppBed::unique_id(c.stem);
        bed.write_package(bed.installed_dir(id), id);
        {
            std::lock_guard lock(script().mutex);
            script().cached[id] = HostGrant { .privileges = { c.privileges }, .network = { { "*.shop.test" } } };
            script().resolver_grants[id] = c.resolver;
        }
        auto app = bed.open(id);
        ASSERT_TRUE(app) << app.error().to_string();
        auto& a = **app;
        EXPECT_TRUE(a.grants_sealed());
        // Without this step each has_resource_grant below would be false, since a Closed session
        // has no grants.
        a.session().set_status(NyAppSessionStatus::Opened);
        for (auto kind : { AppResourceGrant::Downloads, AppResourceGrant::Automation, AppResourceGrant::Host }) {
            SCOPED_TRACE(privilege_id(kind));
            EXPECT_EQ(a.has_resource_grant(kind), c.sealed.contains(kind));
        }
        EXPECT_FALSE(a.seal_app_resource_grants()); // once per app object
    }
}

TEST(NyAppGrants, GrantsCountOnlyWhileTheSessionIsOpen)
{
    install_script();
    AppBed bed;
    auto const id = AppBed::unique_id("app.grants");
    bed.write_package(bed.installed_dir(id), id);
    {
        std::lock_guard lock(script().mutex);
        script().cached[id] = HostGrant { .privileges = { std::set<std::string> { "downloads" } }, .network = { { "*.shop.test" } } };
    }
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto& a = **app;
    EXPECT_TRUE(a.grants_sealed());
    // The session is still Closed here, so privileges and domains, unlike resource grants, do not
    // depend on its status.
    EXPECT_TRUE(a.has_security_privilege(NyAppSecurityPrivilege::of(AppResourceGrant::Downloads)));
    EXPECT_FALSE(a.has_security_privilege(NyAppSecurityPrivilege::of(AppResourceGrant::Host)));
    // The pattern "*.shop.test" covers names below shop.test but not shop.test itself.
    EXPECT_TRUE(a.is_domain_allowed("api.shop.test"));
    EXPECT_FALSE(a.is_domain_allowed("shop.test"));

    struct Case {
        NyAppSessionStatus status;
        bool downloads;
    };
    for (auto const& c : { Case { NyAppSessionStatus::Closed, false }, Case { NyAppSessionStatus::Opening, true },
             Case { NyAppSessionStatus::Opened, true }, Case { NyAppSessionStatus::Restarting, false },
             Case { NyAppSessionStatus::Closing, false } }) {
        SCOPED_TRACE(debug_name(c.status));
        a.session().set_status(c.status);
        EXPECT_EQ(a.has_resource_grant(AppResourceGrant::Downloads), c.downloads);
        EXPECT_FALSE(a.has_resource_grant(AppResourceGrant::Automation));
    }
}

TEST(NyAppGrants, AnAppWhosePermissionsArriveLaterIsSealedThen)
{
    install_script();
    AppBed bed;
    auto const id = AppBed::unique_id("app.slow");
    bed.write_package(bed.installed_dir(id), id);
    {
        std::lock_guard lock(script().mutex);
        // The resolver's Host grant is ready from the start, yet it must not show before the
        // host's answer arrives.
        script().resolver_grants[id] = { AppResourceGrant::Host };
    }
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto& a = **app;
    {
        std::lock_guard lock(script().mutex);
        // Set after the open, when the app's address is known, and before publishing, when the
        // resolver reads it.
        script().watched = { id, &a };
    }
    EXPECT_EQ(a.host_grant(), nullptr);
    EXPECT_FALSE(a.grants_sealed());
    EXPECT_FALSE(a.is_domain_allowed("example.com"));
    EXPECT_FALSE(a.has_security_privilege(NyAppSecurityPrivilege::of(AppResourceGrant::Host)));

    std::function<void(HostGrant)> publish;
    // The query may reach the source only after the open has returned, so the test waits for its
    // callback.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(script().mutex);
        auto pending = script().pending.find(id);
        if (pending == script().pending.end())
            return false;
        publish = pending->second;
        return true;
    }));
    // Called without the script's mutex: the resolver locks it, and would deadlock if sealing ran
    // on this thread.
    publish(HostGrant { .privileges = { std::set<std::string> { "automation" } }, .network = { { "*" } } });
    ASSERT_TRUE(eventually([&] { return a.grants_sealed(); }));
    {
        // Sealed only once what was sealed can be read: a check right after it saw nothing granted.
        std::lock_guard lock(script().mutex);
        EXPECT_EQ(script().sealed_while_resolving, false);
        // Drops the raw pointer before the app it points to goes away at the end of the test.
        script().watched = {};
    }
    a.session().set_status(NyAppSessionStatus::Opened);
    EXPECT_TRUE(a.has_resource_grant(AppResourceGrant::Host));
    EXPECT_TRUE(a.has_resource_grant(AppResourceGrant::Automation));
    EXPECT_FALSE(a.has_resource_grant(AppResourceGrant::Downloads));
    EXPECT_TRUE(a.is_domain_allowed("example.com"));
}

}
}
