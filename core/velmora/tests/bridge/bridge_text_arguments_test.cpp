// Every export that takes text, fed bytes that are not UTF-8 in each of its text parameters in
// turn: it gives the answer it gives for an argument it cannot use, and one warning names the
// export and the parameter.

#include <velmora/bridge/app_events.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/hooks.h>
#include <velmora/bridge/init.h>
#include <velmora/bridge/links.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/bridge/terminal_exports.h>
#include <velmora/bridge/ui_dispatch.h>
#include <velmora/bridge/webview_exports.h>
#include <velmora/log/plain.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace bridge = velmora::bridge;
namespace plain = velmora::log::plain;
using namespace velmora::bridge;

namespace {

// A lead byte cut short, between two valid letters.
constexpr std::string_view INVALID = "ab\xC3(cd";
// Plain letters and not blank, so that an argument holding it gives an export no encoding reason
// to refuse.
constexpr std::string_view VALID = "app";

// Keeps every record as one "target message" line. Tests compare the whole list, so a missing,
// extra or reordered warning fails as surely as a wrong word does.
class ArgumentsLogger final : public plain::Logger {
public:
    // Filtering is left to the process-wide maximum level, which the tests set to Warn or Error.
    bool enabled(plain::Level, std::string_view) const override { return true; }
    // The facade hands every record over on the calling thread.
    void log(plain::Record const& record) override
    {
        // Copied into owned strings, because the lines are read after the logging call has
        // returned.
        lines.push_back(std::string(record.target) + " " + std::string(record.message));
    }
    void flush() override { }
    // Not locked, so the export under test has to log on the test's own thread. Tests clear it
    // just before the call they check.
    std::vector<std::string> lines;
};

// The process has one logger and the first installation wins; this test needs it to be its own.
ArgumentsLogger* install_arguments_logger()
{
    // Static, because the logging facade goes on using it after the test that installed it has
    // ended.
    static ArgumentsLogger logger;
    // Initialised once, so the tests that call this later do not try to install again, which would
    // fail against our own logger; they get the first outcome.
    static bool const installed = plain::set_logger(logger);
    if (!installed)
        return nullptr;
    // Set on every call and not just the first, so a test starts at Warn even if an earlier one
    // left the level at Error.
    plain::set_max_level(plain::LevelFilter::Warn);
    return &logger;
}

// Looks through const and references, but std::string and records that hold text do not count.
// Exports taking those are not fed by the table and need tests of their own, as initialisation and
// the font list have below.
template<typename T>
constexpr bool IS_TEXT = std::is_same_v<std::remove_cvref_t<T>, std::string_view>;

// What an export answers when no answer is given in the table: the empty value of its type, for
// a result record its refusal naming the parameter, and for a rule one that admits nothing.
template<typename R>
void expect_refusal(R const& answer, std::string_view parameter)
{
    // The branch is chosen at compile time by what the type offers. std::expected has no ok
    // member, so it falls through to the has_value branch.
    if constexpr (requires { answer.error; answer.ok; }) {
        EXPECT_FALSE(answer.ok);
        // For the parameter path the error has to read "invalid path".
        EXPECT_EQ(answer.error, "invalid " + std::string(parameter));
    } else if constexpr (requires { answer.has_value(); }) {
        // Serves std::optional and std::expected alike; the error inside an expected is not looked
        // at.
        EXPECT_FALSE(answer.has_value());
    } else if constexpr (std::is_invocable_v<R const&, std::string const&>) {
        // A rule: one that admits nothing.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer("https://example.com/").has_value());
    } else {
        // A result type without == would otherwise fail deep inside the test library; this says
        // what to do about it in the table.
        static_assert(std::equality_comparable<R>, "give the table the answer to compare with");
        // R {} is false for a bool, 0 for a number and an empty string for a string. An export
        // that refuses with something else needs its answer in the table.
        EXPECT_EQ(answer, R {});
    }
}

// Marks a table row without an answer. It is a type of its own rather than a special value, so
// that 0, false or -1 can still be given as real answers.
struct NoAnswer { };

// Calls the export once per text parameter, that one invalid and the others valid, every other
// argument at its empty value.
template<typename R, typename... Args, typename Answer>
void feeds_invalid_text(ArgumentsLogger& logger, std::string_view name, std::vector<std::string_view> const& parameters,
    R (*exported)(Args...), Answer const& answer)
{
    using Arguments = std::tuple<std::remove_cvref_t<Args>...>;
    // Marks which positions hold text. For shell_activate, which takes a number and then a string,
    // it is { false, true }.
    constexpr std::array<bool, sizeof...(Args)> texts { IS_TEXT<Args>... };
    // Counts text parameters alone, while position counts them all. With shell_activate, position
    // 0 is skipped, and position 1 takes name 0, "action_id".
    std::size_t text = 0;
    for (std::size_t position = 0; position < texts.size(); ++position) {
        if (!texts[position])
            continue;
        // Returns from this function on failure, which keeps the lookup on the next line inside
        // the list of names.
        ASSERT_LT(text, parameters.size()) << name << " has more text parameters than the table names";
        auto const parameter = parameters[text++];
        SCOPED_TRACE(std::string(name) + " " + std::string(parameter));
        // Built afresh for each round, since the call moves it away. The braces set numbers to 0,
        // flags to false and records to their defaults.
        Arguments arguments {};
        // std::get needs an index known at compile time, but position is known only at run time.
        // The fold therefore visits every index and compares it with position. The if constexpr
        // drops the elements that are not text, as those could not be assigned a string view.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((void)[&] {
                // With three text parameters, the second round passes valid, invalid, valid.
                if constexpr (IS_TEXT<std::tuple_element_t<I, Arguments>>)
                    std::get<I>(arguments) = I == position ? INVALID : VALID;
            }(), ...);
        }(std::index_sequence_for<Args...> {});
        // Cleared right before the call, so the comparison below sees the lines of this one call.
        logger.lines.clear();
        // A void result cannot be stored or compared, so for such an export the warning is the
        // whole check.
        if constexpr (std::is_void_v<R>) {
            std::apply(exported, std::move(arguments));
        } else {
            R const got = std::apply(exported, std::move(arguments));
            // A given answer is converted to the export's own type first, so a plain -1 or true in
            // the table compares with whatever the export returns.
            if constexpr (std::is_same_v<Answer, NoAnswer>)
                expect_refusal(got, parameter);
            else
                EXPECT_EQ(got, R(answer));
        }
        // Exactly one line is allowed. Feeding shell_activate gives "velmora::apple
        // shell_activate: the argument action_id is not valid UTF-8", so the names in the table
        // have to be spelled as the warnings spell them.
        EXPECT_EQ(logger.lines,
            std::vector<std::string> { "velmora::apple " + std::string(name) + ": the argument " + std::string(parameter)
                + " is not valid UTF-8" });
    }
    // The other half of the count: a name left over means the table lists a parameter that the
    // export does not take as text.
    EXPECT_EQ(text, parameters.size()) << name << " has fewer text parameters than the table names";
}

