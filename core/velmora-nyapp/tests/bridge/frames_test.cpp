/*
 * Pins down the text of bridge frames in both directions, and how errors are carried in them.
 * Incoming text is decoded into a variant of messages, either directly or through accept_envelope,
 * which first checks version and, for version 3, the session binding. Outgoing bodies are written
 * in a legacy form with version 2 or a bound form with version 3, which differ in member order and
 * in whose session id they carry. Many members hold raw JSON text instead of parsed values, so
 * blanks, number spelling and quotes matter in the comparisons. The last tests turn runtime errors
 * and answers into RpcError, and RpcError into the error object of a frame.
 */
#include <velmora/nyapp/bridge/frames.h>
#include <velmora/nyapp/bridge/rpc_error.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp::bridge;

namespace {

// One frame and the start of its expected outcome. The expectation is compared as a prefix, so
// parser details after it may vary.
struct InboundCase {
    std::string_view text;
    std::string_view expect; // "ok:<kind>", "invalid:<kind or ->:<error prefix or ->", "fail:<prefix>"
};

// The index of the variant picks the name, so INBOUND_KINDS has to list the kinds in the same
// order as the alternatives of IncomingMessage. InvalidMsg is handled first because it carries its
// own kind and error, either of which may be absent and then shows as "-".
std::string describe(IncomingMessage const& message)
{
    if (auto const* invalid = std::get_if<InvalidMsg>(&message))
        return "invalid:" + invalid->kind.value_or("-") + ":" + invalid->error.value_or("-");
    return "ok:" + std::string(INBOUND_KINDS[message.index()]);
}

}

TEST(BridgeFrames, InboundFramesDecodeOrBecomeInvalidAsTheProtocolSays)
{
    // Text that is not a JSON object, an id of the wrong type and a repeated id fail outright.
    // Other faults in a known kind give an Invalid message that still names the kind, and an
    // unknown kind such as "Req" gives one without an error. Repeated unknown members are ignored.
    // The numbers sit at the edges: 4294967296 is one more than 32 unsigned bits hold, while
    // 18446744073709551615 is the largest 64-bit value and is accepted as a revision.
    static InboundCase const CASES[] = {
        { R"({"v":2,"kind":"req","id":"1","method":"m"})", "ok:req" },
        { R"({"v":2,"kind":"Req","id":"1"})", "invalid:Req:-" },
        { R"({"v":2,"id":"9"})", "invalid:-:Missing 'kind'" },
        { R"({"v":2,"kind":null,"id":"9"})", "invalid:-:Missing 'kind'" },
        { R"({"v":2,"kind":"req","id":5,"method":"m"})", "fail:Bridge error: Invalid JSON: invalid type: integer `5`" },
        { R"({"v":2,"kind":"req","method":"m"})", "invalid:req:missing field `id`" },
        { R"({"v":2,"kind":"req","id":"1","method":"m","cap":null})", "invalid:req:invalid type: null" },
        { R"({"v":2,"kind":"res","id":"1","ok":null})", "invalid:res:invalid type: null" },
        { R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":null})", "invalid:hello:invalid type: null" },
        { R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[2,4294967296]})", "invalid:hello:invalid value" },
        { R"({"v":2,"kind":"state.ack","rev":-1})", "invalid:state.ack:invalid value" },
        { R"({"v":2,"kind":"state.ack","rev":18446744073709551615})", "ok:state.ack" },
        { R"({"v":2,"kind":"ch.data","id":"c","payload":null})", "ok:ch.data" },
        { R"({"v":2,"kind":"ch.data","id":"c"})", "invalid:ch.data:missing field `payload`" },
        { R"({"v":2,"kind":"req","id":"1","id":"2","method":"m"})", "fail:Bridge error: Invalid JSON: duplicate field `id`" },
        { R"({"v":2,"kind":"req","id":"1","method":"m","method":"n"})", "invalid:req:duplicate field `method`" },
        { R"({"v":2,"kind":"cancel","id":"1","x":1,"x":[{"y":2}]})", "ok:cancel" },
        { R"({"v":2,"kind":"notify","method":"a.b","params":{"k":[1,2.5e3,"\u00e9"]}})", "ok:notify" },
        { R"({"v":2,"kind":"ch.open","id":"c","topic":"t"})", "ok:ch.open" },
        { R"({"v":2,"kind":"ch.close","id":"c","code":"X","reason":null})", "ok:ch.close" },
        { R"( {"v":2,"kind":"cancel","id":"1"} )", "ok:cancel" },
        { R"({"v":2,"kind":"cancel","id":"1"} x)", "fail:Bridge error: Invalid JSON: trailing characters" },
        { R"([1,2])", "fail:Bridge error: Invalid JSON: invalid type" },
        { R"({"v":2,"kind":"cancel","id":"1",})", "fail:Bridge error: Invalid JSON: key must be a string" },
        { "{\"v\":2,\"kind\":\"cancel\",\"id\":\"\xff\"}", "fail:Bridge error: Invalid JSON: invalid unicode" },
    };
    for (auto const& c : CASES) {
        SCOPED_TRACE(std::string(c.text));
        auto message = incoming_from_json_str(c.text);
        // The marker "fail:" is five characters long, hence the substr(5) that leaves the expected
        // start of the error text.
        if (c.expect.starts_with("fail:")) {
            ASSERT_FALSE(message);
            EXPECT_TRUE(message.error().to_string().starts_with(c.expect.substr(5))) << message.error().to_string();
        } else {
            ASSERT_TRUE(message) << message.error().to_string();
            auto got = describe(*message);
            EXPECT_TRUE(got.starts_with(c.expect)) << got;
        }
    }
}

