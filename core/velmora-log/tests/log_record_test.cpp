/*
 * Checks how console words, optional strings and tags are read, and how a log builder turns one
 * statement into one record. Most builder tests share the process-wide LogCapture: they clear it,
 * let a builder go out of scope, then read what arrived, either as records or as structured
 * events. Without the clear, output of an earlier test would be counted too.
 */
#include "log_capture.h"

#include <velmora/log/log_builder.h>
#include <velmora/log/log_manager.h>
#include <velmora/log/log_message.h>
#include <velmora/log/structured.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velmora::log {
namespace {

using testing::LogCapture;

// Every way a page's console line comes in (the bridge, the browser's frames, a page's own post)
// reads its level the same: the word's delegate level, and that level's record level, where a
// delegate's 0 and 1 are both debug.
TEST(ConsoleLevel, APagesConsoleWordHasOneLevel)
{
    struct Case {
        std::string_view word;
        int delegate;
        LogLevel level;
    };
    // Words match by exact case: "ERROR" is not read as "error" but falls back like the empty
    // word, to delegate 2 and Info.
    for (auto const& c : { Case { "verbose", 0, LogLevel::Debug }, Case { "debug", 1, LogLevel::Debug },
             Case { "log", 2, LogLevel::Info }, Case { "info", 2, LogLevel::Info }, Case { "", 2, LogLevel::Info },
             Case { "warn", 3, LogLevel::Warn }, Case { "error", 4, LogLevel::Error }, Case { "ERROR", 2, LogLevel::Info } }) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(console_delegate_level(c.word), c.delegate);
        EXPECT_EQ(delegate_log_level(c.delegate), c.level);
        EXPECT_EQ(console_log_level(c.word), c.level);
    }
    // Numbers outside 0 to 4 are not clamped to the nearest level: 5 gives Info rather than Error,
    // and -1 gives Info rather than Debug.
    for (int outside : { -1, 5, 99 })
        EXPECT_EQ(delegate_log_level(outside), LogLevel::Info) << outside;
}

TEST(NormalizeOptionalString, TrimsAndTurnsBlankIntoAbsent)
{
    struct Case {
        std::optional<std::string_view> input;
        std::optional<std::string> expected;
    };
    // Trimming covers Unicode spaces as well as ASCII ones: with an ASCII-only trim the fourth row
    // would keep U+3000 and the sixth its U+00A0 and U+2003. Spaces between words stay.
    Case const cases[] = {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "\t\n\u3000", std::nullopt },
        { "  app.one  ", "app.one" },
        { "\u00a0inner space kept\u2003", "inner space kept" },
        { "plain", "plain" },
    };
    for (auto const& c : cases) {
        // The label keeps a failing absent input apart from an empty one, and the optional is
        // dereferenced only when it holds a value.
        SCOPED_TRACE(c.input ? std::string(*c.input) : "<absent>");
        EXPECT_EQ(normalize_optional_string(c.input), c.expected);
    }
}

TEST(LogTag, NamesParseBackExactly)
{
    for (auto tag : { LogTag::Native, LogTag::NYView, LogTag::NYLogic, LogTag::Browser, LogTag::Automation })
        EXPECT_EQ(parse_log_tag(log_tag_name(tag)), tag);
    EXPECT_EQ(log_tag_name(LogTag::NYLogic), "NYLogic");
    // Tag parsing neither folds case nor trims, unlike normalize_optional_string, so a near miss
    // yields no tag.
    EXPECT_EQ(parse_log_tag("nyview"), std::nullopt);
    EXPECT_EQ(parse_log_tag(" Native"), std::nullopt);
}