// Hides the signature of an export behind one function type, so that exports with different
// parameters and results fit in a single list.
struct TextExport {
    std::string_view name;
    std::function<void(ArgumentsLogger&)> feed;
};

// The name is used twice, as text for the trace and the expected warning and as the function whose
// address is taken, so the two cannot drift apart. Taking the address also makes a row for a
// function that does not exist fail to compile. The names that follow become the parameter list,
// in the order of the signature.
#define TEXT_EXPORT_ANSWERING(answer, name, ...)                                                         \
    TextExport { #name, [](ArgumentsLogger& logger) {                                                   \
        feeds_invalid_text(logger, #name, { __VA_ARGS__ }, &bridge::name, answer);                        \
    } }
// For exports that refuse with the empty value of their type, or in one of the other ways
// expect_refusal knows.
#define TEXT_EXPORT(name, ...) TEXT_EXPORT_ANSWERING(NoAnswer {}, name, __VA_ARGS__)
// An overloaded export: the overload the user interface calls.
#define TEXT_EXPORT_OF(result, name, types, ...)                                                         \
    TextExport { #name, [](ArgumentsLogger& logger) {                                                   \
        feeds_invalid_text(logger, #name, { __VA_ARGS__ }, static_cast<result(*) types>(&bridge::name), NoAnswer {}); \
    } }

