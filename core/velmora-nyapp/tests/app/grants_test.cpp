/*
 * Pins down the rules that decide which network hosts and privileges an app gets. A host is
 * checked against the grant's domain entries and against a block on non-public addresses, which a
 * development session relaxes in part. Domain entries and privilege ids are also checked in their
 * text form, where input is either normalised or refused.
 */
#include <velmora/nyapp/app/grants.h>

#include <gtest/gtest.h>

#include <string_view>

namespace velmora::nyapp {
namespace {

// Sets only the domain list and leaves the privileges at their default, which allows nothing.
HostGrant grant_of(std::set<std::string> domains) { return { .network = { std::move(domains) } }; }

TEST(DomainRule, RefusesEveryFormOfAPrivateOrLoopbackAddressOutsideADevelopmentSession)
{
    // Every spelling a resolver or socket library maps to a non-public address.
    for (std::string_view host : {
             "127.0.0.1", "127.1", "127.0.1", "0x7f.1", "0x7f.0.0.1", "0X7F000001", "2130706433", "0177.0.0.1",
             "017700000001", "0.0.0.0", "0", "10.1.2.3", "012.1.2.3", "172.16.0.1", "192.168.1.10", "169.254.169.254",
             "100.64.0.1", "198.18.0.1", "224.0.0.1", "255.255.255.255", "127.0.0.1.", " 127.0.0.1 ", "[127.0.0.1]",
             "::1", "[::1]", "::", "::ffff:127.0.0.1", "[::ffff:7f00:1]", "::ffff:10.0.0.1", "::127.0.0.1",
             "::ffff:0:127.0.0.1", "64:ff9b::10.0.0.1", "2002:7f00:1::", "fc00::1", "fd12:3456::1", "fe80::1",
             "fe80::1%eth0", "febf::1", "fec0::1", "ff02::1", "2001:db8::1", "2001:0:4136:e378::1", "localhost",
             "localhost.", "intranet", "1.2.3.4.5", "foo.0x10", "foo.127", "999.1.1.1" }) {
        SCOPED_TRACE(host);
        // Both the wildcard entry and the unrestricted grant are tried, since neither may override
        // the block on private addresses.
        EXPECT_FALSE(is_domain_allowed_by(grant_of({ "*" }), host, false));
        EXPECT_FALSE(is_domain_allowed_by(HostGrant::unrestricted(), host, false));
    }
}

TEST(DomainRule, PublicAddressesAndNamesFollowTheGrant)
{
    struct Case {
        std::string_view host;
        std::set<std::string> domains;
        bool allowed;
    };
    for (auto const& c : {
             Case { "8.8.8.8", { "*" }, true },
             Case { "134744072", { "*" }, true },
             Case { "100.128.0.1", { "*" }, true },
             Case { "8.8.8.8", { "8.8.8.8" }, true },
             Case { "8.8.4.4", { "8.8.8.8" }, false },
             Case { "2a00::1", { "*" }, true },
             Case { "[2a00::1]", { "*" }, true },
             Case { "2a00::1", { "example.com" }, false },
             Case { "::ffff:1.1.1.1", { "*" }, true },
             Case { "api.example.com", { "*.example.com" }, true },
             Case { "a.b.example.com", { "*.example.com" }, true },
             Case { "API.Example.com.", { "*.example.com" }, true },
             Case { "example.com", { "*.example.com" }, false },
             Case { "badexample.com", { "*.example.com" }, false },
             Case { "shop.test", { "shop.test" }, true },
             Case { "a.shop.test", { "shop.test" }, false },
             Case { "example.com:443", { "*" }, false },
             Case { "https://example.com", { "*" }, false },
             Case { "example.com/x", { "*" }, false },
             Case { "example.com", {}, false },
         }) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_domain_allowed_by(grant_of(c.domains), c.host, false), c.allowed);
    }
}

