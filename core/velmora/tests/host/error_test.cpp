/*
 * Checks the core error type: which kind a platform error is converted to, and the text to_string
 * builds from a prefix and the detail.
 */
#include <velmora/host/error.h>
#include <velmora/platform/error.h>

#include <gtest/gtest.h>

using velmora::error::Error;
using velmora::platform::PlatformError;

TEST(CoreError, ConvertsPlatformErrorsByKind)
{
    struct Case {
        PlatformError from;
        Error::Kind kind;
        char const* text;
    };
    // Several platform kinds share one core kind: not_supported and invalid_parameter both end as
    // InvalidRequest with the same prefix. A business error has no kind of its own either; its
    // number lives on in the text, as "code 42".
    Case const cases[] = {
        { PlatformError::platform("Failed to show"), Error::Kind::Platform, "platform error: Failed to show" },
        { PlatformError::not_supported("wifi"), Error::Kind::InvalidRequest, "invalid request: wifi" },
        { PlatformError::asset_not_found("app.json"), Error::Kind::NotFound, "not found: app.json" },
        { PlatformError::invalid_parameter("id"), Error::Kind::InvalidRequest, "invalid request: id" },
        { PlatformError::business(42), Error::Kind::Platform, "platform error: business error: code 42" },
        { PlatformError::callback_dropped(), Error::Kind::Internal, "internal error: platform callback dropped" },
        { PlatformError::page_chrome_presenter_not_mounted(), Error::Kind::Platform,
            "platform error: page chrome presenter not mounted" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.from.to_string());
        auto converted = Error::from(c.from);
        EXPECT_EQ(converted.kind(), c.kind);
        EXPECT_EQ(converted.to_string(), c.text);
    }
}

TEST(CoreError, DisplaysLowerCaseTexts)
{
    EXPECT_EQ(Error::permission_denied("x").to_string(), "permission denied: x");
    // The words after the prefix are the standard error code's own message, so they follow the
    // system's wording and keep its capital letter.
    EXPECT_EQ(Error::io(std::make_error_code(std::errc::no_such_file_or_directory)).to_string(),
        "I/O error: No such file or directory");
    // A failed task shows two prefixes, the general one for internal errors and then "task
    // failed", ahead of the reason.
    EXPECT_EQ(Error::task_failed("cancelled").to_string(), "internal error: task failed: cancelled");
}
