// Modal dialogs and action sheets: what the page is sent for a script's options, what is
// thrown at the call, and how the page's answers are read.

#include "logic_fixture.h"
#include "ui/ui_dialogs.h"
#include "ui/ui_members.h"

#include <velmora/logic/call/i18n.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/log/log_manager.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// Drives the option readers directly, with no app or page behind them. Both helpers return either
// the parameters or the failure as JSON, so a single table can hold accepted and refused options
// side by side.
class Dialogs : public LogicScriptTest {
protected:
    JSValueRef value(std::string_view source)
    {
        // A source that does not evaluate is recorded as a failure and replaced by undefined, so
        // the test goes on to its next case.
        auto evaluated = script::evaluate(ctx(), source);
        EXPECT_TRUE(evaluated) << source;
        return evaluated ? *evaluated : JSValueMakeUndefined(ctx());
    }

    // The parameters sent for the options, or [code, message] of the failure.
    json::Value modal(std::string_view options)
    {
        auto read = ui::read_modal_options(ctx(), value(options));
        if (!read)
            return json::Value { read.error().code.value_or(""), read.error().message };
        return ui::modal_params(*read);
    }
    json::Value sheet(std::string_view options)
    {
        auto read = ui::read_action_sheet_options(ctx(), value(options));
        if (!read)
            return json::Value { read.error().code.value_or(""), read.error().message };
        // The rules on ids and labels are a separate step after conversion, so an item of the
        // wrong shape is reported as a conversion failure and never reaches this check.
        if (!ui::action_items_valid(read->items))
            return "invalid items";
        return ui::action_sheet_params(*read);
    }
};

