/*
 * Checks the OTLP log exporter from the encoded request to the interpreted answer. The encoder is
 * compared with two independent references: text decoded by the protoc program, and bytes
 * serialised by the generated protobuf classes. Answers are checked by feeding bodies directly to
 * interpret_export_outcome and by real HTTP exchanges with a loopback Receiver, whose reply is set
 * before each export and whose recorded requests are read afterwards. Expected strings depend on
 * the fixed timestamp and tags that the entry helper puts in, so changing those means changing the
 * literals too.
 */
#include <velmora/cloud/log_export.h>

#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace velmora::cloud::logs;
using velmora::provider::ProviderErrorCode;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// protoc with the OpenTelemetry definitions, as a decoder and encoder of our own choosing.
struct Protoc {
    fs::path dir;
    Protoc()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // string and not a literal.
        auto templ = (fs::temp_directory_path() / "otlp-protoc-XXXXXX").string();
        dir = mkdtemp(templ.data());
    }
    ~Protoc() { fs::remove_all(dir); }

    std::string run(std::string const& mode, std::string const& message, std::string const& input)
    {
        // The stream is a temporary that closes at the end of this statement, so the whole input
        // is on disk before the shell command reads it.
        std::ofstream(dir / "in", std::ios::binary) << input;
        auto const command = std::string(VELMORA_PROTOC) + " --" + mode + "=" + message + " -I " + VELMORA_OTLP_PROTO_DIR
            + " opentelemetry/proto/collector/logs/v1/logs_service.proto < " + (dir / "in").string() + " > "
            + (dir / "out").string() + " 2> " + (dir / "err").string();
        int const status = std::system(command.c_str());
        // On failure the error output is returned in place of the result. It also becomes the
        // message of the failed expectation, so a wrong message name or malformed input explains
        // itself in the test log.
        std::ifstream out(status == 0 ? dir / "out" : dir / "err", std::ios::binary);
        std::stringstream text;
        text << out.rdbuf();
        EXPECT_EQ(status, 0) << text.str();
        return text.str();
    }
    // The text form on one line: every line trimmed and joined by one space.
    std::string decode_request(std::string const& bytes)
    {
        std::istringstream in(run("decode", "opentelemetry.proto.collector.logs.v1.ExportLogsServiceRequest", bytes));
        std::string flat;
        // Joining the lines lets the expected text be written as one literal: "resource {"
        // followed by an indented "attributes {" becomes "resource { attributes {". Only leading
        // spaces are cut, and lines without other characters are skipped.
        for (std::string line; std::getline(in, line);) {
            auto const first = line.find_first_not_of(' ');
            if (first == std::string::npos)
                continue;
            if (!flat.empty())
                flat += ' ';
            flat += line.substr(first);
        }
        return flat;
    }
    std::string encode_response(std::string const& text)
    {
        return run("encode", "opentelemetry.proto.collector.logs.v1.ExportLogsServiceResponse", text);
    }
};