// Every export of the core that takes text, with its text parameters in order.
std::vector<TextExport> const& text_exports()
{
    // Built on first use and shared by the two tests that walk it. The signature of an overloaded
    // export stands in parentheses, which keeps its commas from splitting the macro's arguments. A
    // new export that takes text needs a row here, or an entry with its reason in the last test's
    // list.
    static std::vector<TextExport> const exports {
        // app_events.h
        TEXT_EXPORT_OF(bool, on_app_event, (std::int32_t, std::string_view), "payload"),
        TEXT_EXPORT(on_desktop_banner_outcome, "banner_id", "action_id"),
        TEXT_EXPORT_OF(bool, shell_open_nyapp_main, (std::string_view), "app_id"),
        TEXT_EXPORT_ANSWERING(1, on_push_token_received, "token"),
        TEXT_EXPORT(on_host_locale_changed, "locale"),
        // bookmark_exports.h
        TEXT_EXPORT(browser_bookmark_normalize_url, "url"),
        TEXT_EXPORT(browser_bookmark_status, "url"),
        TEXT_EXPORT(browser_bookmark_state, "url"),
        TEXT_EXPORT(browser_bookmark_toggle, "url", "title"),
        TEXT_EXPORT(browser_bookmark_pin, "url", "title"),
        TEXT_EXPORT(browser_bookmark_remove_by_url, "url"),
        TEXT_EXPORT(browser_bookmark_favicon_path, "url"),
        TEXT_EXPORT(browser_cached_favicon_path, "url"),
        // browser_exports.h
        TEXT_EXPORT(open_browser_tab, "owner_app_id", "url"),
        TEXT_EXPORT(open_browser_tab_with_id, "owner_app_id", "url", "requested_tab_id"),
        TEXT_EXPORT(open_aside_browser_tab, "owner_app_id", "url"),
        TEXT_EXPORT(open_standalone_browser_tab, "owner_app_id", "url"),
        TEXT_EXPORT(open_trusted_browser_tab_with_id, "owner_app_id", "url", "requested_tab_id"),
        TEXT_EXPORT(open_unowned_browser_tab, "url"),
        TEXT_EXPORT(browser_tab_navigate, "tab_id", "url"),
        TEXT_EXPORT(browser_tab_show_own_page, "tab_id", "url"),
        TEXT_EXPORT(start_browser_tab_download_reporting, "tab_id", "url", "user_agent", "suggested_filename",
            "source_page_url", "cookie"),
        TEXT_EXPORT(browser_tab_close, "tab_id"),
        TEXT_EXPORT(browser_tab_activate, "tab_id"),
        TEXT_EXPORT(browser_tab_discard, "tab_id"),
        TEXT_EXPORT(browser_tab_reactivate, "tab_id"),
        TEXT_EXPORT(browser_tab_exists, "tab_id"),
        TEXT_EXPORT(browser_tab_is_aside, "tab_id"),
        TEXT_EXPORT(browser_tab_path_for_id, "tab_id"),
        TEXT_EXPORT_ANSWERING(true, browser_url_is_hidden, "url"),
        TEXT_EXPORT(update_browser_tab_info, "tab_id", "url", "title"),
        TEXT_EXPORT(start_browser_tab_download, "tab_id", "url", "user_agent", "suggested_filename", "source_page_url", "cookie"),
        TEXT_EXPORT(promote_docked_browser_tab, "tab_id"),
        TEXT_EXPORT(browser_tab_binding, "tab_id"),
        TEXT_EXPORT(browser_tab_menu, "tab_id"),
        TEXT_EXPORT(move_browser_tab_to_side_panel, "tab_id"),
        TEXT_EXPORT(browser_favicon_store, "url"),
        // callbacks.h
        TEXT_EXPORT(on_callback, "text"),
        // chrome_exports.h
        TEXT_EXPORT(get_navigation_bar_state, "app_id", "path"),
        TEXT_EXPORT(is_pull_down_refresh_enabled, "app_id", "path"),
        TEXT_EXPORT(get_nyapp_more_actions, "app_id"),
        TEXT_EXPORT(get_tab_bar, "app_id"),
        TEXT_EXPORT(get_tab_bar_item, "app_id"),
        // entry.h
        TEXT_EXPORT(forward_host_log, "target", "app_id", "path", "message"),
        TEXT_EXPORT_ANSWERING(-1, product_run_cli_if_invoked, "data_dir"),
        // links.h
        TEXT_EXPORT_ANSWERING(-1, on_applink_received, "url"),
        TEXT_EXPORT_ANSWERING(-1, on_pushlink_received, "url"),
        TEXT_EXPORT(on_notification_activated, "token"),
        // nyapp_exports.h
        TEXT_EXPORT(get_nyapp_session_id, "app_id"),
        TEXT_EXPORT(is_nyapp_restart_closing, "app_id"),
        TEXT_EXPORT(sync_nyapp_host_ui, "app_id"),
        TEXT_EXPORT(on_app_show, "app_id"),
        TEXT_EXPORT(on_app_hide, "app_id"),
        TEXT_EXPORT(on_user_capture_screen, "app_id"),
        TEXT_EXPORT(on_device_orientation_changed, "app_id", "orientation"),
        TEXT_EXPORT(on_nyapp_key_event, "app_id"),
        TEXT_EXPORT(on_nyapp_event, "app_id", "payload"),
        TEXT_EXPORT(on_nyapp_closed, "app_id"),
        TEXT_EXPORT(on_page_show, "app_id", "path"),
        TEXT_EXPORT(on_surface_closed, "app_id", "surface_id", "reason"),
        TEXT_EXPORT(create_page_instance_for_open, "app_id", "path", "owner_page_instance_id"),
        TEXT_EXPORT(notify_page_instance_mounted, "page_instance_id"),
        TEXT_EXPORT(notify_page_instance_visible, "page_instance_id"),
        TEXT_EXPORT(notify_page_instance_hidden, "page_instance_id", "reason"),
        TEXT_EXPORT(dispose_page_instance, "page_instance_id", "reason"),
        TEXT_EXPORT(find_webview_by_page_instance_id, "page_instance_id"),
        TEXT_EXPORT(page_binding, "app_id", "page_instance_id"),
        TEXT_EXPORT(page_binding_for_webtag, "app_id", "webtag"),
        TEXT_EXPORT(page_webtag, "page_instance_id"),
        TEXT_EXPORT(await_page_webview, "app_id", "page_instance_id"),
        TEXT_EXPORT_OF(NyAppInfo, get_nyapp_info, (std::string_view), "app_id"),
        TEXT_EXPORT(get_nyapp_display_icon, "app_id"),
        TEXT_EXPORT(get_page_orientation, "app_id", "path"),
        TEXT_EXPORT(resolve_ny_uri, "app_id", "uri"),
        TEXT_EXPORT(nyapp_network_rule, "app_id"),
        TEXT_EXPORT(resolve_nyapp_page_target, "app_id", "path"),
        // shell_exports.h
        TEXT_EXPORT(shell_is_pinned, "kind", "key"),
        TEXT_EXPORT(shell_set_pinned, "kind", "key"),
        TEXT_EXPORT(shell_move_pin, "kind", "key"),
        TEXT_EXPORT(shell_activate, "action_id"),
        // surface_exports.h
        TEXT_EXPORT(surface_switcher, "owner_app_id"),
        TEXT_EXPORT(surface_derived_layout, "owner_app_id"),
        TEXT_EXPORT(rename_surface, "owner_app_id", "surface_id", "title"),
        TEXT_EXPORT(set_surface_automatic_title, "owner_app_id", "surface_id", "title"),
        TEXT_EXPORT(focus_surface, "owner_app_id", "surface_id"),
        TEXT_EXPORT(set_active_main_surface, "owner_app_id", "surface_id"),
        TEXT_EXPORT(collapse_aside_slot, "owner_app_id", "slot"),
        TEXT_EXPORT(restore_aside_slot, "owner_app_id", "slot"),
        TEXT_EXPORT(toggle_aside_slot_collapsed, "owner_app_id", "slot"),
        TEXT_EXPORT(is_aside_slot_maximized, "owner_app_id", "slot"),
        TEXT_EXPORT(set_aside_slot_maximized, "owner_app_id", "slot"),
        TEXT_EXPORT(register_host_aside, "owner_app_id", "aside_app_id", "edge"),
        TEXT_EXPORT(register_host_aside_content, "owner_app_id", "surface_id", "native_kind", "edge"),
        TEXT_EXPORT(register_host_native_aside_declaration, "owner_app_id", "surface_id", "native_kind", "edge"),
        TEXT_EXPORT(unregister_host_aside, "owner_app_id", "surface_id"),
        TEXT_EXPORT(set_active_main, "owner_app_id"),
        TEXT_EXPORT(mark_host_surface_hidden, "owner_app_id", "surface_id"),
        TEXT_EXPORT(set_surface_viewport, "app_id"),
        TEXT_EXPORT(set_surface_layout_metrics, "owner_app_id"),
        TEXT_EXPORT(set_surface_width, "owner_app_id"),
        TEXT_EXPORT(replace_host_mains, "owner_app_id"),
        TEXT_EXPORT(open_host_main, "owner_app_id"),
        TEXT_EXPORT(demote_main_nyapp_to_aside, "app_id", "edge"),
        TEXT_EXPORT(promote_aside_nyapp_to_main, "app_id"),
        TEXT_EXPORT(open_panel_nyapp, "panel_id", "app_id", "path"),
        // surface_menu.h
        TEXT_EXPORT(perform_surface_menu_intent, "app_id"),
        TEXT_EXPORT(surface_menu, "owner_app_id", "surface_id"),
        // terminal_exports.h
        TEXT_EXPORT(terminal_session_create, "working_directory"),
        TEXT_EXPORT(terminal_session_write, "data"),
        TEXT_EXPORT(terminal_session_search, "query"),
        TEXT_EXPORT(terminal_automation_take_command, "surface_id"),
        TEXT_EXPORT(terminal_automation_publish_snapshot, "surface_id"),
        TEXT_EXPORT(terminal_automation_remove_workspace, "surface_id"),
        // webview_exports.h
        TEXT_EXPORT(url_callback_dispatch, "url"),
        TEXT_EXPORT(webview_load_error_document, "url"),
        TEXT_EXPORT(configure_apple_user_agent_override, "user_agent")
    };
    return exports;
}

}

