// ny.showToast reads its options at the call: what it sends to the page, and what it throws.

#include "logic_fixture.h"
#include "ui/ui_members.h"

#include <velmora/logic/ny/ny_api.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// Checks how toast options turn into page parameters by calling the option reader directly,
// without installing the api or needing a page. The fixture evaluates the options as script and
// folds success and failure into one JSON value, so that tables can compare either. The last test
// installs the api itself and goes through the real members, to show which failures are thrown and
// which reject.
class Toasts : public LogicScriptTest {
protected:
    // The parameters sent for the options, or [code, message] of the failure.
    json::Value params(std::string_view options)
    {
        auto value = script::evaluate(ctx(), options);
        // Options that do not even evaluate come back as a plain string, which cannot equal the
        // [code, message] arrays or the dumped objects that the tables expect.
        if (!value)
            return "error: " + value.error().text();
        auto read = ui::read_toast_options(ctx(), *value);
        if (!read)
            return json::Value { read.error().code.value_or(""), read.error().message };
        return *read;
    }
};

TEST_F(Toasts, OptionsBecomeTheSixParametersInOrderWithTheirDefaults)
{
    struct Case {
        std::string_view options;
        std::string_view sent;
    };
    // A null icon falls back to its default, but a null or undefined title is turned into text
    // because the key is present. NaN has no JSON form and is dumped as null, while 0 and -5 pass
    // unchanged. Unknown members such as `extra` are dropped.
    Case const cases[] = {
        { "({ title: 'Saved' })", R"({"title":"Saved","icon":"none","image":null,"duration":1500,"mask":false,"position":"center"})" },
        { "({ title: 'A', icon: null, image: 'ny://a.png', durationMs: 0, mask: true, position: 'top', extra: 1 })",
            R"({"title":"A","icon":"none","image":"ny://a.png","duration":0,"mask":true,"position":"top"})" },
        { "({ title: null, icon: 5, durationMs: -5 })",
            R"({"title":"null","icon":"5","image":null,"duration":-5,"mask":false,"position":"center"})" },
        { "({ title: undefined, durationMs: NaN })",
            R"({"title":"undefined","icon":"none","image":null,"duration":null,"mask":false,"position":"center"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        // Comparing the dumped text rather than the values makes the order of the keys part of the
        // check.
        EXPECT_EQ(params(c.options).dump(), c.sent);
    }
}

TEST_F(Toasts, BadOptionsFailBeforeAnythingIsSent)
{
    struct Case {
        std::string_view options;
        json::Value failure;
    };
    // A missing title is told apart from one that is present but undefined, which the table above
    // accepts. The script writes `durationMs`, yet the message names the field `duration`, the
    // name under which it is sent.
    Case const cases[] = {
        { "'Saved'", json::Value { "E_TYPE", "Not JS Object" } },
        { "({})", json::Value { "E_MISSING_PROPERTY", "Required field 'title' is missing" } },
        { "({ title: 'A', durationMs: '2000' })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'duration': expected a number, got string" } },
        { "({ title: 'A', mask: 1 })", json::Value { "E_INVALID_ARG", "Failed to convert field 'mask': expected a boolean, got number" } },
        { "({ title: 'A', position: Symbol('p') })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'position': Cannot convert a symbol to a string" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(params(c.options), c.failure);
    }
}

TEST_F(Toasts, MembersThrowAtTheCallAndRejectWithoutALiveApp)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // Without an argument showToast reports a value that is not an object, not a count of
    // arguments. The parentheses around the expected value keep its commas from splitting the
    // macro's arguments.
    EXPECT_EQ(eval("(() => { try { ny.showToast(); return 'returned'; } catch (e) { return [e.code, e.message]; } })()"),
        (json::Value { "E_TYPE", "Not JS Object" }));
    // hideToast takes no options, so only the missing app can stop it; showToast gets valid ones
    // here to reach that same step.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.settled = [];
        for (const call of [() => ny.showToast({ title: 'A' }), () => ny.hideToast()])
            call().then(() => settled.push("resolved"), (e) => settled.push([e.code, e.message]));
    )"));
    ASSERT_TRUE(run_until_true("settled.length === 2"));
    auto const lookup = json::Value { "E_INTERNAL", "NyApp runtime context not set in JSContext" };
    EXPECT_EQ(eval("settled"), json::Value::array({ lookup, lookup }));
}

}
}