TEST(LogBuilder, DroppedWithoutSettersEmitsOneRecordWithDefaults)
{
    auto& capture = LogCapture::instance();
    capture.clear();
    // Reading the clock on both sides of the statement bounds the timestamp without a fake clock;
    // equality is allowed because all three readings may fall in the same millisecond.
    auto const before = unix_time_millis();
    // The unnamed builder is destroyed at the semicolon, and that emits the record. Held in a
    // variable, it would still be pending when the capture is read below.
    new_log_message(LogTag::Browser, std::string("plain drop"));
    auto const after = unix_time_millis();

    auto const records = capture.records();
    ASSERT_EQ(records.size(), 1u); // the builder's own event must not be dispatched again
    auto const& record = records[0];
    EXPECT_EQ(record.message, "plain drop");
    EXPECT_EQ(record.tag, LogTag::Browser);
    EXPECT_EQ(record.level, LogLevel::Info);
    EXPECT_EQ(record.appid, std::nullopt);
    EXPECT_EQ(record.path, std::nullopt);
    EXPECT_EQ(record.target, std::nullopt);
    EXPECT_GE(record.timestamp, before);
    EXPECT_LE(record.timestamp, after);
}

TEST(LogBuilder, ReportsAnEventWithSixFieldsInOrderAbsentOnesEmpty)
{
    auto& capture = LogCapture::instance();
    capture.clear();
    new_log_message(LogTag::NYView, "page said hi").with_level(LogLevel::Warn).with_path("/pages/a");

    auto const events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target(), "velmora.log");
    EXPECT_EQ(events[0].level(), LogLevel::Warn);
    // The vector comparison fixes order and count as well as values, so an absent appid or target
    // must appear as an empty string, not be left out. The ny_emitted field is what makes
    // record_from_event skip this event.
    std::vector<structured::Field> const expected {
        { "ny_emitted", "true" },
        { "log_tag", "NYView" },
        { "appid", "" },
        { "path", "/pages/a" },
        { "target", "" },
        { "message", "page said hi" },
    };
    EXPECT_EQ(events[0].fields(), expected);
}

TEST(LogBuilder, SettersNormaliseAndTheLastCallWins)
{
    auto& capture = LogCapture::instance();
    capture.clear();
    std::string const owned_path = " /index ";
    new_log_message(LogTag::Native, std::string_view("setters"))
        .with_level(LogLevel::Debug)
        .with_appid("  app.one  ")
        .with_target("first")
        .with_target("   ") // a blank second value clears the first
        .with_path(owned_path)
        .with_level(LogLevel::Error);

    auto const records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].appid, "app.one");
    EXPECT_EQ(records[0].path, "/index");
    EXPECT_EQ(records[0].target, std::nullopt);
}

TEST(LogBuilder, MovedBuilderEmitsOnlyFromItsLastOwner)
{
    auto& capture = LogCapture::instance();
    capture.clear();
    {
        auto builder = new_log_message(LogTag::Native, "held");
        // The stamp is taken when the builder is created; comparing it after the move shows that
        // changing owner does not renew it.
        auto const stamped = builder.record()->timestamp;
        auto moved = std::move(builder).with_appid(std::optional<std::string>("app.two"));
        // Reading the moved-from builder is deliberate: its null record means that its destructor
        // has nothing left to emit.
        EXPECT_EQ(builder.record(), nullptr);
        EXPECT_TRUE(capture.records().empty());
        EXPECT_EQ(moved.record()->timestamp, stamped);
    }
    // Both builders have been destroyed by the closing brace, so a single record shows that only
    // the second one emitted.
    auto const records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].appid, "app.two");
}

// A record made before the logging set-up reaches the structured facade and nothing else. The
// manager is a once-per-process global, so this runs in a fresh child process.
TEST(LogBuilderDeathTest, RecordBeforeTheManagerExistsOnlyReportsTheEvent)
{
    // The "threadsafe" style runs the test binary again for the child; the "fast" style would only
    // fork and inherit any manager this process already has.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit status carries the result: 2 when the starting conditions do not hold, 1 when a
    // count is wrong, 0 on success. The message is dropped before init, so zero sink calls and an
    // empty history also show that early records are not replayed.
    EXPECT_EXIT(
        {
            struct Counter final : structured::Subscriber {
                int events = 0;
                void on_event(structured::Event const&) override { ++events; }
            };
            auto counter = std::make_shared<Counter>();
            if (LogManager::get() || !structured::set_default_subscriber(counter))
                std::exit(2);
            new_log_message(LogTag::Native, "too early").with_level(LogLevel::Error);
            int sink_calls = 0;
            auto& manager = LogManager::init([&](LogMessage const&) { ++sink_calls; });
            bool const ok = counter->events == 1 && sink_calls == 0 && manager.history().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}
}