TEST(BridgeFrames, RawMembersKeepTheirExactTextAndDefaultsApply)
{
    // 1.50 and the blank inside [ ] must survive, which parsing and writing again would not
    // promise. The blank between the colon and the value is not part of the kept text.
    auto req = incoming_from_json_str(R"({"v":2,"kind":"req","id":"1","method":"m","params": {"a" : 1.50, "b":[ ]}})");
    ASSERT_TRUE(req);
    auto const& r = std::get<ReqMsg>(*req);
    EXPECT_EQ(r.params, R"({"a" : 1.50, "b":[ ]})");
    EXPECT_EQ(r.cap, "");

    // For params a null reads the same as an absent member, but a null payload below is kept as
    // the text "null", because payload is required and null is a legal value for it.
    auto null_params = incoming_from_json_str(R"({"v":2,"kind":"req","id":"1","method":"m","params":null})");
    EXPECT_FALSE(std::get<ReqMsg>(*null_params).params);

    auto data = incoming_from_json_str(R"({"v":2,"kind":"ch.data","id":"c","payload":null})");
    EXPECT_EQ(std::get<ChDataMsg>(*data).payload, "null");

    // With no "ok" member the answer counts as failed. The code is kept as JSON text, so the
    // number 404 becomes "404" without inner quotes.
    auto res = incoming_from_json_str(R"({"v":2,"kind":"res","id":"lv_0","error":{"code":404,"data":{"x":true}}})");
    auto const& answer = std::get<ResMsg>(*res);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, "404");
    EXPECT_EQ(answer.error->data, R"({"x":true})");
    EXPECT_FALSE(answer.error->message);

    auto hello = incoming_from_json_str(R"({"v":2,"kind":"hello","nonce":"n","role":"view"})");
    EXPECT_TRUE(std::get<HelloMsg>(*hello).protocols_supported.empty());
}

TEST(BridgeFrames, LegacyEnvelopeAcceptsOnlyVersionTwo)
{
    // The version must be the integer 2: 2.0, "2" and 256 are all refused. A frame with an unknown
    // kind or a missing method id still passes, since only the envelope is judged, yet an id of
    // the wrong type makes decoding itself fail.
    static std::pair<std::string_view, bool> const CASES[] = {
        { R"({"v":2,"kind":"req","id":"1","method":"m"})", true },
        { R"({"v":2,"kind":"req","method":"m"})", true }, // Invalid passes: routing answers it
        { R"({"v":2,"kind":"nope"})", true },
        { R"({"v":2.0,"kind":"req","id":"1","method":"m"})", false },
        { R"({"v":"2","kind":"req","id":"1","method":"m"})", false },
        { R"({"v":256,"kind":"req","id":"1","method":"m"})", false },
        { R"({"v":3,"kind":"req","id":"1","method":"m","sessionId":"s","secret":"k"})", false },
        { R"({"kind":"req","id":"1","method":"m"})", false },
        { R"({"v":2,"kind":"req","id":5,"method":"m"})", false },
        { R"("text")", false },
    };
    for (auto [text, accepted] : CASES) {
        SCOPED_TRACE(std::string(text));
        // No binding means the legacy protocol. Every refusal gives the same message, whatever the
        // cause.
        auto message = accept_envelope(text, nullptr);
        EXPECT_EQ(bool(message), accepted);
        if (!message) {
            EXPECT_EQ(message.error().to_string(), "Bridge error: invalid bridge protocol envelope");
        }
    }
}