// Inflates a complete gzip body in one call. The output buffer is sized beforehand, for example
// 3024 bytes for a 100-byte body, and there is no loop to enlarge it, so a body that expands
// further fails the Z_STREAM_END expectation.
std::string gunzip(std::string const& bytes)
{
    z_stream stream {};
    // The 15 asks for the largest window and the added 16 makes zlib accept a gzip wrapper only,
    // so a raw deflate or zlib stream fails here.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out(bytes.size() * 20 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was filled with zero bytes up front; cutting it to total_out leaves just the
    // inflated data.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// The fixed time of 1700000000123 ms appears in expected requests as 1700000000123000000 ns. The
// optional fields nyapp_id, path and target stay unset unless a test fills them.
NetworkLogEntry entry(std::string tag, std::string message, LogSeverity level = LogSeverity::Info)
{
    NetworkLogEntry e;
    e.timestamp_ms = 1700000000123;
    e.level = level;
    e.tag = std::move(tag);
    e.message = std::move(message);
    return e;
}

// Builds one attribute as decode_request prints it. Nothing is escaped here, so keys and values
// must not hold quotes, backslashes or other characters that the protobuf text form escapes.
std::string string_attribute(std::string const& key, std::string const& value)
{
    return "attributes { key: \"" + key + "\" value { string_value: \"" + value + "\" } }";
}

TEST(LogExport, TheUrlEndsInV1LogsWhateverTrailingSlashes)
{
    for (auto base : { "http://127.0.0.1:9", "http://127.0.0.1:9/", "http://127.0.0.1:9///" })
        EXPECT_EQ(logs_url(base), "http://127.0.0.1:9/v1/logs");
}

TEST(LogExport, OsTypeComesOnlyFromTheListedNames)
{
    // The cases show that surrounding spaces are ignored and that the mapping is by listed name:
    // "Android" and both Harmony spellings give "linux", while the name "linux" itself is not
    // listed and gives "unknown".
    std::pair<char const*, char const*> const cases[] = { { "Windows", "windows" }, { " macOS ", "darwin" }, { "iOS", "darwin" },
        { "Android", "linux" }, { "harmony", "linux" }, { "HarmonyOS", "linux" }, { "linux", "unknown" }, { "", "unknown" } };
    for (auto [name, type] : cases)
        EXPECT_EQ(os_type_of(name), type) << name;
}

TEST(LogExport, TheRequestDecodesWithTheOfficialDefinitions)
{
    auto native = entry("Native", "started", LogSeverity::Warn);
    native.target = "velmora::boot";
    auto view = entry("NYView", "clicked", LogSeverity::Debug);
    view.nyapp_id = "app.one";
    // Present but empty: the path must still be sent as an attribute with an empty value, unlike
    // an unset path, which is left out.
    view.path = "";
    auto console = entry("web_view_console", "boom", LogSeverity::Error);
    // Converting this many milliseconds to nanoseconds exceeds 64 bits. The expected record
    // carries 18446744073709551615, so the encoder must clamp to the maximum and not wrap around.
    console.timestamp_ms = std::numeric_limits<std::uint64_t>::max() / 1000;
    ExportEnvironment environment;
    environment.product_version = "2.1.0";
    environment.fingerprint = "fp";
    // The system name has to arrive trimmed, as "macOS", and the empty model identifier must
    // produce no attribute at all.
    environment.device = ExportEnvironment::Device { " macOS ", "14.1", "Apple", "" };
    Protoc protoc;
    auto bytes = encode_logs_request({ native, view, console }, UploadReason::ErrorTrigger, "c-1", environment, 42);
    ASSERT_TRUE(bytes);
    auto const text = protoc.decode_request(*bytes);
    auto const reason = string_attribute("velmora.upload.reason", "error_trigger") + " "
        + string_attribute("velmora.collection.id", "c-1");
    // Although three entries go in, two scopes come out: the NYView and web_view_console tags
    // share "velmora.nyview.console" and keep their input order inside it. The observed time comes
    // last in each record because the text form follows field numbers, where it ranks after the
    // attributes. The velmora id is unset, so the service name falls back to "velmora-runtime".
    auto const expected = "resource_logs { resource { " + string_attribute("service.namespace", "velmora") + " "
        + string_attribute("service.name", "velmora-runtime") + " " + string_attribute("telemetry.sdk.name", "velmora") + " "
        + string_attribute("telemetry.sdk.language", "cpp") + " " + string_attribute("telemetry.sdk.version", "0.30.0") + " "
        + string_attribute("velmora.runtime.version", "0.30.0") + " " + string_attribute("service.version", "2.1.0") + " "
        // SHA-256 of "fp".
        + string_attribute("service.instance.id", "5aef96240bca5582e6fd0468879a26863d81d1c1fb602def55926ef33ec8bb1f") + " "
        + string_attribute("os.name", "macOS") + " " + string_attribute("os.type", "darwin") + " "
        + string_attribute("os.version", "14.1") + " " + string_attribute("device.manufacturer", "Apple") + " } "
        + "scope_logs { scope { name: \"velmora.native\" version: \"0.30.0\" } log_records { time_unix_nano: 1700000000123000000 "
          "severity_number: SEVERITY_NUMBER_WARN severity_text: \"WARN\" body { string_value: \"started\" } "
        + reason + " " + string_attribute("velmora.target", "velmora::boot") + " observed_time_unix_nano: 42 } } "
        + "scope_logs { scope { name: \"velmora.nyview.console\" version: \"0.30.0\" } log_records { time_unix_nano: "
          "1700000000123000000 severity_number: SEVERITY_NUMBER_DEBUG severity_text: \"DEBUG\" body { string_value: \"clicked\" } "
        + reason + " " + string_attribute("velmora.nyapp.id", "app.one") + " " + string_attribute("velmora.path", "")
        + " observed_time_unix_nano: 42 } log_records { time_unix_nano: 18446744073709551615 severity_number: "
          "SEVERITY_NUMBER_ERROR severity_text: \"ERROR\" body { string_value: \"boom\" } "
        + reason + " observed_time_unix_nano: 42 } } }";
    EXPECT_EQ(text, expected);
}

// The request as the messages generated from the OpenTelemetry definitions serialise it: what the
// hand-written encoder must send byte for byte.
std::string generated_request(std::vector<NetworkLogEntry> const& entries, std::string_view reason,
    std::optional<std::string> const& collection_id, ExportEnvironment const& environment, std::uint64_t observed)
{
    namespace common = opentelemetry::proto::common::v1;
    namespace logs = opentelemetry::proto::logs::v1;
    // Attributes are a repeated field, so their order is part of the bytes. The calls below must
    // keep the same sequence as the encoder under test.
    auto push = [](auto* list, std::string const& key, std::string const& value) {
        auto* attribute = list->Add();
        attribute->set_key(key);
        attribute->mutable_value()->set_string_value(value);
    };
    // Takes the value by copy in order to trim it: " Linux " becomes "Linux". For a value of only
    // spaces the first search yields npos and the erase clears the string; the second yields npos
    // as well, and npos + 1 is 0, so erasing from there is harmless and nothing is pushed.
    auto push_nonempty = [&](auto* list, std::string const& key, std::string value) {
        value.erase(0, value.find_first_not_of(" "));
        value.erase(value.find_last_not_of(" ") + 1);
        if (!value.empty())
            push(list, key, value);
    };
    opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest request;
    auto* resource_logs = request.add_resource_logs();
    auto* resource = resource_logs->mutable_resource()->mutable_attributes();
    push(resource, "service.namespace", "velmora");
    push(resource, "service.name", environment.velmora_id.value_or("velmora-runtime"));
    push(resource, "telemetry.sdk.name", "velmora");
    push(resource, "telemetry.sdk.language", "cpp");
    push(resource, "telemetry.sdk.version", "0.30.0");
    push(resource, "velmora.runtime.version", "0.30.0");
    // An empty product version is still written, since only its presence is tested. The device
    // strings below differ: blank ones are dropped. The fingerprint is not turned into an
    // attribute here, so cases compared with this function must leave it unset.
    if (environment.product_version)
        push(resource, "service.version", *environment.product_version);
    if (environment.device) {
        push_nonempty(resource, "os.name", environment.device->system_name);
        // The type is written whenever a device is given, even if its name is blank and os.name
        // has been dropped.
        push(resource, "os.type", std::string(os_type_of(environment.device->system_name)));
        push_nonempty(resource, "os.version", environment.device->system_version);
        push_nonempty(resource, "device.manufacturer", environment.device->brand);
        push_nonempty(resource, "device.model.identifier", environment.device->model_identifier);
    }
    // An ordered map puts the scopes in name order, native before nylogic before nyview, whatever
    // the order of the entries. Records within one scope keep the order they came in.
    std::map<std::string, std::vector<logs::LogRecord>> scopes;
    for (auto const& e : entries) {
        logs::LogRecord record;
        // A plain product is enough for the timestamps used in the cases. Above 18446744073709 ms
        // it would wrap, so the clamped value of the decoding test cannot be compared through this
        // function.
        record.set_time_unix_nano(e.timestamp_ms * 1000000);
        // OTLP numbers its severities in groups of four starting at 1, so a level of 3 becomes 13,
        // which is SEVERITY_NUMBER_WARN.
        record.set_severity_number(static_cast<logs::SeverityNumber>(static_cast<int>(e.level) * 4 + 1));
        std::string level(severity_name(e.level));
        for (auto& c : level)
            c = static_cast<char>(c - 32);
        record.set_severity_text(level);
        record.mutable_body()->set_string_value(e.message);
        push(record.mutable_attributes(), "velmora.upload.reason", std::string(reason));
        if (collection_id)
            push(record.mutable_attributes(), "velmora.collection.id", *collection_id);
        if (e.nyapp_id)
            push(record.mutable_attributes(), "velmora.nyapp.id", *e.nyapp_id);
        if (e.path)
            push(record.mutable_attributes(), "velmora.path", *e.path);
        if (e.target)
            push(record.mutable_attributes(), "velmora.target", *e.target);
        record.set_observed_time_unix_nano(observed);
        // Only the tags that the byte-comparison cases use are told apart here; other tags count
        // as native. A case with the web_view_console tag would need its own branch, because the
        // encoder places it in the nyview scope.
        auto const scope = e.tag == "NYView" ? "velmora.nyview.console" : e.tag == "NYLogic" ? "velmora.nylogic.console" : "velmora.native";
        scopes[scope].push_back(std::move(record));
    }
    for (auto& [name, records] : scopes) {
        auto* scope_logs = resource_logs->add_scope_logs();
        scope_logs->mutable_scope()->set_name(name);
        scope_logs->mutable_scope()->set_version("0.30.0");
        for (auto& record : records)
            *scope_logs->add_log_records() = std::move(record);
    }
    return request.SerializeAsString();
}

TEST(LogExport, TheRequestHasTheBytesOfTheGeneratedMessages)
{
    // A length of 300 no longer fits one varint byte and is written as AC 02, so this message
    // exercises multi-byte length prefixes.
    auto full = entry("NYView", std::string(300, 'm'), LogSeverity::Error);
    full.nyapp_id = "app.one";
    full.path = "";
    full.target = "t";
    // In proto3 a zero timestamp is left off the wire, while an empty string_value is still
    // written because it belongs to a oneof. This entry makes the encoder get both right.
    auto zero = entry("NYLogic", "", LogSeverity::Verbose);
    zero.timestamp_ms = 0;
    // Lengths count bytes, not characters: this message has 7 characters but 10 bytes in UTF-8.
    auto unicode = entry("Native", "h\xc3\xa9llo \xe2\x9c\x93", LogSeverity::Info);
    ExportEnvironment bare;
    ExportEnvironment device;
    device.velmora_id = "velmora-7";
    device.product_version = "";
    // Of these four values the blank version and brand must disappear, the name must be trimmed,
    // and the model identifier must be kept.
    device.device = ExportEnvironment::Device { " Linux ", "", "  ", "ThinkPad" };
    struct Case {
        std::vector<NetworkLogEntry> entries;
        UploadReason reason;
        std::optional<std::string> collection;
        ExportEnvironment environment;
        std::uint64_t observed;
    };
    // The cases go from no entries, where only the resource is sent, to an empty but present
    // collection id, all three scopes mixed in one batch, and 200 long records whose enclosing
    // lengths need three varint bytes. The observed times include 0, which proto3 omits, and the
    // 64-bit maximum.
    Case const cases[] = {
        { {}, UploadReason::Continuous, std::nullopt, bare, 0 },
        { { entry("Native", "one") }, UploadReason::Manual, "", bare, 1 },
        { { full, zero, unicode, entry("Native", "two", LogSeverity::Warn) }, UploadReason::ErrorTrigger, "c-9", device,
            std::numeric_limits<std::uint64_t>::max() },
        { std::vector<NetworkLogEntry>(200, full), UploadReason::Continuous, std::nullopt, device, 1700000000123456789 },
    };
    for (auto const& c : cases) {
        auto bytes = encode_logs_request(c.entries, c.reason, c.collection, c.environment, c.observed);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, generated_request(c.entries, reason_name(c.reason), c.collection, c.environment, c.observed))
            << c.entries.size() << " entries";
    }
}

