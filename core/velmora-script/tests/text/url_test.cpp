#include "script_fixture.h"

#include <velmora/script/text/url.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmora::script::testing {
namespace {

std::optional<std::string> read_testdata(std::string const& relative)
{
    std::ifstream file(testdata_dir() / relative, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class UrlTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        auto installed = install_url(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
    }

    // Runs `runner`, a script function of the parsed data, and expects it to return
    // { passed, total, failures }, failures listing what went wrong.
    void run_data(std::string const& file, std::string_view runner)
    {
        auto text = read_testdata(file);
        if (!text)
            GTEST_SKIP() << "test data not found: " << (testdata_dir() / file);
        JSObjectRef global = JSContextGetGlobalObject(ctx());
        ASSERT_TRUE(set_property(ctx(), global, "__data", make_string(ctx(), *text)));
        auto result = eval(std::string("(").append(runner).append(")(JSON.parse(__data))"));
        ASSERT_TRUE(result.is_object()) << result.dump();
        std::cout << "[ data ] " << file << ": " << result["passed"].get<int>() << " of "
                  << result["total"].get<int>() << " cases passed\n";
        EXPECT_EQ(result["failures"], json::Value::array()) << result["failures"].dump(1);
        EXPECT_GT(result["total"].get<int>(), 0);
    }
};

TEST_F(UrlTest, ParsesEveryCaseOfTheSharedUrlData)
{
    run_data("wpt/url/urltestdata.json", R"JS((cases) => {
        const keys = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
            "pathname", "search", "hash"];
        const failures = [];
        let passed = 0, total = 0;
        for (const c of cases) {
            if (typeof c === "string") continue;
            total++;
            const base = c.base === null ? undefined : c.base;
            const problems = [];
            let url = null;
            try { url = new URL(c.input, base); } catch (e) { if (!c.failure) problems.push(String(e)); }
            if (url && c.failure) problems.push("parsed as " + url.href);
            if (url && !c.failure) {
                for (const k of keys)
                    if (k in c && url[k] !== c[k]) problems.push(k + " " + JSON.stringify(url[k]) + " != " + JSON.stringify(c[k]));
                if ("searchParams" in c && url.searchParams.toString() !== c.searchParams)
                    problems.push("searchParams " + url.searchParams);
                // What a URL serializes to must parse back to itself.
                if (new URL(url.href).href !== url.href) problems.push("href does not round-trip");
            }
            if (URL.canParse(c.input, base) === !!c.failure) problems.push("canParse disagrees");
            if ((URL.parse(c.input, base) === null) !== !!c.failure) problems.push("URL.parse disagrees");
            if (problems.length) failures.push(JSON.stringify(c.input) + " against " + JSON.stringify(c.base) + ": " + problems.join("; "));
            else passed++;
        }
        return { passed, total, failures };
    })JS");
}

TEST_F(UrlTest, MapsEveryHostOfTheSharedIdnaData)
{
    run_data("wpt/url/toascii.json", R"JS((cases) => {
        const failures = [];
        let passed = 0, total = 0;
        for (const c of cases) {
            if (typeof c === "string") continue;
            total++;
            const problems = [];
            let host = null;
            try { host = new URL("https://" + c.input + "/x").host; } catch { }
            if (host !== c.output) problems.push("parsed host " + JSON.stringify(host));
            // The setters keep the old host when the new one is refused.
            const url = new URL("https://x/x");
            url.hostname = c.input;
            if (url.hostname !== (c.output === null ? "x" : c.output)) problems.push("hostname setter " + url.hostname);
            url.host = c.input;
            if (url.host !== (c.output === null ? "x" : c.output)) problems.push("host setter " + url.host);
            if (problems.length) failures.push(JSON.stringify(c.input) + ": " + problems.join("; "));
            else passed++;
        }
        return { passed, total, failures };
    })JS");
}

TEST_F(UrlTest, ParsesEveryCaseOfTheSharedFormData)
{
    run_data("wpt/url/urlencoded-parser-data.json", R"JS((cases) => {
        const failures = [];
        let passed = 0, total = 0;
        for (const c of cases) {
            total++;
            const got = [...new URLSearchParams(c.input)];
            const viaUrl = [...new URL("https://x/?" + c.input).searchParams];
            if (JSON.stringify(got) !== JSON.stringify(c.output)) failures.push(JSON.stringify(c.input) + ": " + JSON.stringify(got));
            else if (JSON.stringify(viaUrl) !== JSON.stringify(c.output)) failures.push(JSON.stringify(c.input) + " via URL: " + JSON.stringify(viaUrl));
            else passed++;
        }
        return { passed, total, failures };
    })JS");
}

