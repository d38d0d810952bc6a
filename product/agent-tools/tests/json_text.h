#pragma once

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

}
