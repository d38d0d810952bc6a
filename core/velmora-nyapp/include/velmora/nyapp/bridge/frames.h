#pragma once

// The frames a page document and the core exchange over the page bridge, and the codec that
// reads and writes them. A frame is one JSON object per message; version 2 ("legacy") frames
// carry "v", "kind" and the kind's members, version 3 frames of a bound document also carry the
// binding ("sessionId" and, inbound only, "secret"). Raw members travel as the exact text they
// had in the frame: the bridge passes them on without building a tree.

#include <velmora/json/value.h>
#include <velmora/nyapp/package/error.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::nyapp::bridge {

inline constexpr std::uint8_t LEGACY_VERSION = 2;
inline constexpr std::uint8_t BOUND_VERSION = 3;
// Bound frames longer than this are refused before any parsing.
inline constexpr std::size_t MAX_BOUND_FRAME_BYTES = 65536;

// Inbound bodies, members in declaration order.
struct HelloMsg {
    std::uint8_t v = 0;
    std::string nonce;
    std::string role;
    std::vector<std::uint32_t> protocols_supported;
    friend bool operator==(HelloMsg const&, HelloMsg const&) = default;
};

struct ReqMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string method;
    std::optional<std::string> params; // raw JSON text
    std::string cap;
    friend bool operator==(ReqMsg const&, ReqMsg const&) = default;
};

// The error object a document sends back; members held as raw JSON text.
struct ResError {
    std::string code; // any JSON value
    std::optional<std::string> message;
    std::optional<std::string> data;
    friend bool operator==(ResError const&, ResError const&) = default;
};

struct ResMsg {
    std::uint8_t v = 0;
    std::string id;
    bool ok = false;
    std::optional<std::string> result; // raw JSON text
    std::optional<ResError> error;
    friend bool operator==(ResMsg const&, ResMsg const&) = default;
};

struct NotifyMsg {
    std::uint8_t v = 0;
    std::string method;
    std::optional<std::string> params; // raw JSON text
    std::string cap;
    friend bool operator==(NotifyMsg const&, NotifyMsg const&) = default;
};

struct CancelMsg {
    std::uint8_t v = 0;
    std::string id;
    friend bool operator==(CancelMsg const&, CancelMsg const&) = default;
};

struct ChOpenMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string topic;
    std::optional<std::string> params; // raw JSON text
    std::string cap;
    friend bool operator==(ChOpenMsg const&, ChOpenMsg const&) = default;
};

struct ChDataMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string payload; // raw JSON text, "null" included
    friend bool operator==(ChDataMsg const&, ChDataMsg const&) = default;
};

struct ChCloseMsg {
    std::uint8_t v = 0;
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> reason;
    friend bool operator==(ChCloseMsg const&, ChCloseMsg const&) = default;
};

struct StateAckMsg {
    std::uint8_t v = 0;
    std::optional<std::string> scope;
    std::uint64_t rev = 0;
    friend bool operator==(StateAckMsg const&, StateAckMsg const&) = default;
};

// A frame that names no inbound kind, or whose body does not read.
struct InvalidMsg {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::uint8_t> v;
    // "Missing 'kind'", the reader's description of a body that did not read, or absent for
    // a kind that is not one of the nine.
    std::optional<std::string> error;
    friend bool operator==(InvalidMsg const&, InvalidMsg const&) = default;
};

// The decoded inbound frame: the nine kinds in wire order, then Invalid.
using IncomingMessage = std::variant<HelloMsg, ReqMsg, ResMsg, NotifyMsg, CancelMsg, ChOpenMsg, ChDataMsg,
    ChCloseMsg, StateAckMsg, InvalidMsg>;

// The inbound wire names, in the order of IncomingMessage's alternatives.
inline constexpr std::string_view INBOUND_KINDS[] = {
    "hello", "req", "res", "notify", "cancel", "ch.open", "ch.data", "ch.close", "state.ack",
};

// Reads the text of an inbound frame. A frame whose kind is unknown, or whose body does not
// read, is not a failure: it yields InvalidMsg. Fails with the bridge error "Invalid JSON: {}"
// when the text is not one JSON object value or its "v", "kind" or "id" is mistyped.
std::expected<IncomingMessage, NyAppError> incoming_from_json_str(std::string_view text);

enum class V3CodecError : std::uint8_t {
    FrameTooLarge,
    MalformedEnvelope,
    UnsupportedVersion,
    UnsupportedInboundKind,
    InvalidOutboundPayload,
    InvalidOutboundBinding,
    InvalidInboundBinding,
    BindingMismatch,
    SecurityFieldInPayload,
};
std::string_view to_string(V3CodecError error);

// The binding an inbound bound frame carries.
class V3InboundBinding {
public:
    // Both texts must be non-empty (InvalidInboundBinding).
    static std::expected<V3InboundBinding, V3CodecError> make(std::string session_id, std::string secret);
    std::string const& session_id() const { return m_session_id; }
    std::string const& secret() const { return m_secret; }

private:
    V3InboundBinding(std::string session_id, std::string secret)
        : m_session_id(std::move(session_id)), m_secret(std::move(secret)) { }
    std::string m_session_id;
    std::string m_secret;
};