TEST_F(Dialogs, ModalOptionsBecomeTheSevenParametersWithTheLanguagesButtons)
{
    struct Case {
        std::string_view language;
        std::string_view options;
        std::string_view sent;
    };
    // Absent fields take defaults: an empty title and content, a shown cancel button, null colors
    // and button texts in the current language. In the last case the number 7 becomes the string
    // "7", a null confirmText falls back to "Confirm" and the unknown key is dropped.
    Case const cases[] = {
        { "en-US", "({ content: 'Saved' })",
            R"({"title":"","content":"Saved","showCancel":true,"cancelText":"Cancel","cancelColor":null,"confirmText":"Confirm","confirmColor":null})" },
        { "zh-Hans-CN", "({})",
            R"({"title":"","content":"","showCancel":true,"cancelText":"取消","cancelColor":null,"confirmText":"确定","confirmColor":null})" },
        { "en-US", "({ title: 7, showCancel: false, cancelText: 'No', cancelColor: 'red', confirmText: null, extra: 1 })",
            R"({"title":"7","content":"","showCancel":false,"cancelText":"No","cancelColor":"red","confirmText":"Confirm","confirmColor":null})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        // Must be set before the options are read, because the default button texts are chosen by
        // it.
        m_language = c.language;
        // Compares the serialized text, so the order of the seven keys counts as well as their
        // values.
        EXPECT_EQ(modal(c.options).dump(), c.sent);
    }
}

TEST_F(Dialogs, BadModalOptionsAreThrownNamingTheField)
{
    struct Case {
        std::string_view options;
        json::Value failure;
    };
    // The messages name fields in snake case though the script writes them in camel case:
    // showCancel is reported as 'show_cancel'. Booleans are not coerced, so 'no' is refused, while
    // a string field takes whatever converts to a string and fails on a symbol, which does not.
    Case const cases[] = {
        { "3", json::Value { "E_TYPE", "Not JS Object" } },
        { "({ showCancel: 'no' })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'show_cancel': expected a boolean, got string" } },
        { "({ confirmColor: Symbol('c') })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'confirm_color': Cannot convert a symbol to a string" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(modal(c.options), c.failure);
    }
}

TEST_F(Dialogs, ActionSheetOptionsSendTheLabelsOnly)
{
    struct Case {
        std::string_view options;
        json::Value sent;
    };
    // Ids are checked but not sent, so the page only knows positions. A numeric id is accepted, a
    // label of one space counts as non-empty, and cancelText is not taken from the script. For a
    // bad item the message nests: the outer part names 'items', the inner one the cause. The
    // length cases run from 2 ** 32 - 1, the longest possible array, down to 10001, one past the
    // bound, whose prototype would supply a valid item at each index; it is still refused for its
    // length.
    Case const cases[] = {
        { "({ items: [{ id: 'a', label: 'Copy' }, { id: 'b', label: 'Delete', extra: 1 }] })",
            json::Value::parse(R"({"itemList":["Copy","Delete"],"cancelText":"Cancel","itemColor":"#007AFF"})") },
        { "({ items: [{ id: 7, label: ' ' }, { id: 8, label: ' ' }], itemColor: '#FF0000', cancelText: 'ignored' })",
            json::Value::parse(R"({"itemList":[" "," "],"cancelText":"Cancel","itemColor":"#FF0000"})") },
        // Conversion accepts an empty list; the member refuses it once the app is found.
        { "({ items: [] })", json::Value::parse(R"({"itemList":[],"cancelText":"Cancel","itemColor":"#007AFF"})") },
        { "({ items: [{ id: 'a', label: 'A' }, { id: 'a', label: 'B' }] })", "invalid items" },
        { "({ items: [{ id: '', label: 'A' }] })", "invalid items" },
        { "({ items: [{ id: 'a', label: '' }] })", "invalid items" },
        { "({})", json::Value { "E_MISSING_PROPERTY", "Required field 'items' is missing" } },
        { "({ items: 'a' })", json::Value { "E_INVALID_ARG", "Failed to convert field 'items': Not JS Array" } },
        { "({ items: [1] })", json::Value { "E_INVALID_ARG", "Failed to convert field 'items': Not JS Object" } },
        { "({ items: [{ label: 'A' }] })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'items': Required field 'id' is missing" } },
        { "({ items: [{ id: 'a', label: 'A' }], itemColor: Symbol('c') })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'item_color': Cannot convert a symbol to a string" } },
        // A length costs the script nothing: nothing is reserved or read by it past the bound.
        { "({ items: Object.assign([], { length: 2 ** 32 - 1 }) })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'items': expected at most 10000 elements, got 4294967295" } },
        { "({ items: Object.assign([], { length: 5e7 }) })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'items': expected at most 10000 elements, got 50000000" } },
        { "({ items: Object.setPrototypeOf(Object.assign([], { length: 10001 }), new Proxy([], { get: () => ({ id: 'x', label: 'y' }) })) })",
            json::Value { "E_INVALID_ARG", "Failed to convert field 'items': expected at most 10000 elements, got 10001" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(sheet(c.options), c.sent);
    }
}

TEST_F(Dialogs, ThePagesAnswersAreReadStrictly)
{
    // Reduces an answer to one word, or to the error text when it cannot be decoded.
    auto modal_answer = [](std::string_view text) -> std::string {
        auto read = nyapp::pages::decode_view_call_result<ui::ViewModalResult>("ui.showModal", text);
        return read ? (read->confirm ? "confirm" : "cancel") : read.error().to_string();
    };
    EXPECT_EQ(modal_answer(R"({"confirm":true,"cancel":false})"), "confirm");
    // The answer may also be an array holding the fields by position, here confirm alone.
    EXPECT_EQ(modal_answer("[false]"), "cancel");
    // None of these is guessed at: a missing confirm, a number in place of a boolean, an array
    // with one element too many, and a bare boolean.
    for (auto text : { "{}", R"({"confirm":1})", "[true,false]", "true" })
        EXPECT_TRUE(modal_answer(text).starts_with("Bridge error: Failed to decode view response for 'ui.showModal': ")) << text;

    auto sheet_answer = [](std::string_view text, std::size_t count) -> std::string {
        auto read = nyapp::pages::decode_view_call_result<ui::ViewActionSheetResult>("ui.showActionSheet", text);
        if (!read)
            return read.error().to_string();
        // The index is judged against the number of items the sheet was opened with, a rule that
        // decoding alone cannot apply.
        auto position = ui::chosen_position(read->tap_index, count);
        if (!position)
            return position.error().data ? position.error().data->value("detail", "") : position.error().message;
        // Two layers are unwrapped: the outer one held an error, handled above, and the inner one
        // is empty when the user canceled.
        return *position ? std::to_string(**position) : "canceled";
    };
    EXPECT_EQ(sheet_answer(R"({"tapIndex":1})", 2), "1");
    // -1 is the one negative index with a meaning, cancellation. With two items the valid
    // positions are 0 and 1, so 2 is outside and -2 is neither an item nor a cancellation.
    EXPECT_EQ(sheet_answer("[-1]", 2), "canceled");
    EXPECT_EQ(sheet_answer(R"({"tapIndex":2})", 2), "ActionSheet callback invalid payload: tapIndex 2 is outside items length 2");
    EXPECT_EQ(sheet_answer(R"({"tapIndex":-2})", 2),
        "ActionSheet callback invalid payload: tapIndex -2 is not a cancellation or item index");
    // A fraction is not rounded and a numeric string is not converted.
    for (auto text : { R"({"tapIndex":1.5})", R"({"tapIndex":"1"})", "{}" })
        EXPECT_TRUE(sheet_answer(text, 2).starts_with("Bridge error: Failed to decode view response for 'ui.showActionSheet': "))
            << text;
}

// The thrown error keeps the words its callers compare; the log tells the author which member,
// which argument and what it must be, and the line of the script that made the call.
TEST_F(Dialogs, AnArgumentAMemberCannotTakeIsNamedInTheLogWithTheCallersLine)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // Subscribed before the calls below, so that their warnings are there to be collected.
    auto receiver = log::LogManager::init([](log::LogMessage const&) { }).subscribe();
    auto thrown = script::evaluate(ctx(), "\n\n  ny.showToast(\"Saved\");\n", "pages/home/index.js");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, "E_TYPE");
    EXPECT_EQ(thrown.error().message, "Not JS Object");
    EXPECT_EQ(eval("(() => { try { ny.alert({ showCancel: 'no' }); } catch (e) { return e.message; } })()"),
        "Failed to convert field 'show_cancel': expected a boolean, got string");

    std::vector<std::string> lines;
    // Takes what has already been queued without blocking, and stops at the first result that is
    // not a message.
    for (;;) {
        auto received = receiver.try_recv();
        auto* record = std::get_if<log::LogMessage>(&received);
        if (!record)
            break;
        // Other levels are skipped, so unrelated log output does not disturb the count of two, one
        // warning for each refused call.
        if (record->level == log::LogLevel::Warn)
            lines.push_back(record->message);
    }
    ASSERT_EQ(lines.size(), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(lines[0], "ny.showToast: argument 1 must be an object, not the string \"Saved\" (E_TYPE Not JS Object) "
                        "at pages/home/index.js:3:15");
    EXPECT_EQ(lines[1], "ny.alert: Failed to convert field 'show_cancel': expected a boolean, got string (E_INVALID_ARG) at line 1:24");
}

TEST_F(Dialogs, MembersThrowAtTheCallAndRejectWithoutALiveApp)
{
    ASSERT_TRUE(install_ny_api(*m_context, app_info(NyAppSessionClass::Standard)));
    // The try block would return 'returned' if the member gave back a promise for bad options, so
    // this tells a throw at the call from a later rejection.
    EXPECT_EQ(eval("(() => { try { ny.confirm(5); return 'returned'; } catch (e) { return [e.code, e.message]; } })()"),
        (json::Value { "E_TYPE", "Not JS Object" }));
    EXPECT_EQ(eval("(() => { try { ny.alert({ showCancel: 'no' }); return 'returned'; } catch (e) { return e.code; } })()"),
        "E_INVALID_ARG");
    // These options all convert, so each call returns a promise, and its rejection is stored as a
    // pair of the code and the detail, or the message when the error carries no data.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.settled = [];
        const calls = [() => ny.alert({}), () => ny.confirm({}), () => ny.showModal({}),
            () => ny.showActionSheet({ items: [{ id: 'a', label: 'A' }, { id: 'a', label: 'B' }] }),
            () => ny.showActionSheet({ items: [{ id: 'a', label: 'A' }] })];
        for (const call of calls)
            call().then(() => settled.push("resolved"), (e) => settled.push([e.code, e.data ? e.data.detail : e.message]));
    )"));
    // Each of the five calls adds one entry when it settles, and the list is compared in that
    // order.
    ASSERT_TRUE(run_until_true("settled.length === 5"));
    auto const lookup = json::Value { "E_INTERNAL", "NyApp runtime context not set in JSContext" };
    // The item rules come before the app is looked up.
    EXPECT_EQ(eval("settled"), json::Value::array({ lookup, lookup, lookup, json::Value { "E_INVALID_ARG", "Action items need unique non-empty ids and non-empty labels" }, lookup }));
}

}
}