TEST(DomainRule, ADevelopmentSessionAdmitsPrivateAddressesOnlyByWildcardOrExactEntry)
{
    EXPECT_TRUE(is_domain_allowed_by(grant_of({ "*" }), "127.0.0.1", true));
    EXPECT_TRUE(is_domain_allowed_by(grant_of({ "127.0.0.1" }), "127.0.0.1", true));
    // The development flag lifts the address block but grants nothing by itself: the list must
    // still name the address or hold "*".
    EXPECT_FALSE(is_domain_allowed_by(grant_of({ "example.com" }), "127.0.0.1", true));
    EXPECT_TRUE(is_domain_allowed_by(grant_of({ "*" }), "::1", true));
    // The relaxation covers literal addresses; the name localhost stays refused even under "*".
    EXPECT_FALSE(is_domain_allowed_by(grant_of({ "*" }), "localhost", true));
}

TEST(TrustedDomain, NormalisesOrRefusesEntries)
{
    std::string long_name;
    // 126 * 2 + 2 gives 254 bytes, one more than the 253 a DNS name may have. The labels are short
    // and valid, so the total length is the reason for the refusal.
    for (int i = 0; i < 126; ++i)
        long_name += "a.";
    long_name += "aa"; // 254 bytes of valid labels
    struct Case {
        std::string entry; // owned: some entries are built in place
        std::optional<std::string> normalized;
    };
    for (auto const& c : {
             // Outer spaces, letter case and one trailing dot are normalised, which is how "*."
             // becomes "*". A wildcard must be the whole first label with at least two labels
             // after it, so "*.com" is refused. The 64-letter label is one over the DNS limit of
             // 63.
             Case { "  Example.COM.  ", "example.com" },
             Case { "*.Example.com", "*.example.com" },
             Case { "*", "*" },
             Case { "*.", "*" },
             Case { "192.168.1.10", "192.168.1.10" },
             Case { "", std::nullopt },
             Case { "https://a.test", std::nullopt },
             Case { "a.test/path", std::nullopt },
             Case { "a.test:8080", std::nullopt },
             Case { "a b.test", std::nullopt },
             Case { "*.com", std::nullopt },
             Case { "*.*.a.test", std::nullopt },
             Case { "a*.test", std::nullopt },
             Case { "-a.test", std::nullopt },
             Case { "a-.test", std::nullopt },
             Case { "a..test", std::nullopt },
             Case { std::string(64, 'a') + ".test", std::nullopt },
             Case { long_name, std::nullopt },
         }) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(normalize_trusted_domain(c.entry), c.normalized);
    }
}

TEST(Privileges, PolicyAndIdRules)
{
    EXPECT_TRUE(PrivilegePolicy { PrivilegePolicy::All {} }.allows("anything"));
    // A "*" inside a set works like the All policy, while the default policy below allows nothing.
    EXPECT_TRUE(PrivilegePolicy { std::set<std::string> { "*" } }.allows("downloads"));
    EXPECT_TRUE(PrivilegePolicy { std::set<std::string> { "downloads" } }.allows("downloads"));
    EXPECT_FALSE(PrivilegePolicy { std::set<std::string> { "downloads" } }.allows("host"));
    EXPECT_FALSE(PrivilegePolicy {}.allows("downloads"));

    EXPECT_EQ(NyAppSecurityPrivilege::new_("  downloads ")->as_str(), "downloads");
    EXPECT_EQ(NyAppSecurityPrivilege::new_("net.fetch-v2_x")->as_str(), "net.fetch-v2_x");
    // Upper case is refused here, not folded as it is for domains; outer spaces are still trimmed.
    for (std::string_view bad : { "Downloads", "a b", "a/b", "a:b", "" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(NyAppSecurityPrivilege::new_(bad));
    }
    EXPECT_EQ(NyAppSecurityPrivilege::new_("Bad Id").error().text(),
        "security privilege id must be a lowercase identifier: \"Bad Id\"");
}

TEST(UndeclaredApps, GetThePublicNetworkButNoPrivilege)
{
    auto const grant = undeclared_app_grant();
    // Covers the host privilege too, so an app that declared nothing gains no resource right by
    // default.
    for (auto kind : { AppResourceGrant::Downloads, AppResourceGrant::Automation, AppResourceGrant::Host })
        EXPECT_FALSE(grant.privileges.allows(privilege_id(kind)));
    EXPECT_TRUE(is_domain_allowed_by(grant, "example.com", false));
    EXPECT_FALSE(is_domain_allowed_by(grant, "10.0.0.1", false));
}

}
}
