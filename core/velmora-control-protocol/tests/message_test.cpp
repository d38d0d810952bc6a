/*
 * Feeds literal JSON lines through read_message and write_message and compares the resulting
 * texts, then checks the path functions against real files in a temporary directory. Two helpers
 * turn a read into a plain string, so a table row is just an input and the text it must give. The
 * expected strings are part of what is tested: a change to an error text, a reported column or the
 * order of written members fails here.
 */
#include <velmora/control_protocol/message.h>
#include <velmora/control_protocol/paths.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::control_protocol {
namespace {

// The marker "(read)" stands for a line that was accepted, so a wrongly accepted row fails with a
// readable mismatch instead of calling error() on a result that holds a value.
std::string read_failure(std::string_view text)
{
    auto message = read_message(text);
    if (message)
        return "(read)";
    return message.error().text();
}

// A refused line comes back with the "(failed) " prefix, which no expected output begins with, so
// it cannot pass for a written message and its reason shows in the test output.
std::string round_trip(std::string_view text)
{
    auto message = read_message(text);
    if (!message)
        return "(failed) " + message.error().text();
    return write_message(*message);
}

TEST(ControlMessage, ReaderRefusalsCarryTheReadersTexts)
{
    struct Case {
        std::string_view line;
        std::string_view failure;
    };
    // The rows separate faults with a position from faults without one. A missing tag is placed
    // just past the last byte: {"id":"1","method":"echo"} is 26 bytes long, hence column 26. A
    // second tag is placed just past its name, column 24 in {"type":"request","type", even when
    // the first was spelled with an escape. Faults in the fields after the tag carry no position.
    // In the array form the lengths leave out the tag, so ["request","1"] has length 1.
    Case const cases[] = {
        { R"({"type":"request","id":1,"method":"echo"})", "invalid type: integer `1`, expected a string" },
        { R"({"type":"request","id":"1"})", "missing field `method`" },
        { R"({"id":"1","method":"echo"})", "missing field `type` at line 1 column 26" },
        { R"({"type":1,"id":"1","method":"echo"})", "invalid type: integer `1`, expected variant identifier at line 1 column 35" },
        { R"({"type":"reply","id":"1"})", "unknown variant `reply`, expected `request` or `response` at line 1 column 25" },
        { R"(["request","1"])", "invalid length 1, expected struct ControlRequest with 3 elements" },
        { R"(["request","1","echo",null,4])", "invalid length 4, expected 3 elements in sequence" },
        { R"([])", "missing field `type` at line 1 column 2" },
        { R"("echo")", "invalid type: string \"echo\", expected internally tagged enum ControlMessage at line 1 column 6" },
        { R"(null)", "invalid type: null, expected internally tagged enum ControlMessage at line 1 column 4" },
        { R"({"type":"request","id":"1","method":"echo"} {})", "trailing characters at line 1 column 45" },
        { R"({"type":"request","id":"1","method":"echo")", "EOF while parsing an object at line 1 column 42" },
        { R"(not json)", "expected ident at line 1 column 2" },
        { R"({"type":"response","id":"1","error":"boom"})", "invalid type: string \"boom\", expected struct ControlError" },
        { R"({"type":"response","id":"1","error":{"code":"x"}})", "missing field `message`" },
        { R"({"type":"request","type":"request","id":"1","method":"echo"})", "duplicate field `type` at line 1 column 24" },
        { R"({"id":"1", "\u0074ype":"request","method":"echo","type":"request"})", "duplicate field `type` at line 1 column 55" },
        // A field given twice is a fault of the request or response: no position.
        { R"({"type":"request","id":"1","id":"2","method":"echo"})", "duplicate field `id`" },
        { R"({"type":"request","id":"1","method":"echo","params":{},"params":1})", "duplicate field `params`" },
        { R"({"type":"response","id":"1","error":{"code":"x","message":"m","code":"y"}})", "duplicate field `code`" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_failure(c.line), c.failure) << c.line;
}

TEST(ControlMessage, ANameRepeatedInsideAValueOrOutsideTheFieldsKeepsItsLastValue)
{
    // The repeated "a" keeps its first place but takes its last value, so it is written as 3 ahead
    // of "b". "x" is not among the names repeated_field looks for, so giving it twice is no fault,
    // and the reader then drops it.
    EXPECT_EQ(round_trip(R"({"type":"request","id":"1","method":"echo","params":{"a":1,"b":2,"a":3},"x":1,"x":2})"),
        R"({"type":"request","id":"1","method":"echo","params":{"a":3,"b":2}})");
}

TEST(ControlMessage, WriterKeepsMemberOrderAndDropsAbsentFields)
{
    struct Case {
        std::string_view line;
        std::string_view written;
    };
    // In the array form the place decides the field, so a response without a result needs null
    // there to reach its error. A null read for params or result counts as absent and is not
    // written back.
    Case const cases[] = {
        // The tag need not come first, unknown members are dropped, params keep their order.
        { R"({"id":"a","method":"echo","extra":true,"params":{"b":1,"a":[2,{"z":0,"y":1}]},"type":"request"})",
            R"({"type":"request","id":"a","method":"echo","params":{"b":1,"a":[2,{"z":0,"y":1}]}})" },
        { R"({"type":"request","id":"1","method":"echo","params":null})", R"({"type":"request","id":"1","method":"echo"})" },
        { R"(["request","1","echo"])", R"({"type":"request","id":"1","method":"echo"})" },
        { R"(["response","1",null,["bad","no",{"k":1}]])",
            R"({"type":"response","id":"1","error":{"code":"bad","message":"no","data":{"k":1}}})" },
        { R"({"type":"response","id":"7","result":null})", R"({"type":"response","id":"7"})" },
        { " \t{\"type\":\"request\",\"id\":\"\",\"method\":\"x\",\"params\":\"\\u0001\\t/é\\\"\"}\r\n",
            R"({"type":"request","id":"","method":"x","params":"\u0001\t/é\""})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(round_trip(c.line), c.written) << c.line;

    // A present null result is written as null (and reads back as none).
    ControlResponse response;
    response.id = "7";
    // Presence is decided by the pointer inside OptionalValue, not by the value it points to, so a
    // held null still counts as present for the writer.
    response.result = OptionalValue(json::Value(nullptr));
    EXPECT_EQ(write_message(response), R"({"type":"response","id":"7","result":null})");
    EXPECT_EQ(write_message(ControlResponse::error_response("3", "bad_request", "no")),
        R"({"type":"response","id":"3","error":{"code":"bad_request","message":"no"}})");
}

TEST(ControlMessage, NestingStopsAtTheRecursionLimit)
{
    // The message object itself adds one level: 126 arrays make 127 levels and are read, 127 make
    // 128 and are refused.
    auto nested = [](int depth) {
        return R"({"type":"request","id":"1","method":"echo","params":)" + std::string(depth, '[')
            + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(read_message(nested(126)).has_value());
    auto const failure = read_failure(nested(127));
    EXPECT_TRUE(failure.starts_with("recursion limit exceeded at line 1 column ")) << failure;
}

TEST(ControlMessage, NamespaceIsTheTextBeforeTheFirstDot)
{
    EXPECT_EQ(method_namespace("nyapp.page.current"), "nyapp");
    EXPECT_EQ(method_namespace("echo"), "echo");
    // The dot is at index 0, so the text before it is empty; without any dot, as in "echo", the
    // whole method is returned.
    EXPECT_EQ(method_namespace(".x"), "");
}

TEST(ControlPaths, EndpointFileNamesTheSocketOrFallsBackToTheDefault)
{
    // The process id keeps test processes running at the same time apart, and remove_all clears
    // what an earlier run with the same id may have left.
    auto const dir = std::filesystem::temp_directory_path() / ("control-paths-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(directory("/data"), std::filesystem::path("/data/velmora/control"));
    EXPECT_EQ(endpoint(dir), (dir / "control.sock").string());

    EXPECT_EQ(resolve_endpoint(dir), endpoint(dir));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before resolve_endpoint reads it.
    std::ofstream(endpoint_file(dir)) << "  /run/other.sock\n";
    EXPECT_EQ(resolve_endpoint(dir), "/run/other.sock");
    // Opening the stream again truncates the file, so only blanks remain; they trim to nothing and
    // the default is used.
    std::ofstream(endpoint_file(dir)) << " \n \n";
    EXPECT_EQ(resolve_endpoint(dir), endpoint(dir));
    std::filesystem::remove_all(dir);
}

// What stands in the endpoint file's place is no peer to trust: a FIFO held every command until
// someone wrote to it, and a device or a huge file was read whole. Only a small regular file
// names the socket; anything else falls back to the default at once.
TEST(ControlPaths, OnlyASmallRegularEndpointFileIsRead)
{
    auto const dir = std::filesystem::temp_directory_path() / ("control-paths-odd-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto const file = endpoint_file(dir);
    struct Case {
        char const* what;
        // Returns void because ASSERT_EQ in the FIFO case needs a void function; a failed
        // assertion there leaves only that function, not the test.
        void (*make)(std::filesystem::path const&);
        bool named;
    };
    Case const cases[] = {
        { "a file at the bound", [](std::filesystem::path const& at) {
             // "/run/x.sock" is 11 bytes, so the padding brings the file to exactly 4096, the
             // largest size still read; the next case holds 4107.
             std::ofstream(at) << "/run/x.sock" << std::string(MAX_ENDPOINT_FILE - 11, ' '); }, true },
        { "a file past the bound", [](std::filesystem::path const& at) {
             std::ofstream(at) << "/run/x.sock" << std::string(MAX_ENDPOINT_FILE, ' '); }, false },
        { "a 64 MiB file", [](std::filesystem::path const& at) {
             std::ofstream(at) << "/run/x.sock";
             std::filesystem::resize_file(at, 64 << 20); }, false },
        { "a FIFO", [](std::filesystem::path const& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false },
        { "a directory", [](std::filesystem::path const& at) { std::filesystem::create_directory(at); }, false },
    };
    for (auto const& c : cases) {
        // Clears whatever kind of entry the previous case left, since mkfifo, for one, fails on an
        // existing name.
        std::filesystem::remove_all(file);
        c.make(file);
        // Runs on its own thread so that a read that hangs is reported after five seconds instead
        // of stopping the test here.
        auto resolving = std::async(std::launch::async, [&] { return resolve_endpoint(dir); });
        if (resolving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": still reading after 5 s";
            // A writer that comes and goes lets a reader waiting on a FIFO go.
            int const writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once when nobody is reading the FIFO, hence the
            // check. Without the release, get() below would wait for the stuck reader forever.
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(resolving.get(), c.named ? "/run/x.sock" : endpoint(dir)) << c.what;
    }
    std::filesystem::remove_all(dir);
}

}
}