// Initialisation takes its texts as strings and sets up the process's logging first; it refuses
// before building anything.
TEST(BridgeTextArguments, InitialisationRefusesADirectoryThatIsNotUtf8)
{
    auto const started = bridge::velmora_init(std::string(INVALID), "/nonexistent/cache", "en", "app.brevon.test");

    // Ends the test if initialisation succeeded, because reading error() from an expected that
    // holds a value is undefined.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), velmora::error::Error::invalid_request("the argument data_dir is not valid UTF-8"));
}

// A platform object that cannot be made of the directories is the initialisation's failure,
// logged as such: a relative directory would follow the working directory of the moment.
TEST(BridgeTextArguments, InitialisationRefusesADirectoryThatIsNotAbsolute)
{
    auto* logger = install_arguments_logger();
    if (!logger)
        GTEST_SKIP() << "another logger is installed in this process";
    // Leaves warnings out of the lines, so the comparison below is about the error record alone.
    plain::set_max_level(plain::LevelFilter::Error);
    logger->lines.clear();
    // The cache directory is absolute, so the refusal has to come from the data directory.
    auto const started = bridge::velmora_init("relative/data", "/nonexistent/cache", "en", "app.brevon.test");
    ASSERT_FALSE(started);
    // The same text is expected twice: as the returned error and, after "Failed to create
    // Platform: ", in the log.
    auto const text = "Invalid parameter: the data directory is not an absolute path: 'relative/data'";
    EXPECT_EQ(started.error(), velmora::error::Error::internal(text));
    EXPECT_EQ(logger->lines, std::vector<std::string> { std::string("velmora::apple Failed to create Platform: ") + text });
    // Puts the level back for later tests. If an assertion above ends the test early, the next
    // install_arguments_logger call does it instead.
    plain::set_max_level(plain::LevelFilter::Warn);
}

