/*
 * Follows a structured event on its way to becoming a log record. The table and the marker test
 * call record_from_event directly and need no manager, while the last test emits an event and
 * reads the outcome from the shared LogCapture, which it must clear first.
 */
#include "log_capture.h"

#include <velmora/log/structured.h>
#include <velmora/log/tracing_layer.h>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::log {
namespace {

using structured::Event;
using testing::LogCapture;

// What a row's record must hold; std::nullopt demands an absent value, not an empty one. The level
// is left out because every row's event is built with Warn.
struct Expected {
    LogTag tag;
    std::optional<std::string> appid;
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::string message;
};

// One event and its outcome. The name labels failures and is also the event's name, so the two
// rows without a message field expect their own name as the message.
struct Case {
    std::string_view name;
    // The event's own target, distinct from an entry called "target" in the fields, which takes
    // precedence over it.
    std::string_view target;
    // A list of pairs rather than a map, because one row gives "message" twice and expects the
    // later value.
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    Expected expected;
};

TEST(LogTracingLayer, TurnsEventsIntoRecords)
{
    auto const console = CONSOLE_TARGET;
    // Console events take their tag from scope and ignore log_tag, and their own target is not
    // copied to the record. For other events, a field's presence counts before its content: appid
    // " " still displaces namespace "ns" and then trims to nothing, leaving no appid, just as a
    // blank target field suppresses the event's target.
    Case const cases[] = {
        { "console from the app service", console,
            { { "scope", "appservice" }, { "namespace", "app.one" }, { "message", "hi" } },
            { LogTag::NYLogic, "app.one", std::nullopt, std::nullopt, "hi" } },
        { "console from elsewhere", console, { { "scope", "page" }, { "namespace", "app.one" }, { "message", "hi" } },
            { LogTag::Native, "app.one", std::nullopt, std::nullopt, "hi" } },
        { "console without scope", console, { { "log_tag", "NYView" }, { "message", "hi" } },
            { LogTag::Native, std::nullopt, std::nullopt, std::nullopt, "hi" } },
        { "console with a target field", console, { { "target", " channel " }, { "message", "hi" } },
            { LogTag::Native, std::nullopt, std::nullopt, "channel", "hi" } },
        { "log_tag in another case", "velmora::page", { { "log_tag", "nyview" }, { "message", "m" } },
            { LogTag::Native, std::nullopt, std::nullopt, "velmora::page", "m" } },
        { "log_tag exact", "velmora::page", { { "log_tag", "NYView" }, { "message", "m" } },
            { LogTag::NYView, std::nullopt, std::nullopt, "velmora::page", "m" } },
        { "log_tag automation", "velmora::auto", { { "log_tag", "Automation" }, { "message", "m" } },
            { LogTag::Automation, std::nullopt, std::nullopt, "velmora::auto", "m" } },
        { "target field wins over the event's", "velmora::page", { { "target", "net" }, { "message", "m" } },
            { LogTag::Native, std::nullopt, std::nullopt, "net", "m" } },
        { "blank target field means none", "velmora::page", { { "target", "  " }, { "message", "m" } },
            { LogTag::Native, std::nullopt, std::nullopt, std::nullopt, "m" } },
        { "blank appid hides the namespace", "velmora::page", { { "appid", " " }, { "namespace", "ns" } },
            { LogTag::Native, std::nullopt, std::nullopt, "velmora::page", "blank appid hides the namespace" } },
        { "appid before namespace", "velmora::page", { { "namespace", "ns" }, { "appid", " app " }, { "path", " /p " } },
            { LogTag::Native, "app", "/p", "velmora::page", "appid before namespace" } },
        { "message kept untrimmed, last value wins", "t", { { "message", "first" }, { "message", "  two  " } },
            { LogTag::Native, std::nullopt, std::nullopt, "t", "  two  " } },
        { "ny_emitted other than true", "t", { { "ny_emitted", "TRUE" }, { "message", "m" } },
            { LogTag::Native, std::nullopt, std::nullopt, "t", "m" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Event event(c.target, c.name, LogLevel::Warn);
        for (auto const& [name, value] : c.fields)
            event.field(name, value);
        auto const record = record_from_event(event);
        // Stops before the dereferences below if no record came back; this also ends the loop, so
        // later rows go unchecked.
        ASSERT_TRUE(record);
        EXPECT_EQ(record->tag, c.expected.tag);
        EXPECT_EQ(record->appid, c.expected.appid);
        EXPECT_EQ(record->path, c.expected.path);
        EXPECT_EQ(record->target, c.expected.target);
        EXPECT_EQ(record->message, c.expected.message);
        EXPECT_EQ(record->level, LogLevel::Warn);
    }
}

TEST(LogTracingLayer, SkipsOnlyEventsMarkedAsAlreadyDispatched)
{
    // The builder marks its events this way because it dispatches the record itself; converting
    // them as well would deliver each message twice. Only the exact value "true" counts, as the
    // "TRUE" row above shows.
    EXPECT_FALSE(record_from_event(Event("t", "e", LogLevel::Info).field("ny_emitted", true)));
    EXPECT_TRUE(record_from_event(Event("t", "e", LogLevel::Info).field("ny_emitted", false)));
}

TEST(LogTracingLayer, DispatchesEmittedEventsThroughTheManager)
{
    auto& capture = LogCapture::instance();
    capture.clear();
    // No builder is involved and the event carries no ny_emitted, so the one captured record must
    // come from the layer. Here namespace precedes scope, the reverse of the table's rows.
    structured::emit_event(Event(CONSOLE_TARGET, "console.log", LogLevel::Debug)
                               .field("namespace", "app.three")
                               .field("scope", "appservice")
                               .field("message", "from a script"));

    auto const records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, LogTag::NYLogic);
    EXPECT_EQ(records[0].appid, "app.three");
    // Debug, unlike the table's fixed Warn, shows that the level follows the event.
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_EQ(records[0].message, "from a script");
}

}
}
