// ny.setMoreActions: which entries are taken, what a refused one throws, and the event names
// that carry a choice back.

#include "logic_fixture.h"
#include "ui/ui_members.h"

#include <velmora/logic/ny/ny_api.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// Reads one entry directly through ui::read_more_action, so the entry rules are tested without an
// installed API or an app.
class MoreActions : public LogicScriptTest {
protected:
    // "label|icon" of the entry, or the message thrown.
    std::string item(std::string_view source)
    {
        auto value = script::evaluate(ctx(), source);
        if (!value || !JSValueIsObject(ctx(), *value))
            return "not an object";
        // The conversion gets no place for an exception, which is fine only because the value was
        // found to be an object just above.
        auto read = ui::read_more_action(ctx(), JSValueToObject(ctx(), *value, nullptr));
        if (!read)
            return read.error().message;
        return read->label + "|" + read->icon;
    }
};

TEST_F(MoreActions, EntriesAreTrimmedAndCheckedKeyByKey)
{
    struct Case {
        std::string_view item;
        std::string_view outcome;
    };
    Case const cases[] = {
        { "({ label: '  Star  ', icon: ' img/a.png ', onClick() {} })", "Star|img/a.png" },
        { "({ label: 'Star', icon: 'ny://icons/star.png', onClick: () => 1 })", "Star|ny://icons/star.png" },
        { "({ label: 'Star', icon: './img/missing.png', onClick() {} })", "Star|./img/missing.png" },
        { "({ label: 'Star', icon: 'a.png', onClick() {}, id: 1 })", "unknown More action field 'id'" },
        { "({ label: 'Star', onClick() {} })", "More action icon must be a string" },
        { "({ label: 'Star', icon: 5, onClick() {} })", "More action icon must be a string" },
        { "({ label: '   ', icon: 'a.png', onClick() {} })", "More action label must not be empty" },
        { "({ label: 'St\\u0085ar', icon: 'a.png', onClick() {} })", "More action label must not contain control characters" },
        { "({ label: 'Star', icon: 'a\\tb.png', onClick() {} })", "More action icon must not contain control characters" },
        { "({ label: 'Star', icon: 'https://example.com/a.png', onClick() {} })",
            "More action icon 'https://example.com/a.png' must be an nyapp-accessible local resource path" },
        { "({ label: 'Star', icon: '/etc/a.png', onClick() {} })",
            "More action icon '/etc/a.png' must be an nyapp-accessible local resource path" },
        { "({ label: 'Star', icon: 'img/../../a.png', onClick() {} })",
            "More action icon 'img/../../a.png' must be an nyapp-accessible local resource path" },
        { "({ label: 'Star', icon: 'a.png', onClick: 'go' })", "More action onClick must be a function" },
        // The icon is checked before the label.
        { "({ label: '', icon: 'file:a.png', onClick() {} })",
            "More action icon 'file:a.png' must be an nyapp-accessible local resource path" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(item(c.item), c.outcome);
    }
}

TEST_F(MoreActions, AChoiceIsNamedByGenerationAndPosition)
{
    // The generation comes first, then the position in the list, so the first entries of two lists
    // with different generations have different names.
    EXPECT_EQ(ui::more_action_event_name(12, 0), "ny.moreActions:12:0");
}

TEST_F(MoreActions, TheListIsCheckedBeforeTheAppIsLookedFor)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // Returns the message thrown at the call, or 'returned' when nothing was thrown.
    auto thrown = [&](std::string_view call) {
        return eval(std::string("(() => { try { ") + std::string(call) + "; return 'returned'; } catch (e) { return e.message; } })()");
    };
    EXPECT_EQ(thrown("ny.setMoreActions('Star')"), "Not JS Array");
    EXPECT_EQ(thrown("ny.setMoreActions([1])"), "Not JS Object");
    // The eight empty objects are invalid entries too, yet the count is what gets reported, so it
    // is checked before any entry is read.
    EXPECT_EQ(thrown("ny.setMoreActions(Array.from({ length: 8 }, () => ({})))"), "setMoreActions accepts at most 7 items");
    // An empty list breaks no rule, so this call gets as far as the app lookup and fails there.
    EXPECT_EQ(thrown("ny.setMoreActions([])"), "NyApp runtime context not set in JSContext");
}

}
}