TEST(BridgeFrames, BoundEnvelopeChecksSizeVersionKindAndBinding)
{
    // Incoming frames must repeat exactly this session id and secret.
    BoundV3Protocol binding("sess", "secret-1");
    struct Case {
        std::string text;
        std::optional<V3CodecError> refusal;
    };
    // Adds the given members to a correctly bound envelope, so a case built with it can only be
    // refused for its kind or body.
    auto frame = [](std::string_view members) {
        return std::string(R"({"v":3,"sessionId":"sess","secret":"secret-1",)") + std::string(members) + "}";
    };
    // A valid frame padded to exactly the limit, and one byte past it.
    auto padded = [&](std::size_t size) {
        // The two bytes taken off are the closing quote and brace, so the text is exactly size
        // bytes long. A size smaller than the head plus two would wrap around, as the subtraction
        // is unsigned. The extra "pad" member is ignored by the decoder.
        auto head = std::string(R"({"v":3,"sessionId":"sess","secret":"secret-1","kind":"cancel","id":"1","pad":")");
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    // An empty or absent session id or secret is an invalid binding, while a present but different
    // one is a mismatch; "sesS" shows that case counts. The version 2 frame has no binding either,
    // yet is reported for its version, so that is judged first.
    Case const cases[] = {
        { frame(R"("kind":"req","id":"1","method":"m")"), std::nullopt },
        { padded(MAX_BOUND_FRAME_BYTES), std::nullopt },
        { padded(MAX_BOUND_FRAME_BYTES + 1), V3CodecError::FrameTooLarge },
        { R"({"v":2,"kind":"req","id":"1","method":"m"})", V3CodecError::UnsupportedVersion },
        { R"({"v":3,"sessionId":"sess","secret":"secret-1"})", V3CodecError::MalformedEnvelope },
        { R"({"v":3,"kind":7,"sessionId":"sess","secret":"secret-1"})", V3CodecError::MalformedEnvelope },
        { "[]", V3CodecError::MalformedEnvelope },
        { frame(R"("kind":"bogus")"), V3CodecError::UnsupportedInboundKind },
        { R"({"v":3,"kind":"cancel","id":"1","sessionId":"","secret":"secret-1"})", V3CodecError::InvalidInboundBinding },
        { R"({"v":3,"kind":"cancel","id":"1","sessionId":"sess"})", V3CodecError::InvalidInboundBinding },
        { R"({"v":3,"kind":"cancel","id":"1","sessionId":"sess","secret":"secret-2"})", V3CodecError::BindingMismatch },
        { R"({"v":3,"kind":"cancel","id":"1","sessionId":"sesS","secret":"secret-1"})", V3CodecError::BindingMismatch },
        // A valid envelope whose body does not read is refused, not passed on as Invalid.
        { frame(R"("kind":"cancel")"), std::nullopt },
    };
    // Runs by index because the last row is special and is recognised by its position alone. A new
    // case has to go before it.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        // Cuts the trace, since the padded frames are as long as the size limit.
        SCOPED_TRACE(c.text.substr(0, 120));
        std::optional<V3CodecError> refusal;
        auto message = accept_envelope(c.text, &binding, &refusal);
        // In the last row the message is refused while refusal stays empty: the codec accepted the
        // envelope, and the missing id was only found when reading the body.
        bool body_unreadable = i + 1 == std::size(cases);
        EXPECT_EQ(bool(message), !c.refusal && !body_unreadable);
        EXPECT_EQ(refusal, c.refusal);
        if (!message) {
            EXPECT_EQ(message.error().to_string(), "Bridge error: invalid bridge protocol envelope");
        }
    }
}

