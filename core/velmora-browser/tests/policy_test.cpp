/*
 * Checks, mostly through tables of inputs and expected results, how addresses are split, upgraded,
 * compared, and admitted or refused. The BrowserPolicy tests and the checks for new windows and
 * page navigation call free functions that take the address and a few flags. The other navigation
 * tests go through NavigationPolicySession, which carries a user's activation from one decide call
 * to the next, so the order of calls on one session changes the answers. The time is an argument
 * of decide, which lets a test move seconds ahead without waiting.
 */
#include <velmora/browser/policy.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

// The scheme is the lower-cased text before the first colon; there is none without a colon, with
// nothing before it, or with a space inside it. This is a split and not a full parse:
// "localhost:8080/p" yields "localhost" and a drive path yields "c", so callers can't take a
// result as proof of a real scheme.
TEST(BrowserPolicy, ExtractsSchemesHostsAndStartPages)
{
    struct Case {
        std::string_view url;
        std::optional<std::string> scheme;
    };
    for (auto const& [url, scheme] : std::initializer_list<Case> { { "HTTPS://a", "https" }, { ":x", {} }, { "abc", {} },
             { "a b:c", {} }, { "1x:y", "1x" }, { "localhost:8080/p", "localhost" }, { "shop.test:80", "shop.test" },
             { "C:\\dir", "c" } })
        EXPECT_EQ(extract_url_scheme(url), scheme) << url;

    // The host is what stands between "//" and the next slash, in lower case and with its port
    // kept, as "h:1" shows. Without "//" the host is empty even when text follows the colon.
    EXPECT_EQ(velmora_url_host("velmora://NewTab/x?y"), "newtab");
    EXPECT_EQ(velmora_url_host("velmora:newtab"), "");
    EXPECT_EQ(velmora_url_host("velmora://h:1/"), "h:1");

    // An empty host counts as the start page too, so the bare scheme passes with or without its
    // slashes.
    for (auto url : { "velmora://newtab", "VELMORA://newtab/", "velmora://", "velmora:" })
        EXPECT_TRUE(is_velmora_startup_url(url)) << url;
    // Scheme and host must both fit: the first address has the wrong host, the second the wrong
    // scheme.
    for (auto url : { "velmora://settings", "https://newtab" })
        EXPECT_FALSE(is_velmora_startup_url(url)) << url;
}

TEST(BrowserPolicy, UpgradesPlainHttpExceptForLocalAddresses)
{
    // The dev_session flag defaults to false, so just the rows that widen the exception to private
    // networks spell it out.
    struct Case {
        std::string_view input;
        std::string_view target;
        bool dev_session = false;
    };
    for (auto const& [input, target, dev] : std::initializer_list<Case> {
             { "  http://Shop.test/A  ", "https://Shop.test/A" },
             { "http://localhost:3000/x", "http://localhost:3000/x" },
             { "http://app.localhost/", "http://app.localhost/" },
             { "http://127.0.0.1:8080/", "http://127.0.0.1:8080/" },
             { "http://[::1]/", "http://[::1]/" },
             { "http://localhost./", "http://localhost./" },
             { "http://192.168.1.20/", "https://192.168.1.20/" },
             { "http://192.168.1.20/", "http://192.168.1.20/", true },
             { "http://10.1.2.3/", "http://10.1.2.3/", true },
             { "http://172.32.0.1/", "https://172.32.0.1/", true },
             { "http://[fe80::1]/", "http://[fe80::1]/", true },
             { "http://127.1/", "https://127.1/" },
             { "HTTP://x", "https://x" },
             { "https://x", "https://x" },
             { " velmora://newtab ", "velmora://newtab" },
             { "about:blank", "about:blank" },
             { "shop.test", "shop.test" },
             { "http:/", "http:/" },
             { "http://a b/", "https://a b/" },
         })
        EXPECT_EQ(normalize_browser_target_url(input, dev), target) << input << " dev " << dev;
}

// Both sides of a comparison must go through this function, since it upgrades http, lower-cases
// the host, turns an empty path into "/" and drops query and fragment. A form produced elsewhere
// may differ in any of these.
TEST(BrowserPolicy, ComparesWaitFormsBySchemeHostPortAndPath)
{
    EXPECT_EQ(normalize_url_for_wait_compare("http://Shop.TEST"), "https://shop.test/");
    EXPECT_EQ(normalize_url_for_wait_compare("https://shop.test/"), "https://shop.test/");
    EXPECT_EQ(normalize_url_for_wait_compare("https://shop.test/a?b=1#c"), "https://shop.test/a");
    // An explicit default port is kept, so this form is not equal to that of the same address
    // without ":443".
    EXPECT_EQ(normalize_url_for_wait_compare("https://shop.test:443/"), "https://shop.test:443/");
    // A trailing slash after a path is significant; only a wholly empty path gains one.
    EXPECT_NE(normalize_url_for_wait_compare("https://shop.test/a/"), normalize_url_for_wait_compare("https://shop.test/a"));
    EXPECT_EQ(normalize_url_for_wait_compare("velmora://newtab"), "velmora://newtab");
    // A loopback address keeps http here as well, and the path keeps its case.
    EXPECT_EQ(normalize_url_for_wait_compare("http://127.0.0.1:8080/P?q"), "http://127.0.0.1:8080/P");
}