// Each answer body is read as the generated parser reads it: the same figures, or no answer where
// it refuses the body.
TEST(LogExport, AnswersAreReadAsTheGeneratedParserReadsThem)
{
    using namespace std::string_literals;
    // The s suffix keeps embedded zero bytes, at which a plain C string would end. In the third
    // body, 0A 07 opens a seven-byte field 1, 08 07 sets the rejected count to 7, and 12 03
    // introduces the text "bad". That literal is split after \x03 because the letters b, a and d
    // would otherwise be read as further hex digits.
    std::string const bodies[] = {
        ""s,
        "\x0a\x00"s, // an empty partial success
        "\x0a\x07\x08\x07\x12\x03" "bad"s,
        "\x0a\x0b\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s, // -1 as ten bytes
        "\x0a\x02\x08\x01\x0a\x02\x08\x02"s, // a repeated message merges, the later count wins
        "\x0a\x03\x12\x01x\x0a\x02\x08\x05"s, // the message before keeps its text
        "\x0a\x04\x12\x02\xc3\x28"s, // an invalid UTF-8 text
        "\x0a\x02\x0a\x00"s, // field 1 of the wrong wire type is an unknown field
        "\x10\x05\x1a\x01z\x25\x01\x02\x03\x04\x29\x01\x02\x03\x04\x05\x06\x07\x08"s, // unknown fields
        "\x0b\x10\x01\x0c\x0a\x02\x08\x03"s, // an unknown group
        "\x0b\x10\x01\x14"s, // a group closed by another field's end
        "\x0c"s, // an end of group outside one
        "\x0a\x05\x08\x01"s, // a message longer than the body
        "\x08"s, // a tag without its value
        "\x08\xff"s, // a truncated varint
        "\x00\x01"s, // field 0
        "\x0f\x01"s, // an unknown wire type
        "garbage"s,
    };
    for (auto const& body : bodies) {
        opentelemetry::proto::collector::logs::v1::ExportLogsServiceResponse generated;
        // The failure is the starting assumption and is replaced only if the generated parser
        // accepts the body, so no verdict is written by hand for any case.
        ExportResult expected = std::unexpected(ExportFailure {
            { "decode OTLP log response failed: the body is no ExportLogsServiceResponse", ProviderErrorCode::Internal }, false });
        if (generated.ParseFromString(body))
            expected = ExportAnswer { generated.partial_success().rejected_log_records(), generated.partial_success().error_message() };
        // Status 200 with no transport error leaves the body as the only thing that decides the
        // result. The body is printed escaped because many cases hold control bytes.
        EXPECT_EQ(interpret_export_outcome({ 200, body, {} }), expected) << testing::PrintToString(body);
    }
}


