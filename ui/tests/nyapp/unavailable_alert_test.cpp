/*
 * Checks which status texts produce an alert and which text keys it is built from. The lookup
 * passed in returns each key unchanged, so the expected strings are the keys themselves and no
 * translation is involved.
 */
#include <velmora/ui/nyapp/chrome/unavailable_alert.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp {
namespace {

TEST(UnavailableAlert, OnlyMaintenanceAndSuspensionAreShownWithTheirOwnText)
{
    auto const keys = [](std::string_view key) { return std::string(key); };
    struct Case {
        std::string_view status;
        std::optional<std::string> informative;
    };
    // The status must match exactly: a capital letter or a leading space gives no alert, just like
    // an empty status.
    for (auto const& c : {
             Case { "maintain", "ny_nyapp_unavailable_maintain" },
             Case { "suspended", "ny_nyapp_unavailable_suspended" },
             Case { "Maintain", std::nullopt },
             Case { " suspended", std::nullopt },
             Case { "normal", std::nullopt },
             Case { "", std::nullopt },
         }) {
        SCOPED_TRACE(c.status);
        auto alert = unavailable_alert(c.status, keys);
        // Stops the test on a mismatch, so the expected text read below is known to be present.
        ASSERT_EQ(alert.has_value(), c.informative.has_value());
        if (!alert)
            continue;
        EXPECT_EQ(alert->message, "ny_nyapp_unavailable_title");
        EXPECT_EQ(alert->informative, *c.informative);
        EXPECT_EQ(alert->button, "ny_common_ok");
    }
}

}
}