TEST(BrowserPolicy, KeepsInternalPagesAwayFromUntrustedCallers)
{
    // Capitals and leading spaces must not change the outcome, so the scheme has to be read after
    // trimming and without regard to case.
    for (auto url : { "velmora://settings", "VELMORA://settings", "   velmora://settings" }) {
        auto refused = reject_trusted_control_url(url);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().to_string(),
            "Unsupported operation: velmora:// navigation requires sealed native browser authority");
    }
    // The scheme decides, not the word: a web host that contains "velmora" passes.
    EXPECT_TRUE(reject_trusted_control_url("https://velmora.test"));
    // Case and trailing slashes are ignored for the error page, but a further path segment makes
    // it a different address.
    EXPECT_TRUE(is_error_document_url("VELMORA://Browser/Load-Error//"));
    EXPECT_FALSE(is_error_document_url("velmora://browser/load-error/x"));
}

using Decision = NavigationPolicySession::Decision::Kind;
using PolicyClock = NavigationPolicySession::Clock;

TEST(BrowserNavigationPolicy, ClassifiesUrlsByFrameAndScheme)
{
    // An allowed address has an empty reason, so each row checks the reason as well as the kind.
    struct Case {
        std::string_view url;
        bool main_frame;
        Decision kind;
        std::string_view reason;
    };
    auto now = PolicyClock::now();
    // Malformed addresses are refused first, each with its own reason; the bytes c2 a0 are a
    // no-break space in UTF-8 and count as whitespace. The frame matters next: "tel:" in a
    // subframe is refused for its frame, "mailto:" in the main frame for the missing gesture. Of
    // the about: addresses, blank and srcdoc pass while config is refused in either frame.
    for (auto const& [url, main_frame, kind, reason] : std::initializer_list<Case> {
             { "", true, Decision::Refuse, "empty" },
             { "   ", true, Decision::Refuse, "empty" },
             { "https://shop .test/", true, Decision::Refuse, "whitespace_url" },
             { "https://shop\xc2\xa0test/", true, Decision::Refuse, "whitespace_url" },
             { "shop.test", true, Decision::Refuse, "missing_scheme" },
             { "sh*p:x", true, Decision::Refuse, "missing_scheme" },
             { "about:blank", false, Decision::Allow, "" },
             { "about:srcdoc", true, Decision::Allow, "" },
             { "about:config", true, Decision::Refuse, "non_external_scheme" },
             { "about:config", false, Decision::Refuse, "non_external_scheme" },
             { "javascript:alert(1)", true, Decision::Refuse, "non_external_scheme" },
             { "data:text/html,x", true, Decision::Refuse, "non_external_scheme" },
             { "blob:https://a/1", true, Decision::Refuse, "non_external_scheme" },
             { "velmora://newtab", false, Decision::Refuse, "non_main_frame_internal" },
             { "ny://nyapp/app.other/index.html", false, Decision::Refuse, "non_main_frame_internal" },
             { "https://a.test/", false, Decision::Allow, "" },
             { "file:///tmp/x", false, Decision::Allow, "" },
             { "tel:123", false, Decision::Refuse, "non_main_frame_external" },
             { "mailto:a@b", true, Decision::Refuse, "gesture_required" },
             { "velmora://settings", true, Decision::Allow, "" },
         }) {
        // A new session for each row keeps an activation from reaching the next one. The "mailto:"
        // row depends on this, as it expects that no gesture is on record.
        NavigationPolicySession session;
        auto decision = session.decide(url, false, main_frame, now);
        EXPECT_EQ(decision.kind, kind) << url;
        EXPECT_EQ(decision.reason, reason) << url;
    }
}

TEST(BrowserNavigationPolicy, APagesNewWindowsOpenWebAddressesOnly)
{
    // No refusal means the window may open.
    struct Case {
        std::string_view url;
        std::optional<std::string_view> refusal;
    };
    // This rule is narrower than decide, which allows "about:blank" and "file:" in a subframe and
    // "velmora:" in the main frame; here all three are refused. Empty, spaced and schemeless
    // addresses keep their own reasons, so those checks come before the one for web schemes.
    for (auto const& c : { Case { "https://shop.test/a", std::nullopt }, Case { " HTTP://127.0.0.1:8080/b ", std::nullopt },
             Case { "file:///home/me/Downloads/evil.html", "non_web_new_window" },
             Case { "FILE:///etc/passwd", "non_web_new_window" },
             Case { "javascript:document.title='ran'", "non_web_new_window" },
             Case { "data:text/html,<p>x</p>", "non_web_new_window" }, Case { "blob:https://shop.test/1", "non_web_new_window" },
             Case { "velmora://newtab", "non_web_new_window" }, Case { "ny://nyapp/app/x", "non_web_new_window" },
             Case { "about:blank", "non_web_new_window" }, Case { "mailto:a@b.test", "non_web_new_window" },
             Case { "   ", "empty" }, Case { "https://shop .test/", "whitespace_url" }, Case { "shop.test", "missing_scheme" } }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(new_window_refusal(c.url), c.refusal);
    }
}