// A log ingestion endpoint on loopback that keeps what it was sent and answers as told.
class Receiver {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };
    Receiver()
    {
        m_server.Post("/v1/logs", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            response.status = m_answer.status;
            response.set_content(m_answer.body, "application/x-protobuf");
        });
        // Binding happens before the thread starts, so the port chosen by the system is known by
        // the time the constructor returns and base() can use it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Receiver()
    {
        // The server must be stopped first: the thread sits in the listen loop, and joining it
        // while that loop runs would never return. Joining here also keeps the handler from
        // touching members that are being destroyed.
        m_server.stop();
        m_thread.join();
    }
    // The trailing slash makes every export through this address also depend on the slash handling
    // in logs_url.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    void answer(Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    // Returns a copy made under the lock, so the caller can inspect it while the server goes on
    // receiving.
    std::vector<httplib::Request> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    Answer m_answer;
    std::vector<httplib::Request> m_requests;
};

TEST(LogExport, ABatchIsPostedAsGzippedProtobufWithoutCredentials)
{
    Receiver receiver;
    Protoc protoc;
    auto result = export_logs(receiver.base(), { entry("Native", "hello", LogSeverity::Warn) }, UploadReason::Continuous, std::nullopt);
    ASSERT_TRUE(result) << result.error().error.to_string();
    // The receiver's default reply is status 200 with an empty body, which is a valid empty
    // response and so means nothing was rejected.
    EXPECT_EQ(*result, ExportAnswer {});
    auto const requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.path, "/v1/logs");
    EXPECT_EQ(request.get_header_value("content-type"), "application/x-protobuf");
    EXPECT_EQ(request.get_header_value("content-encoding"), "gzip");
    EXPECT_EQ(request.get_header_value("accept"), "application/x-protobuf");
    EXPECT_FALSE(request.get_header_value("user-agent").empty());
    EXPECT_FALSE(request.has_header("authorization"));
    // The receiver inflates a body sent as gzip and refuses one that does not inflate; should it
    // ever hand the body on as it came, it is inflated here.
    auto const body = request.body.starts_with("\x1f\x8b") ? gunzip(request.body) : request.body;
    auto const text = protoc.decode_request(body);
    // The compared text stops just before the observed time's value, because export_logs is not
    // given one and the test cannot predict it.
    EXPECT_THAT(text, HasSubstr("scope { name: \"velmora.native\" version: \"0.30.0\" } log_records { time_unix_nano: "
                                "1700000000123000000 severity_number: SEVERITY_NUMBER_WARN severity_text: \"WARN\" body { "
                                "string_value: \"hello\" } " + string_attribute("velmora.upload.reason", "continuous")
        + " observed_time_unix_nano: "));
}

