// The routing members of `ny` read their arguments at the call and throw at once when they
// cannot; everything after that settles the promise. Moving the page stack itself is the
// page host's (tested with it).

#include "call/arguments.h"
#include "logic_fixture.h"

#include <velmora/logic/ny/ny_api.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// Runs the routing calls of `ny` in a script context that has the api installed but no live app,
// so a call can end in two ways: a throw on the spot or a promise that later rejects. The fixture
// turns the first outcome into a JSON value for table tests, and a second test lets the promises
// settle on the loop. The last test skips the members and reads `delta` straight through the
// argument reader.
class Routing : public LogicScriptTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the next line dereferences m_context, which
        // this class does not create itself.
        LogicScriptTest::SetUp();
        ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    }

    // [code, message] of what the call throws, or "returned a promise".
    json::Value thrown(std::string_view call)
    {
        // Doubled braces are fmt's escape for literal ones; the single `{}` after `const p =`
        // takes the call. The empty catch handler keeps the later rejection of a returned promise
        // from going unhandled.
        return eval(fmt::format(R"((() => {{
            try {{ const p = {}; if (p instanceof Promise) {{ p.catch(() => {{}}); return "returned a promise"; }} return "returned"; }}
            catch (e) {{ return [e.code, e.message]; }} }})())",
            call));
    }
};

TEST_F(Routing, BadArgumentsThrowAtTheCall)
{
    struct Case {
        std::string_view call;
        json::Value outcome;
    };
    // A string or null in place of the options fails as a whole, with no field named, while a bad
    // member is named. For navigateBack an explicit null is refused although leaving the argument
    // out is accepted.
    Case const cases[] = {
        { "ny.navigateTo()", json::Value { "E_INVALID_ARG", "1 arguments required, but 0 found" } },
        { "ny.reLaunch('home')", json::Value { "E_TYPE", "Not JS Object" } },
        { "ny.redirectTo({ page: 'home', query: 'a=1' })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'query': expected an object" } },
        { "ny.switchTab({ page: { toString() { throw new Error('no text'); } } })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'page': no text" } },
        { "ny.navigateTo({ page: 'home', path: Symbol('p') })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'path': Cannot convert a symbol to a string" } },
        { "ny.navigateBack(null)", json::Value { "E_TYPE", "Not JS Object" } },
        { "ny.navigateBack({ delta: '2' })", json::Value { "E_INVALID_ARG", "Failed to convert field 'delta': expected a number, got string" } },
        // Given as text, as a number or left out, the targets wait for the page host.
        { "ny.navigateTo({ page: 5, query: [1] })", "returned a promise" },
        { "ny.navigateBack()", "returned a promise" },
        { "ny.navigateBack({ delta: null })", "returned a promise" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(thrown(c.call), c.outcome);
    }
}

TEST_F(Routing, WithoutALiveAppThePromiseRejectsWithTheLookupError)
{
    // A synchronous throw would end the loop before both handlers are attached, so reaching two
    // entries also shows that neither call threw.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.settled = [];
        for (const call of [() => ny.navigateTo({ page: 'home' }), () => ny.navigateBack()])
            call().then(() => settled.push("resolved"), (e) => settled.push([e.code, e.message]));
    )"));
    ASSERT_TRUE(run_until_true("settled.length === 2"));
    auto const lookup = json::Value { "E_INTERNAL", "NyApp runtime context not set in JSContext" };
    // Both entries are equal, so the order in which the two promises settle does not matter.
    EXPECT_EQ(eval("settled"), json::Value::array({ lookup, lookup }));
}

TEST_F(Routing, DeltaConvertsAsAnUnsignedThirtyTwoBitInteger)
{
    struct Case {
        std::string_view source;
        std::optional<std::uint32_t> delta;
    };
    // The fraction is cut and the rest wraps modulo 4294967296: 4294967298 leaves 2 and -1 becomes
    // 4294967295. NaN and Infinity give 0, which differs from an absent or undefined member, which
    // gives no value.
    Case const cases[] = { { "({ delta: 2.9 })", 2u }, { "({ delta: -1 })", 4294967295u }, { "({ delta: NaN })", 0u },
        { "({ delta: Infinity })", 0u }, { "({ delta: 4294967298 })", 2u }, { "({ delta: 0 })", 0u },
        { "({ delta: undefined })", std::nullopt }, { "({})", std::nullopt } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        // The parentheses in each source make the braces an object literal; bare braces would be
        // parsed as a block.
        auto value = script::evaluate(ctx(), c.source);
        ASSERT_TRUE(value);
        auto delta = args::optional_uint32(ctx(), JSValueToObject(ctx(), *value, nullptr), "delta", "delta");
        // Two layers are checked: this one is whether the reading failed, and the value inside may
        // still be empty for an absent member.
        ASSERT_TRUE(delta) << delta.error().text();
        EXPECT_EQ(*delta, c.delta);
    }
}

}
}