TEST(BridgeFrames, OutboundFramesAreCompactWithMembersInWireOrder)
{
    BridgeError error;
    // The code is JSON text, so a string code carries its own quotes. Without them the frame would
    // hold a bare word and not be valid JSON.
    error.code = "\"BRIDGE_NOT_READY\"";
    error.message = "Bridge not ready";
    struct Case {
        OutboundBody body;
        std::string_view legacy;
        std::string_view bound;
    };
    // The legacy form starts with version and kind, the bound form puts the body first and ends
    // with version, kind and session id. The "sid" inside HelloAck and ReadyMsg is written only in
    // the legacy form; the bound one takes "S" from the call. Host channels come out sorted, host
    // methods in the order given, and empty lists are left out. A raw result "[1, 2]" keeps its
    // blank in the legacy frame but becomes [1,2] in the bound one.
    Case const cases[] = {
        { HelloAck { "n1", 2, "sid" }, R"({"v":2,"kind":"helloAck","nonce":"n1","protocol":2,"sessionId":"sid"})",
            R"({"nonce":"n1","protocol":2,"v":3,"kind":"helloAck","sessionId":"S"})" },
        { ReadyMsg { "sid", {}, {} }, R"({"v":2,"kind":"ready","sessionId":"sid"})", R"({"v":3,"kind":"ready","sessionId":"S"})" },
        { ReadyMsg { "sid", { { "navigation.back", HostMethodKind::Call }, { "a.s", HostMethodKind::Stream } }, { "b.x", "a.y" } },
            R"({"v":2,"kind":"ready","sessionId":"sid","hostMethods":{"navigation.back":"call","a.s":"stream"},"hostChannels":["a.y","b.x"]})",
            R"({"hostMethods":{"navigation.back":"call","a.s":"stream"},"hostChannels":["a.y","b.x"],"v":3,"kind":"ready","sessionId":"S"})" },
        { ViewReqOut { "lv_0", "ui.showToast", R"({"title":"hi"})", "ui" },
            R"({"v":2,"kind":"req","id":"lv_0","method":"ui.showToast","params":{"title":"hi"},"cap":"ui"})",
            R"({"id":"lv_0","method":"ui.showToast","params":{"title":"hi"},"cap":"ui","v":3,"kind":"req","sessionId":"S"})" },
        { Res { "7", true, "[1, 2]", std::nullopt }, R"({"v":2,"kind":"res","id":"7","ok":true,"result":[1, 2]})",
            R"({"id":"7","ok":true,"result":[1,2],"v":3,"kind":"res","sessionId":"S"})" },
        { Res { "7", false, std::nullopt, error },
            R"({"v":2,"kind":"res","id":"7","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"}})",
            R"({"id":"7","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"},"v":3,"kind":"res","sessionId":"S"})" },
        { StateSnapshotOut { 4, R"({"a":1})" }, R"({"v":2,"kind":"state.snapshot","rev":4,"state":{"a":1}})",
            R"({"rev":4,"state":{"a":1},"v":3,"kind":"state.snapshot","sessionId":"S"})" },
        { StatePatch { 4, 5, R"([{"op":"remove","path":"/a"}])", true },
            R"({"v":2,"kind":"state.patch","baseRev":4,"rev":5,"ops":[{"op":"remove","path":"/a"}],"ack":true})",
            R"({"baseRev":4,"rev":5,"ops":[{"op":"remove","path":"/a"}],"ack":true,"v":3,"kind":"state.patch","sessionId":"S"})" },
        { ChAck { "c1", true, std::nullopt }, R"({"v":2,"kind":"ch.ack","id":"c1","ok":true})",
            R"({"id":"c1","ok":true,"v":3,"kind":"ch.ack","sessionId":"S"})" },
        { ChCloseOut { "c1", "BRIDGE_CANCELED", "Page unloaded" },
            R"({"v":2,"kind":"ch.close","id":"c1","code":"BRIDGE_CANCELED","reason":"Page unloaded"})",
            R"({"id":"c1","code":"BRIDGE_CANCELED","reason":"Page unloaded","v":3,"kind":"ch.close","sessionId":"S"})" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(serialize_legacy(c.body), c.legacy);
        auto bound = serialize_bound(c.body, "S");
        ASSERT_TRUE(bound);
        EXPECT_EQ(*bound, c.bound);
    }
}

TEST(BridgeFrames, SequencedFramesCopyThePayloadAndEscapeTheId)
{
    // The id is escaped as a JSON string while the payload is copied byte for byte, so the blank
    // in {"x": 1} stays.
    EXPECT_EQ(serialize_seq_frame_with_payload("ch.data", "a\"b", 0, R"({"x": 1})"),
        R"({"v":2,"kind":"ch.data","id":"a\"b","seq":0,"payload":{"x": 1}})");
    EXPECT_EQ(serialize_seq_frame_with_payload("event", "r\n\x01", 18446744073709551615ull, "null"),
        R"({"v":2,"kind":"event","id":"r\n\u0001","seq":18446744073709551615,"payload":null})");
    // Text beyond ASCII goes out as plain UTF-8 and is not escaped.
    EXPECT_EQ(serialize_seq_frame_with_payload("event", "\xc3\xa9x", 1, "1"),
        "{\"v\":2,\"kind\":\"event\",\"id\":\"\xc3\xa9x\",\"seq\":1,\"payload\":1}");

    auto bound = serialize_bound_seq_frame(OutboundKind::ChData, "c", 3, R"({"k":[true]})", "S");
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, R"({"id":"c","seq":3,"payload":{"k":[true]},"v":3,"kind":"ch.data","sessionId":"S"})");
    // The payload's text goes as it is, its blanks and escapes too, in the frame's own order.
    auto kept = serialize_bound_seq_frame(OutboundKind::Event, "r\"", 0, R"({"x": 1, "u":"\u00e9", "x":2})", "S");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, R"({"id":"r\"","seq":0,"payload":{"x": 1, "u":"\u00e9", "x":2},"v":3,"kind":"event","sessionId":"S"})");
    for (std::string_view bad_payload : { "{nope", "{\"a\":1} 2", "\"\xff\"", R"("\ud800")", "" }) {
        SCOPED_TRACE(bad_payload);
        auto bad = serialize_bound_seq_frame(OutboundKind::Event, "c", 3, std::string(bad_payload), "S");
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_string(), "Bridge error: invalid V3 outbound payload");
    }
}