TEST(LogExport, AnswersBecomePartialSuccessOrClassifiedFailures)
{
    Receiver receiver;
    Protoc protoc;
    auto const partial = protoc.encode_response("partial_success { rejected_log_records: 7 error_message: \"bad\" }");
    struct Case {
        int status;
        std::string body;
        ExportResult expected;
    };
    auto const fail = [](ProviderErrorCode code, std::string message, bool retryable) -> ExportResult {
        return std::unexpected(ExportFailure { { std::move(message), code }, retryable });
    };
    // A non-blank body becomes the message after trimming, so "busy\n" gives "busy"; an empty one
    // is replaced by the status line. Of the failures listed, 429, 502, 503 and 504 are retryable,
    // while 500 and 408 are not. A byte that is not valid UTF-8 arrives as the replacement
    // character EF BF BD.
    Case const cases[] = {
        { 200, "", ExportAnswer {} },
        { 200, partial, ExportAnswer { 7, "bad" } },
        { 204, "", ExportAnswer {} },
        { 200, "garbage", fail(ProviderErrorCode::Internal, "decode OTLP log response failed: the body is no ExportLogsServiceResponse", false) },
        { 503, "busy\n", fail(ProviderErrorCode::Server, "busy", true) },
        { 500, "", fail(ProviderErrorCode::Server, "OTLP log export returned HTTP 500 Internal Server Error", false) },
        { 502, "", fail(ProviderErrorCode::Server, "OTLP log export returned HTTP 502 Bad Gateway", true) },
        { 504, "", fail(ProviderErrorCode::Timeout, "OTLP log export returned HTTP 504 Gateway Timeout", true) },
        { 501, "no", fail(ProviderErrorCode::Server, "no", false) },
        { 429, "", fail(ProviderErrorCode::InvalidRequest, "OTLP log export returned HTTP 429 Too Many Requests", true) },
        { 400, "  bad field ", fail(ProviderErrorCode::InvalidRequest, "bad field", false) },
        { 401, "", fail(ProviderErrorCode::PermissionDenied, "OTLP log export returned HTTP 401 Unauthorized", false) },
        { 403, "", fail(ProviderErrorCode::PermissionDenied, "OTLP log export returned HTTP 403 Forbidden", false) },
        { 404, "", fail(ProviderErrorCode::NotFound, "OTLP log export returned HTTP 404 Not Found", false) },
        { 408, "", fail(ProviderErrorCode::Timeout, "OTLP log export returned HTTP 408 Request Timeout", false) },
        { 302, "", fail(ProviderErrorCode::Internal, "OTLP log export returned HTTP 302 Found", false) },
        { 503, "\xff" "x", fail(ProviderErrorCode::Server, "\xef\xbf\xbdx", true) },
    };
    for (auto const& c : cases) {
        // One receiver serves all cases, so the answer has to be set before the export that should
        // get it.
        receiver.answer({ c.status, c.body });
        auto result = export_logs(receiver.base(), { entry("Native", "m") }, UploadReason::Manual, "id");
        EXPECT_EQ(result, c.expected) << c.status << " " << c.body;
    }
}

TEST(LogExport, TransportFailuresAreRetryable)
{
    // A port that was free a moment ago and has no listener now.
    int port = 0;
    {
        // Binding with port 0 lets the system pick a free port and getsockname reveals which. The
        // socket never listens and is closed again, so a connection to that port is refused.
        int const fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        close(fd);
    }
    auto refused = export_logs("http://127.0.0.1:" + std::to_string(port), { entry("Native", "m") }, UploadReason::Continuous, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.code, ProviderErrorCode::Network);
    EXPECT_THAT(refused.error().error.message, HasSubstr("OTLP log request failed: "));
    EXPECT_TRUE(refused.error().retryable);

    // Calls the interpretation directly, so no test has to wait for a real timeout. Status and
    // body are absent, which leaves the message text as the only sign that this is a Timeout and
    // not a Network failure.
    auto timed_out = interpret_export_outcome({ std::nullopt, {}, "Operation timed out after 8001 milliseconds" });
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(),
        (ExportFailure { { "OTLP log request failed: Operation timed out after 8001 milliseconds", ProviderErrorCode::Timeout }, true }));
}

}