TEST(BridgeTextArguments, EveryExportRefusesTextThatIsNotUtf8AndNamesTheParameter)
{
    auto* logger = install_arguments_logger();
    if (!logger)
        GTEST_SKIP() << "another logger is installed in this process";
    for (auto const& entry : text_exports()) {
        SCOPED_TRACE(entry.name);
        // A fatal failure inside returns from that one export's check, so the loop still goes on
        // to the rest of the table.
        entry.feed(*logger);
    }
}

// Text inside a record is checked as a parameter is: the font list is refused at its first
// family that is not UTF-8, with one warning.
TEST(BridgeTextArguments, TheFontListRefusesAFamilyThatIsNotUtf8)
{
    auto* logger = install_arguments_logger();
    if (!logger)
        GTEST_SKIP() << "another logger is installed in this process";
    logger->lines.clear();
    // Two bad families follow a good one. A check that carried on after the first would log a
    // second warning, and the comparison with a single line would fail.
    std::vector<TerminalFont> const fonts { { .family = std::string(VALID), .monospace = true },
        { .family = std::string(INVALID), .monospace = true }, { .family = std::string(INVALID) } };
    terminal_register_fonts(fonts);
    // The warning names the field inside the record, font.family, since the parameter itself is a
    // list.
    EXPECT_EQ(logger->lines,
        std::vector<std::string> { "velmora::apple terminal_register_fonts: the argument font.family is not valid UTF-8" });
}