// The binding the bridge expects from a bound document.
class BoundV3Protocol {
public:
    BoundV3Protocol(std::string session_id, std::string secret);
    std::string const& session_id() const { return m_session_id; }

    // True when both the session id and the secret match. The comparison takes the same time
    // whatever the received texts, and both are always checked.
    bool authenticates(V3InboundBinding const& received) const;

private:
    std::string m_session_id;
    // HMAC tags of the expected session id and secret, made once; the secret itself is not kept.
    std::array<unsigned char, 32> m_session_tag {};
    std::array<unsigned char, 32> m_secret_tag {};
};

// The first stage of reading an inbound frame: size, version, kind and binding. With no
// binding the frame must be version 2; with one it must be a bound frame of one of the nine
// kinds carrying the matching binding, whose body reads. Every refusal is the bridge error
// "invalid bridge protocol envelope"; `refusal`, when given, receives the codec error that
// named a bound refusal.
std::expected<IncomingMessage, NyAppError> accept_envelope(std::string_view text, BoundV3Protocol const* binding,
    std::optional<V3CodecError>* refusal = nullptr);

enum class OutboundKind : std::uint8_t {
    HelloAck = 0,
    Ready,
    Req,
    Res,
    Event,
    StateSnapshot,
    StatePatch,
    ChAck,
    ChData,
    ChClose,
};
std::string_view wire_name(OutboundKind kind);

// The error object of "res" and "ch.ack" frames, members as JSON text.
struct BridgeError {
    std::string code; // a JSON string, or a non-negative integer business code
    std::optional<std::string> message;
    std::optional<std::string> data; // JSON text
};

// Outbound bodies. Raw members are JSON text written unchanged.
struct HelloAck {
    std::string nonce;
    std::uint32_t protocol = LEGACY_VERSION;
    std::string session_id;
};

enum class HostMethodKind : std::uint8_t { Call, Stream };

struct ReadyMsg {
    std::string session_id;
    std::vector<std::pair<std::string, HostMethodKind>> host_methods;
    std::vector<std::string> host_channels; // written in ascending byte order
};

struct ViewReqOut {
    std::string id;
    std::string method;
    std::optional<std::string> params; // raw JSON text
    std::string cap;
};

struct Res {
    std::string id;
    bool ok = false;
    std::optional<std::string> result; // raw JSON text
    std::optional<BridgeError> error;
};

struct StateSnapshotOut {
    std::uint64_t rev = 0;
    std::string state; // raw JSON text
};

struct StatePatch {
    std::uint64_t base_rev = 0;
    std::uint64_t rev = 0;
    std::string ops; // raw JSON text of an array of patch operations
    bool ack = false;
};

struct ChAck {
    std::string id;
    bool ok = false;
    std::optional<BridgeError> error;
};

struct ChCloseOut {
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> reason;
};

using OutboundBody = std::variant<HelloAck, ReadyMsg, ViewReqOut, Res, StateSnapshotOut, StatePatch, ChAck, ChCloseOut>;
OutboundKind kind_of(OutboundBody const& body);

// The version 2 text of a body: compact JSON, members in wire order, "v" 2 and the kind first.
std::string serialize_legacy(OutboundBody const& body);

// The version 2 sequenced frame ("event" or "ch.data"); the payload text is copied unchanged.
std::string serialize_seq_frame_with_payload(std::string_view kind, std::string_view id, std::uint64_t seq,
    std::string_view payload);

// Turns a body object into a version 3 frame: the body's members, then "v" 3, "kind" and
// "sessionId". Refuses a payload that is not an object, or that carries a reserved key.
std::expected<json::Value, V3CodecError> encode_v3_outbound_frame(std::string_view session_id, OutboundKind kind,
    json::Value payload);

// The version 3 text of a body for a bound document ("invalid V3 outbound payload" when the
// encoding is refused).
std::expected<std::string, NyAppError> serialize_bound(OutboundBody const& body, std::string_view session_id);

// The version 3 text of a successful answer to request `id`, made around the result's own
// text, which the caller has checked is JSON and which goes as it is: the frame that
// `serialize_bound` writes from its tree, without the tree or its text, each the result's size
// again (a list of every bookmark can be megabytes).
std::string serialize_bound_res_ok(std::string_view id, std::string&& result, std::string_view session_id);

// The version 3 text of a sequenced frame, made of the payload's own text, which must be JSON
// and goes as it is. The payload is taken only when the frame is made: a refused one stays the
// caller's, who may want to say what was wrong with it.
std::expected<std::string, NyAppError> serialize_bound_seq_frame(OutboundKind kind, std::string_view id,
    std::uint64_t seq, std::string&& payload, std::string_view session_id);

// `text` as a JSON string literal, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}