TEST_F(UrlTest, SettersFollowTheParserRules)
{
    struct Case {
        std::string_view start, part, value, href;
    };
    for (auto const& c : {
             Case { "https://a.example/p", "protocol", "http", "http://a.example/p" },
             Case { "https://a.example/p", "protocol", "web+x", "https://a.example/p" }, // special stays special
             Case { "web+x://a/p", "protocol", "https", "web+x://a/p" },
             Case { "http://a.example:8080/", "protocol", "https:xyz", "https://a.example:8080/" },
             Case { "https://a.example:8080/", "port", "443", "https://a.example/" },
             Case { "https://a.example/", "port", "99999", "https://a.example/" },
             Case { "https://a.example/", "port", "12ab", "https://a.example:12/" },
             Case { "https://a.example:8080/", "port", "", "https://a.example/" },
             Case { "file:///etc/hosts", "port", "80", "file:///etc/hosts" },
             Case { "file:///etc/hosts", "username", "u", "file:///etc/hosts" },
             Case { "https://a.example/", "username", "us er:@", "https://us%20er%3A%40@a.example/" },
             Case { "https://u@a.example/", "password", "p w", "https://u:p%20w@a.example/" },
             Case { "https://a.example/x", "host", "B.Example:81", "https://b.example:81/x" },
             Case { "https://a.example/x", "hostname", "b.example:81", "https://a.example/x" },
             Case { "https://a.example/x", "host", "", "https://a.example/x" },
             Case { "mailto:me@a.example", "host", "b.example", "mailto:me@a.example" }, // opaque path
             Case { "https://a.example/x", "pathname", "/a b/../c?#", "https://a.example/c%3F%23" },
             Case { "mailto:me@a.example", "pathname", "/x", "mailto:me@a.example" },
             Case { "https://a.example/x", "search", "q=a b#", "https://a.example/x?q=a%20b%23" },
             Case { "https://a.example/x?q", "search", "", "https://a.example/x" },
             Case { "https://a.example/x", "hash", "#f g", "https://a.example/x#f%20g" },
             Case { "https://a.example/x#f", "hash", "", "https://a.example/x" },
             Case { "file://host/share", "host", "localhost", "file:///share" },
             Case { "non-spec:/x", "pathname", "//p", "non-spec:/.//p" },
         }) {
        std::string const script = "{ const u = new URL(" + json::Value(c.start).dump() + "); u." + std::string(c.part)
            + " = " + json::Value(c.value).dump() + "; u.href }";
        SCOPED_TRACE(script);
        EXPECT_EQ(eval(script), json::Value(c.href));
    }
}

TEST_F(UrlTest, HrefSetterReplacesTheUrlOrThrowsAndKeepsIt)
{
    EXPECT_EQ(eval(R"(
        const u = new URL("https://a.example/?a=1");
        const params = u.searchParams;
        let error = null;
        try { u.href = "not a url"; } catch (e) { error = e.constructor.name; }
        const kept = u.href;
        u.href = "https://b.example/?b=2&c=3";
        [error, kept, u.href, [...params].join("|"), u.searchParams === params]
    )"),
        json::Value::parse(R"(["TypeError", "https://a.example/?a=1", "https://b.example/?b=2&c=3", "b,2|c,3", true])"));
}

TEST_F(UrlTest, SearchParamsAndQueryFollowEachOther)
{
    EXPECT_EQ(eval(R"(
        const u = new URL("https://a.example/p?b=2&a=1#h");
        const p = u.searchParams;
        const seen = [];
        p.append("c d", "é&=");
        seen.push(u.href);
        p.sort();
        seen.push(u.search);
        p.delete("a");
        p.set("b", "x");
        seen.push(u.href);
        u.search = "?z=9";
        seen.push(p.get("z"), p.size);
        p.delete("z");
        seen.push(u.href, u.search);
        seen
    )"),
        json::Value::parse(R"([
            "https://a.example/p?b=2&a=1&c+d=%C3%A9%26%3D#h",
            "?a=1&b=2&c+d=%C3%A9%26%3D",
            "https://a.example/p?b=x&c+d=%C3%A9%26%3D#h",
            "9", 1,
            "https://a.example/p#h", ""])"));
}

TEST_F(UrlTest, SearchParamsConstructorsAndMethods)
{
    EXPECT_EQ(eval(R"(
        const out = [];
        out.push(new URLSearchParams("?a=1&a=2&b").toString());
        out.push(new URLSearchParams([["x", 1], new Set(["y", "2"])]).toString());
        out.push(new URLSearchParams({ k: "v", n: null }).toString());
        out.push(new URLSearchParams(new URLSearchParams("m=1")).toString());
        for (const bad of [[["only-one"]], [1]]) {
            try { new URLSearchParams(bad); out.push("no error"); } catch (e) { out.push(e.constructor.name); }
        }
        const p = new URLSearchParams("a=1&b=2&a=3");
        out.push(p.getAll("a"), p.get("zz"), p.has("a", "3"), p.has("a", "4"));
        p.delete("a", "1");
        out.push(p.toString(), p.size);
        // Iteration sees changes made while it runs.
        const seen = [];
        p.forEach((value, name, self) => { seen.push(name + "=" + value); if (seen.length === 1) self.append("c", "4"); });
        out.push(seen, [...p.keys()], [...p.values()]);
        out.push(new URLSearchParams({ "\uD800": "\uDC00" }).toString());
        out.push(new URLSearchParams("x= !'()*-._~").toString());
        out.push(Object.prototype.toString.call(p.entries()), typeof p[Symbol.iterator], p[Symbol.iterator] === p.entries);
        out
    )"),
        json::Value::parse(R"([
            "a=1&a=2&b=",
            "x=1&y=2",
            "k=v&n=null",
            "m=1",
            "TypeError", "TypeError",
            ["1", "3"], null, true, false,
            "b=2&a=3", 2,
            ["b=2", "a=3", "c=4"], ["b", "a", "c"], ["2", "3", "4"],
            "%EF%BF%BD=%EF%BF%BD",
            "x=+%21%27%28%29*-._%7E",
            "[object URLSearchParams Iterator]", "function", true])"));
}

// A long query makes the collector run while the native parser hands its pairs over: every
// pair must come out as it went in, none lost to a collection and then overwritten by the
// strings made after it. The query comes from here, so the parse starts in the fresh engine of
// the test with no collection under way, and the engine's first cycles come soon.
TEST_F(UrlTest, LongQueriesSurviveCollectionsWhileTheyAreParsed)
{
    constexpr int COUNT = 20000;
    std::string query;
    for (int i = 0; i < COUNT; ++i)
        query += (i ? "&name" : "name") + std::to_string(i) + "=value" + std::to_string(i);
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "query", make_string(ctx(), query)));
    EXPECT_EQ(eval("const params = new URLSearchParams(query);\n" + numbered_pairs_check("params")),
        json::Value::parse("[20000, 0]"));
}