// A successful answer is written around the result's own text as the frame's tree would write
// it, its key order and the result's place alike.
TEST(BridgeFrames, ABoundAnswerIsTheFrameItsTreeWouldWrite)
{
    // The two writers must agree byte for byte. The id with a quote checks escaping, and the
    // samples are already compact, so rewriting them in the tree does not alter their blanks.
    for (std::string_view result : { R"({"entries":[{"id":"b1","url":"https://a.test/"}],"pinnedIds":[]})", "null", R"("é")", "[1,2.5]" }) {
        SCOPED_TRACE(result);
        auto const tree = serialize_bound(Res { "r\"1", true, std::string(result), std::nullopt }, "S");
        ASSERT_TRUE(tree);
        EXPECT_EQ(serialize_bound_res_ok("r\"1", std::string(result), "S"), *tree);
    }
}

TEST(BridgeFrames, V3EncodingRefusesReservedKeysAndNonObjects)
{
    // A payload may not bring a "secret" member of its own, because the envelope's members are
    // added to the same object.
    EXPECT_EQ(encode_v3_outbound_frame("S", OutboundKind::Res, json::Value::parse(R"({"secret":1})")).error(),
        V3CodecError::SecurityFieldInPayload);
    EXPECT_EQ(encode_v3_outbound_frame("S", OutboundKind::Res, json::Value::array()).error(),
        V3CodecError::InvalidOutboundPayload);
    EXPECT_EQ(encode_v3_outbound_frame("S", OutboundKind::Res, json::Value("x")).error(),
        V3CodecError::InvalidOutboundPayload);
    // An empty object is a valid payload and leaves just the envelope members.
    auto empty = encode_v3_outbound_frame("S", OutboundKind::Event, json::Value::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(json::write_compact(*empty), R"({"v":3,"kind":"event","sessionId":"S"})");

    EXPECT_EQ(V3InboundBinding::make("", "k").error(), V3CodecError::InvalidInboundBinding);
    EXPECT_EQ(V3InboundBinding::make("s", "").error(), V3CodecError::InvalidInboundBinding);
}

TEST(BridgeErrors, ResErrorObjectsCarryTheBusinessCodeOnlyWhenItIsANonNegativeInteger)
{
    // The expected code is JSON text: a business code appears as the bare number 2001, the
    // fallback as a quoted string. A bizCode given as string, negative or fraction is not used,
    // nor is data that is no object.
    struct Case {
        std::optional<std::string_view> data;
        std::string_view code;
    };
    static Case const CASES[] = {
        { R"({"bizCode":2001,"detail":"x"})", "2001" },
        { R"({"bizCode":"2001"})", "\"E_NOT_FOUND\"" },
        { R"({"bizCode":-1})", "\"E_NOT_FOUND\"" },
        { R"({"bizCode":1.5})", "\"E_NOT_FOUND\"" },
        { "[2001]", "\"E_NOT_FOUND\"" },
        { std::nullopt, "\"E_NOT_FOUND\"" },
    };
    for (auto const& c : CASES) {
        std::optional<std::string> data;
        if (c.data)
            data = std::string(*c.data);
        RpcError error("E_NOT_FOUND", "missing", data);
        auto object = to_bridge_error(error);
        EXPECT_EQ(object.code, c.code);
        EXPECT_EQ(object.data, data); // unchanged, "bizCode" included
        // This variant keeps the text code even where bizCode would have replaced it.
        EXPECT_EQ(to_bridge_error_text_code(error).code, "\"E_NOT_FOUND\"");
    }
    // Without message and data the error object has just its code; absent members are not written
    // as null.
    RpcError silent("BRIDGE_INTERNAL_ERROR", std::nullopt, std::nullopt);
    EXPECT_EQ(serialize_legacy(Res { "1", false, std::nullopt, to_bridge_error(silent) }),
        R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR"}})");
}

TEST(BridgeErrors, ConversionsFromRuntimeErrorsAndDocumentAnswers)
{
    using nyapp::NyAppError;
    // Only the exact text "Canceled" becomes the cancel error. A lower-case first letter or a
    // trailing blank makes it an ordinary internal error, whose message then includes the "Bridge
    // error: " prefix.
    EXPECT_EQ(rpc_error_from_nyapp_error(NyAppError::bridge("Canceled")), RpcError("BRIDGE_CANCELED", "Page unloaded"));
    EXPECT_EQ(rpc_error_from_nyapp_error(NyAppError::bridge("canceled")),
        RpcError("BRIDGE_INTERNAL_ERROR", "Bridge error: canceled"));
    EXPECT_EQ(rpc_error_from_nyapp_error(NyAppError::bridge("Canceled ")),
        RpcError("BRIDGE_INTERNAL_ERROR", "Bridge error: Canceled "));
    // A host error keeps its own code and message, and its data is carried on as compact JSON
    // text.
    auto host = NyAppError::script_runtime_host("E_BIZ", "nope", json::Value::parse(R"({"bizCode":7})"));
    EXPECT_EQ(rpc_error_from_nyapp_error(host), RpcError("E_BIZ", "nope", std::string(R"({"bizCode":7})")));

    // Expects text that decodes to a ResMsg; std::get throws for another kind.
    auto answer = [](std::string_view text) {
        auto message = incoming_from_json_str(text);
        return rpc_error_from_response(std::get<ResMsg>(*message).error);
    };
    // A numeric code is turned into its digits. A code of another type, or an answer with no error
    // object, falls back to BRIDGE_INTERNAL_ERROR.
    EXPECT_EQ(answer(R"({"v":2,"kind":"res","id":"1","error":{"code":404}})").code, "404");
    EXPECT_EQ(answer(R"({"v":2,"kind":"res","id":"1","error":{"code":"E_X","message":"m"}})"), RpcError("E_X", "m"));
    EXPECT_EQ(answer(R"({"v":2,"kind":"res","id":"1","error":{"code":true}})").code, "BRIDGE_INTERNAL_ERROR");
    EXPECT_EQ(answer(R"({"v":2,"kind":"res","id":"1"})"), RpcError("BRIDGE_INTERNAL_ERROR", std::nullopt, std::nullopt));
}
