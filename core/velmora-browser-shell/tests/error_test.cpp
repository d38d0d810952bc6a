#include <velmora/browser_shell/error.h>

#include "shell_error.h"

#include <velmora/nyapp/package/error.h>
#include <velmora/shell/error.h>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velmora::browser_shell {
namespace {

using nyapp::NyAppError;

// A route hands these failures to the mini-app as the runtime's errors: the kind, the text
// and the display text must be the ones the runtime's own error of that kind has.
TEST(BrowserShellError, CrossesAsTheRuntimesErrorOfTheSameKindAndText)
{
    struct Case {
        BrowserShellError error;
        NyAppError expected;
        std::string_view display;
    };
    std::vector<Case> const cases {
        { BrowserShellError::resource_not_found("browser asset a.json (gone)"),
            NyAppError::resource_not_found("browser asset a.json (gone)"), "browser asset a.json (gone) not found" },
        { BrowserShellError::invalid_json_file("nyapp.json: bad"), NyAppError::invalid_json_file("nyapp.json: bad"),
            "nyapp.json: bad is not valid JSON file" },
        { BrowserShellError::invalid_parameter("group already exists: Work"),
            NyAppError::invalid_parameter("group already exists: Work"),
            "Invalid parameter: group already exists: Work" },
        { BrowserShellError::bridge("JSON Processing Error: bad"), NyAppError::bridge("JSON Processing Error: bad"),
            "Bridge error: JSON Processing Error: bad" },
        { BrowserShellError::io("mkdir /x: denied"), NyAppError::io("mkdir /x: denied"),
            "I/O error: mkdir /x: denied" },
        { BrowserShellError::runtime("browser history database: locked"),
            NyAppError::runtime("browser history database: locked"),
            "Runtime error: browser history database: locked" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.display));
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.to_string(), c.expected.to_string());
        EXPECT_EQ(to_nyapp_error(c.error), c.expected);
    }
}

// A pin refusal travels in the shell error whole and reaches the mini-app as the answer the shell
// routes give for it: the pin limit keeps its host code and detail.
TEST(BrowserShellError, AShellRefusalCrossesAsTheShellRoutesAnswer)
{
    for (auto const& refused : { shell::ShellError::pin_limit(8),
             shell::ShellError::invalid_state("reorder requires every current Pin exactly once"),
             shell::ShellError::pins_changed() }) {
        SCOPED_TRACE(refused.to_string());
        auto const error = BrowserShellError::shell(refused);
        EXPECT_EQ(error.kind(), BrowserShellError::Kind::Shell);
        ASSERT_NE(error.shell_error(), nullptr);
        EXPECT_EQ(to_nyapp_error(error), from_shell_error(refused));
        EXPECT_EQ(error.to_string(), from_shell_error(refused).to_string());
    }
}

}
}