TEST_F(UrlTest, BehavesAsAWebInterface)
{
    EXPECT_EQ(eval(R"(
        const out = [];
        const u = new URL("b/c?x#y", "https://user:pw@a.example:8443/a/");
        out.push(JSON.stringify({ u }), String(u), u.origin, u.toJSON() === u.href);
        out.push(URL.canParse("/x"), URL.canParse("/x", "https://a"), URL.parse("nope"), URL.parse("/x", "https://a").href);
        for (const attempt of [() => new URL(), () => new URL("x"), () => new URL("/x", "bad base"), () => URL("https://a"),
                               () => Object.getOwnPropertyDescriptor(URL.prototype, "href").get.call({}),
                               () => new URL(Symbol())]) {
            try { attempt(); out.push("no error"); } catch (e) { out.push(e.constructor.name); }
        }
        const d = Object.getOwnPropertyDescriptor(URL.prototype, "search");
        out.push(typeof d.get, typeof d.set, d.enumerable, URL.length, URLSearchParams.length);
        out.push(Object.prototype.toString.call(u), u.searchParams === u.searchParams);
        out
    )"),
        json::Value::parse(R"([
            "{\"u\":\"https://user:pw@a.example:8443/a/b/c?x#y\"}", "https://user:pw@a.example:8443/a/b/c?x#y",
            "https://a.example:8443", true,
            false, true, null, "https://a/x",
            "TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError",
            "function", "function", true, 1, 0,
            "[object URL]", true])"));
}

TEST(UrlParts, NativeParseAgreesWithTheScriptClass)
{
    auto parts = parse_url("../b?q#f", "HTTP://User@EXAMPLE.com:80/a/x");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->href, "http://User@example.com/b?q#f");
    EXPECT_EQ(parts->hostname, "example.com");
    EXPECT_EQ(parts->port, "");
    EXPECT_EQ(parts->origin, "http://example.com");
    auto idn = parse_url("https://Bücher.example:8443/");
    ASSERT_TRUE(idn);
    EXPECT_EQ(idn->host, "xn--bcher-kva.example:8443");
    auto ip = parse_url("http://0x7f.1/");
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->hostname, "127.0.0.1");
    EXPECT_FALSE(parse_url("http://[::1/"));
    EXPECT_FALSE(parse_url("/relative"));
    EXPECT_FALSE(parse_url("/x", "not a base"));
    // Bytes that are not UTF-8 read as U+FFFD, as a script string would carry them.
    auto bad = parse_url("https://a/\xFF");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->pathname, "/%EF%BF%BD");
}

}
}