// The person's loads and the browser's own pages reach the internal pages; a web page's own
// navigation does not, and no redirect leaves the web.
TEST(BrowserNavigationPolicy, OnlyThePersonAndInternalPagesOpenInternalPagesAndRedirectsStayOnTheWeb)
{
    struct Case {
        std::string_view url;
        bool by_document;
        bool redirect;
        std::string_view document;
        std::optional<std::string_view> refusal;
    };
    // When a document starts the navigation, its own address decides: the new tab page may open
    // history, but an empty address and the load-error page are treated like a web page. The
    // redirect rule outranks this: settings is refused after a redirect even from the new tab
    // page, which could otherwise open it.
    for (auto const& c : {
             Case { "velmora://history", false, false, "http://127.0.0.1/a", std::nullopt },
             Case { "velmora://history", true, false, "velmora://newtab", std::nullopt },
             Case { "velmora://history", true, false, "http://127.0.0.1/a", "web_page_internal" },
             Case { " VELMORA://settings", true, false, "", "web_page_internal" },
             Case { "velmora://history", true, false, "velmora://browser/load-error/", "web_page_internal" },
             Case { "https://shop.test/", true, false, "http://127.0.0.1/a", std::nullopt },
             Case { "file:///etc/hostname", false, false, "", std::nullopt },
             Case { "https://shop.test/", true, true, "", std::nullopt },
             Case { "velmora://settings", true, true, "velmora://newtab", "non_web_redirect" },
             Case { "file:///etc/hostname", true, true, "", "non_web_redirect" },
             Case { "ny://nyapp/app.velmora.browser/index.html", true, true, "", "non_web_redirect" },
         }) {
        SCOPED_TRACE(std::string(c.url) + " from " + std::string(c.document));
        EXPECT_EQ(page_navigation_refusal(c.url, c.by_document, c.redirect, c.document), c.refusal);
    }
}

TEST(BrowserNavigationPolicy, ExternalAppsNeedAFreshUserActivation)
{
    auto now = PolicyClock::now();
    NavigationPolicySession session;
    // The allowed web load made with a gesture leaves an activation behind. Nine seconds later it
    // opens the mail address once, marked as inherited, and the second try at the same instant
    // finds it used up.
    EXPECT_EQ(session.decide("https://a.test/", true, true, now).kind, Decision::Allow);
    auto inherited = session.decide("  mailto:a@b  ", false, true, now + std::chrono::seconds(9));
    EXPECT_EQ(inherited.kind, Decision::OpenExternally);
    EXPECT_TRUE(inherited.inherited_activation);
    auto again = session.decide("mailto:a@b", false, true, now + std::chrono::seconds(9));
    EXPECT_EQ(again.reason, "gesture_required");

    // Eleven seconds is too late, so together with the nine above the limit lies between the two.
    NavigationPolicySession late;
    late.decide("https://a.test/", true, true, now);
    EXPECT_EQ(late.decide("mailto:a@b", false, true, now + std::chrono::seconds(11)).reason, "gesture_required");

    // Only a web load leaves an activation: after the ny: address nothing can be inherited,
    // although no time has passed.
    NavigationPolicySession non_web;
    non_web.decide("ny://nyapp/x", true, true, now);
    EXPECT_EQ(non_web.decide("mailto:a@b", false, true, now).reason, "gesture_required");

    // A gesture on the external address itself opens it at once and is not stored, so the next
    // request without one is refused.
    NavigationPolicySession direct;
    auto clicked = direct.decide("mailto:a@b", true, true, now);
    EXPECT_EQ(clicked.kind, Decision::OpenExternally);
    EXPECT_FALSE(clicked.inherited_activation);
    EXPECT_EQ(direct.decide("mailto:a@b", false, true, now).reason, "gesture_required");

    // The flag switches the block on, and it then covers file: addresses alone, whatever their
    // case or leading spaces.
    EXPECT_TRUE(callback_policy_blocks_file_navigation(true, " FILE:///etc/passwd"));
    EXPECT_FALSE(callback_policy_blocks_file_navigation(false, "file:///etc/passwd"));
    EXPECT_FALSE(callback_policy_blocks_file_navigation(true, "https://a.test/"));
}

}
}
