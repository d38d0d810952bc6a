// The permissions of a running mini-app: its host grant (privileges and network domains), and
// the native resource grants sealed once that grant is known.

#include <velmora/nyapp/app/nyapp.h>

#include <velmora/nyapp/package/dev_session.h>

namespace velmora::nyapp {

// Null stands for both "nothing published yet" and a published null grant, so callers need test
// only the pointer.
NyApp::SharedGrant NyApp::host_grant() const { return m_host_grant.borrow().value_or(nullptr); }

WatchReceiver<std::optional<NyApp::SharedGrant>> NyApp::subscribe_host_grant() const { return m_host_grant; }

bool NyApp::has_security_privilege(NyAppSecurityPrivilege const& privilege) const
{
    auto const grant = host_grant();
    return grant && grant->privileges.allows(privilege.as_str());
}

// Sealed grants count only while the session is opening or opened. Before sealing the stored set
// is null and the answer is false.
bool NyApp::has_resource_grant(AppResourceGrant grant) const
{
    auto const status = m_session.status();
    if (status != NyAppSessionStatus::Opening && status != NyAppSessionStatus::Opened)
        return false;
    auto const* sealed = m_resource_grants.get();
    return sealed && sealed->contains(grant);
}

bool NyApp::is_domain_allowed(std::string_view host) const
{
    bool const dev = dev_session_active();
    auto const grant = host_grant();
    return grant && is_domain_allowed_by(*grant, host, dev);
}

bool NyApp::seal_app_resource_grants()
{
    // Tested before the flag is touched: a call that comes too early leaves sealing open for a
    // later one.
    if (!host_grant())
        return false;
    // The exchange lets a single caller through. The flag is raised before the resolvers run, so
    // it marks sealing as claimed, not as finished.
    bool expected = false;
    if (!m_grants_sealed.compare_exchange_strong(expected, true))
        return false;
    ResourceGrantRequest request { .app_id = m_appid, .session_id = m_session.id(), .session_class = m_session_class };
    // A privilege the app holds grants its resource by itself; the resolvers only add.
    for (auto kind : { AppResourceGrant::Downloads, AppResourceGrant::Automation, AppResourceGrant::Host })
        if (has_security_privilege(NyAppSecurityPrivilege::of(kind)))
            request.requested.insert(kind);
    request.granted = request.requested;
    if (auto const* resolver = app_resource_grant_resolver())
        (*resolver)(request);
    if (auto const* resolver = devtools_resource_grant_resolver())
        (*resolver)(request);
    // Published after both resolvers have run, so has_resource_grant does not see a half-built
    // set.
    m_resource_grants.set(std::move(request.granted));
    return true;
}

void NyApp::wait_permissions_ready(std::function<void()> done)
{
    // Stays empty when m_self_ref was not set. The callback then skips sealing but still calls
    // done.
    std::weak_ptr<NyApp> weak;
    if (auto const* self = m_self_ref.get())
        weak = *self;
    auto receiver = subscribe_host_grant();
    receiver.when([](std::optional<SharedGrant> const& grant) { return grant.has_value(); },
        [weak, done = std::move(done)](std::optional<std::optional<SharedGrant>>) {
            if (auto app = weak.lock())
                app->seal_app_resource_grants();
            if (done)
                done();
        });
}

void NyApp::bind_and_seal_resource_grants(std::shared_ptr<NyApp> const& app)
{
    // Must come first, because wait_permissions_ready takes its weak reference from here.
    app->m_self_ref.set(app);
    app->seal_app_resource_grants();
    // The flag is read instead of the call's result, since false can also mean that another caller
    // sealed first.
    if (app->m_grants_sealed.load())
        return;
    // The task keeps the app alive until its permissions are ready or can never be.
    executor::spawn([app] { app->wait_permissions_ready([app] { }); });
}

}
