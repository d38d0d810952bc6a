#pragma once

// What several of the catalogue's tests share: JSON written as text, a tool by its name, and a
// signed-in identity for the app directory.

#include <brevon/agent_tools/tools.h>
#include <brevon/product_cli/app.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace brevon::agent_tools::testing {

// JSON a test writes out as text; a typo in it fails the test.
inline velmora::json::Value parsed(std::string_view text)
{
    auto value = velmora::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : velmora::json::Value();
}

// Any record of the catalogue, offered or not.
inline BrevonTool const& tool_named(std::string_view name)
{
    for (auto const* tool : specs()) {
        if (tool->name == name)
            return *tool;
    }
    ADD_FAILURE() << "no tool " << name;
    return *specs().front();
}

// An identity that stays signed in.
class SignedIn final : public product_cli::app::IdentitySource {
public:
    std::expected<product_cli::app::IdentityScope, std::string> home_identity(std::string const&) override
    {
        return product_cli::app::IdentityScope { [] { return true; } };
    }
};

}
