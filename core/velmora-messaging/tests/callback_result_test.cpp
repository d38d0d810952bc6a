/*
 * Checks how a reported (ok, text) pair becomes a callback result: success text is kept as it is,
 * while failure text is parsed strictly or replaced by the fallback code.
 */
#include "test_printers.h"

#include <velmora/messaging/callback_result.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

using velmora::messaging::callback_result_from_bridge;
using velmora::messaging::CallbackResult;

TEST(CallbackResultFromBridge, PassesSuccessTextThroughUnchanged)
{
    // "12" and "-3" look like codes, yet with ok set the text is never parsed.
    for (std::string_view text : { "", "{\"a\":1}", "12", "-3" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(callback_result_from_bridge(true, text), CallbackResult::success(std::string(text)));
    }
}

TEST(CallbackResultFromBridge, ReadsFailureCodesAndFallsBackTo1000)
{
    struct Case {
        std::string_view text;
        std::uint32_t code;
    };
    // "+007" loses its plus and reads as 7, while "++5" still starts with a plus and falls back.
    // Leading zeros do not count towards overflow, but 4294967296 is one past the 32-bit maximum.
    for (auto const& c : {
             Case { "7", 7 },
             Case { "+42", 42 },
             Case { "0", 0 },
             Case { "+007", 7 },
             Case { "4294967295", 4294967295u },
             Case { "000000000000000000004294967295", 4294967295u },
             Case { "", 1000 },
             Case { "+", 1000 },
             Case { "++5", 1000 },
             Case { "+-5", 1000 },
             Case { "-5", 1000 },
             Case { "-0", 1000 },
             Case { "4294967296", 1000 },
             Case { "99999999999999999999999", 1000 },
             Case { "12a", 1000 },
             Case { "abc", 1000 },
             Case { " 12", 1000 },
             Case { "12 ", 1000 },
             Case { "0x10", 1000 },
             Case { "1.5", 1000 },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(callback_result_from_bridge(false, c.text), CallbackResult::failure(c.code));
    }
}
