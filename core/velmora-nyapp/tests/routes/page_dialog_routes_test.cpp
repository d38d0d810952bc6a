// The dialog routes: what a page's request becomes for the user interface, and how the user's
// answer, or its absence, comes back to the page.

#include <velmora/nyapp/routes/page_dialog_routes.h>

#include "routes/route_fixture.h"

#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/ui_callbacks.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

class DialogRoutes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_page_dialog_routes(bed.registry)); }

    // Every dialog the user interface is asked for is answered with `text` (or, when it is
    // empty, removed unanswered, as a user interface without dialogs does).
    void answer_with(std::string text)
    {
        bed.workers.bed.ui->on_callback_id = [text](std::string const&, std::uint64_t id) {
            if (text.empty())
                messaging::remove_callback(id);
            else
                messaging::invoke_callback(id, messaging::CallbackResult::success(text));
        };
    }

    std::vector<std::string> last_args()
    {
        auto calls = bed.workers.bed.ui->calls();
        return calls.empty() ? std::vector<std::string> {} : calls.back().args;
    }

    RouteBed bed;
};

TEST_F(DialogRoutes, AModalRequestReachesTheUserInterfaceAndItsAnswerThePage)
{
    answer_with(R"({"confirm":true})");
    EXPECT_EQ(bed.call("ui.showModal",
                  R"({"title":"Delete?","content":"It goes for good","showCancel":false,"cancelText":"No",)"
                  R"("cancelColor":null,"confirmText":"Yes","confirmColor":"#FF0000"})"),
        R"({"confirm":true})");
    EXPECT_EQ(last_args(),
        (std::vector<std::string> { bed.app->appid(), "Delete?", "It goes for good", "false", "No", "", "Yes", "#FF0000" }));

    // Every key may be left out: a dialog with a cancel button and the interface's own words.
    answer_with(R"({"confirm":false})");
    EXPECT_EQ(bed.call("ui.showModal", "{}"), R"({"confirm":false})");
    EXPECT_EQ(last_args(), (std::vector<std::string> { bed.app->appid(), "", "", "true", "", "", "", "" }));
}

TEST_F(DialogRoutes, AnActionSheetRequestNeedsItsLabels)
{
    answer_with(R"({"tapIndex":1})");
    EXPECT_EQ(bed.call("ui.showActionSheet", R"({"itemList":["Copy","Delete"],"cancelText":"Cancel","itemColor":"#007AFF"})"),
        R"({"tapIndex":1})");
    EXPECT_EQ(last_args(), (std::vector<std::string> { bed.app->appid(), "Copy", "Delete", "Cancel", "#007AFF" }));

    struct Case {
        std::string_view input;
        std::string_view failure;
    };
    Case const cases[] = {
        { R"({"itemList":[]})", "Invalid parameter: itemList cannot be empty" },
        { R"({"cancelText":"Cancel"})", "missing field `itemList`" },
        { R"({"itemList":"Copy"})", "invalid type" },
    };
    auto const asked = bed.workers.bed.ui->calls().size();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_NE(bed.call("ui.showActionSheet", std::string(c.input)).find(c.failure), std::string::npos)
            << bed.call("ui.showActionSheet", std::string(c.input));
    }
    EXPECT_EQ(bed.workers.bed.ui->calls().size(), asked) << "a refused request shows nothing";
}

TEST_F(DialogRoutes, ADialogWithoutAnAnswerFailsInsteadOfWaiting)
{
    answer_with("");
    EXPECT_EQ(bed.call("ui.showModal", "{}"), "Runtime error: the user interface closed the dialog without an answer");
    bed.workers.bed.ui->on_callback_id = [](std::string const&, std::uint64_t id) {
        messaging::invoke_callback(id, messaging::CallbackResult::failure(1));
    };
    EXPECT_EQ(bed.call("ui.showActionSheet", R"({"itemList":["A"]})"),
        "Runtime error: the user interface could not show the dialog");
    // A page that goes while the dialog is open ends the wait.
    bed.workers.bed.ui->on_callback_id = nullptr;
    EXPECT_NE(bed.call("ui.showModal", "{}", std::nullopt, std::nullopt, true).find("Canceled"), std::string::npos);
}

}
