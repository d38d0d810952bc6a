/*
 * Turns link strings into app targets and checks what dispatching them leads to. Link cases go
 * through outcome(), which flattens the nested parse result into one line of text, so a case is
 * just a link and the text expected for it. The dispatch test works on raw links too, but
 * registers a handler in the slots and compares what reaches it. Accepted hosts come from
 * configured() unless a test passes its own.
 */
#include <velmora/service/applink.h>

#include <gtest/gtest.h>

namespace velmora::service::applink {
namespace {

using update::Channel;

// The second host is in mixed case, so the other.test row of the table matches only if configured
// names are compared without regard to case.
applink::LinkHosts configured() { return { true, { "links.test", "Other.Test" }, false }; }

// "-" for not a link, "error: ..." for a failure, else the parts of the target.
std::string outcome(std::string_view link, std::optional<std::string_view> scan_server = std::nullopt,
    LinkHosts const& hosts = configured())
{
    // The result has two layers: an error, or an optional that is empty when the string is not an
    // app link. Both must be tested before the double dereference below.
    auto parsed = parse_with_scan_server(link, scan_server, hosts);
    if (!parsed)
        return "error: " + parsed.error();
    if (!*parsed)
        return "-";
    auto const& t = **parsed;
    std::string text = "app=" + t.app_id + " path=" + t.path + " query=" + t.query;
    if (t.channel)
        text += std::string(" channel=") + std::string(update::as_str(*t.channel));
    if (!t.nyapp_form)
        text += " plain";
    return text;
}

TEST(AppLinks, LinksAsATable)
{
    struct Case {
        std::string_view link;
        std::string_view outcome;
    };
    // "-" means the link belongs to someone else, while an error means it is ours but malformed.
    // In the first open row both spellings of the id are consumed and b results, path is decoded
    // to pages/home, and the remainder stays encoded as x=1%20&y with the empty piece dropped.
    // %C3%28 is valid hex but not valid UTF-8, so it fails like %4. In the path form the query is
    // passed through unread, so its appId=q does not replace app1.
    Case const cases[] = {
        // Scheme and host.
        { "HTTPS://links.test/nyapp/open?appId=a", "-" },
        { "http://links.test/nyapp/open?appId=a", "-" },
        { "https://elsewhere.test/nyapp/open?appId=a", "-" },
        { "https:///nyapp/open", "error: missing host" },
        { "  https://LINKS.test:8443/nyapp/open?appId=a  ", "app=a path= query=" },
        { "https://user:pw@links.test/nyapp/app1", "app=app1 path= query=" },
        { "https://links.test@evil.test/nyapp/app1", "-" },
        { "https://other.test/nyapp/app1", "app=app1 path= query=" },
        // The open form.
        { "https://links.test/nyapp/open?appid=a&appId=b&path=pages%2Fhome&x=1%20&&y",
            "app=b path=pages/home query=x=1%20&y" },
        { "https://links.test/nyapp/open/extra", "error: unsupported /nyapp/open subpath" },
        { "https://links.test/nyapp/open?channel=beta", "error: invalid channel: beta" },
        { "https://links.test/nyapp/open?channel=%20draft%20&appId=a", "app=a path= query= channel=draft" },
        { "https://links.test/nyapp/open?appId=%4", "error: invalid percent encoding in \"%4\"" },
        { "https://links.test/nyapp/open?appId=%41", "app=A path= query=" },
        { "https://links.test/nyapp/open?appId=%C3%28", "error: invalid percent encoding in \"%C3%28\"" },
        { "https://links.test/nyapp/open?a%ZZ=1", "error: invalid percent encoding in \"a%ZZ\"" },
        { "https://links.test/nyapp/open?appId=a+b#frag?x=1", "app=a+b path= query=" },
        // The path form.
        { "https://links.test/nyapp/x%2Fy/pages/home", "app=x/y path=pages/home query=" },
        { "https://links.test/nyapp/app1?path=p&appId=q", "app=app1 path= query=path=p&appId=q" },
        { "https://links.test/nyapp/app1/", "app=app1 path= query=" },
        { "https://links.test/nyapp/", "error: missing nyapp appId" },
        { "https://links.test/nyapp//p", "error: missing nyapp appId" },
        // Any other path on a link host.
        { "https://links.test/share?x=%ZZ", "app= path= query=x=%ZZ plain" },
        { "https://links.test", "app= path= query= plain" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.link), c.outcome) << c.link;
}

TEST(AppLinks, HostAcceptanceFollowsConfigurationAndRunner)
{
    // With an empty host list the flags decide: a false first flag accepts any host, a true one
    // accepts none unless the third flag is true as well.
    EXPECT_EQ(outcome("https://any.test/nyapp/a", std::nullopt, { false, {}, false }), "app=a path= query=");
    EXPECT_EQ(outcome("https://any.test/nyapp/a", std::nullopt, { true, {}, false }), "-");
    EXPECT_EQ(outcome("https://any.test/nyapp/a", std::nullopt, { true, {}, true }), "app=a path= query=");
}

TEST(AppLinks, ScanServerStandsInOnlyForTheExactOpenPath)
{
    // The host's case and the /api path play no part in the match, but the port does. cloud.test
    // is not a configured host, so the links below depend on this argument alone.
    auto const server = std::optional<std::string_view>("https://Cloud.test:8443/api");
    EXPECT_EQ(outcome("https://cloud.test:8443/nyapp/open?appId=a", server), "app=a path= query=");
    EXPECT_EQ(outcome("https://cloud.test:8443/nyapp/open?appId=a", std::nullopt), "-");
    EXPECT_EQ(outcome("https://cloud.test/nyapp/open?appId=a", server), "-"); // port 443 differs
    EXPECT_EQ(outcome("https://cloud.test:8443/nyapp/app1", server), "-");
    // User info rules out a scan server match, although the table accepts it in front of a
    // configured host.
    EXPECT_EQ(outcome("https://u@cloud.test:8443/nyapp/open?appId=a", server), "-");
}

TEST(AppLinks, HttpsPortAndHexDigits)
{
    EXPECT_EQ(https_port("h"), 443);
    EXPECT_EQ(https_port("h:8443"), 8443);
    // A colon without digits is an invalid port, not a request for the default 443. 65536 is one
    // past the largest port.
    EXPECT_EQ(https_port("h:"), std::nullopt);
    EXPECT_EQ(https_port("h:65536"), std::nullopt);
    EXPECT_EQ(https_port("h:8x"), std::nullopt);
    EXPECT_EQ(https_port("u@h:1"), std::nullopt);
    EXPECT_EQ(hex_value('f'), 15);
    EXPECT_EQ(hex_value('A'), 10);
    EXPECT_EQ(hex_value('g'), std::nullopt);
}

TEST(AppLinks, DispatchHandsParsedLinksToTheHandlerAndOpensNothingElse)
{
    navigation::NavigationSlots slots;
    std::vector<AppLinkTarget> handled;
    auto const hosts = configured();
    EXPECT_EQ(dispatch("https://links.test/nyapp/a", false, hosts, std::nullopt, slots), AppLinkOutcome::Failed)
        << "no handler";
    // From here on, Failed can no longer be due to an absent handler, so the bad channel below
    // fails in parsing and never reaches the handler.
    slots.app_link_handler.set([&handled](AppLinkTarget target) {
        handled.push_back(std::move(target));
        return std::int32_t { 1 };
    });
    EXPECT_EQ(dispatch("https://links.test/nyapp/open?channel=bad", false, hosts, std::nullopt, slots),
        AppLinkOutcome::Failed);
    EXPECT_EQ(dispatch("https://nowhere.test/nyapp/a", false, hosts, std::nullopt, slots), AppLinkOutcome::NotAppLink);
    EXPECT_EQ(dispatch("https://links.test/share", true, hosts, std::nullopt, slots), AppLinkOutcome::NotAppLink)
        << "a scanned code opens only /nyapp/ links";
    EXPECT_TRUE(handled.empty());

    EXPECT_EQ(dispatch("https://links.test/share?x=1", false, hosts, std::nullopt, slots), AppLinkOutcome::Opened);
    EXPECT_EQ(dispatch("https://links.test/nyapp/open?appId=a&channel=draft", true, hosts, std::nullopt, slots),
        AppLinkOutcome::Opened);
    ASSERT_EQ(handled.size(), 2u);
    // The target keeps the whole link in its first field. A link outside /nyapp/ has an empty app
    // id and path, and the last field is false to mark that.
    EXPECT_EQ(handled[0], (AppLinkTarget { "https://links.test/share?x=1", "", "", "x=1", std::nullopt, false }));
    EXPECT_EQ(handled[1].app_id, "a");
    EXPECT_EQ(handled[1].channel, Channel::Draft);
}

}
}