// The bridge headers' functions that take text (a std::string_view or std::string parameter).
std::set<std::string> declared_text_exports()
{
    // A set, so the overloads of one function count as a single name, as they do in the table.
    std::set<std::string> names;
    // Looks at the directory itself and not below it, so a header in a subdirectory would go
    // unnoticed.
    for (auto const& entry : std::filesystem::directory_iterator(VELMORA_BRIDGE_HEADERS)) {
        std::ifstream in(entry.path());
        std::stringstream read;
        read << in.rdbuf();
        // Line comments go first, so that a declaration or an angle bracket mentioned in one is
        // not taken for code.
        auto text = std::regex_replace(read.str(), std::regex(R"(//[^\n]*)"), "");
        // Template arguments go: a callback's own parameters are not the export's.
        std::string flat;
        int depth = 0;
        for (char c : text) {
            // Counts how deep the text is inside angle brackets and keeps what lies outside: a
            // parameter std::function<void(std::string)> done shrinks to std::function done. The
            // closing bracket brings the depth back to 0 before the test below, which is why that
            // test leaves it out by name. The count relies on the brackets in the headers being
            // paired.
            depth += c == '<' ? 1 : c == '>' ? -1 : 0;
            if (depth == 0 && c != '>')
                flat += c;
        }
        // Matches a lower-case name, a parameter list without inner parentheses, an optional
        // noexcept and a semicolon. A function with its body in the header ends in a brace instead
        // and is not matched. Group 1 is the name and group 2 the parameters.
        std::regex const declaration(R"(\b([a-z_][a-z0-9_]*)\s*\(([^()]*)\)\s*(noexcept)?\s*;)");
        // Only the parameter list is searched, so a function that merely returns text is not
        // collected. Text inside a container, such as a vector of strings, went with the template
        // arguments and does not count either.
        for (std::sregex_iterator it(flat.begin(), flat.end(), declaration), end; it != end; ++it)
            if (std::regex_search((*it)[2].str(), std::regex(R"(std::string(_view)?\b)")))
                names.insert((*it)[1].str());
    }
    return names;
}

// A text-taking export that the table above leaves out is one whose bad bytes nobody checks.
TEST(BridgeTextArguments, TheTableHoldsEveryExportThatTakesText)
{
    // Outside the table, each for its reason.
    std::set<std::string> const apart {
        "velmora_init", // refuses as a whole, above
        "present_internal_browser_tab", // the core calls the user interface with it
        // They compare a word and answer none for bytes that spell no word.
        "shell_pin_target", "shell_pin_is_home_nyapp", "parse_close_reason",
        // They read the core's own records.
        "navigation_bar_state_of", "tab_bar_item_of", "panel_page_setup_failure",
    };
    std::set<std::string> tabled;
    for (auto const& entry : text_exports())
        tabled.insert(std::string(entry.name));
    auto const declared = declared_text_exports();
    // Without this, a directory with no readable headers would give no names, none would be
    // missing, and the test would pass. A table of 100 names needs at least 51 declared ones.
    ASSERT_GT(declared.size(), tabled.size() / 2) << "the headers were not read";
    std::vector<std::string> missing;
    // One direction is enough here: a table row whose export is gone already fails to compile.
    for (auto const& name : declared)
        if (!tabled.contains(name) && !apart.contains(name))
            missing.push_back(name);
    // Compared as a list rather than by size, so the failure prints the names that need a row.
    EXPECT_EQ(missing, std::vector<std::string> {});
}
