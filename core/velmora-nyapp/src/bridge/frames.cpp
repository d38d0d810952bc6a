/*
 * Reads and writes the JSON frames exchanged between a page and the host. Incoming text is scanned
 * once into raw members, probed for version, kind and id, and then handed to the reader for its
 * kind. accept_envelope puts a gate before that decoding: version 2 without a binding, or the
 * bound version with a matching session id and secret. Outgoing bodies are written as version 2
 * text, and the bound form is either rebuilt from that text or written directly around a large
 * payload. Params, results, states and payloads travel as raw JSON text.
 */
#include <velmora/nyapp/bridge/frames.h>

#include "bridge/raw_json.h"

#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

namespace velmora::nyapp::bridge {

namespace {

using Fail = std::unexpected<std::string>;

// The members of one object that a structure names, located once. A named member given twice
// is an error; members the structure does not name are ignored whatever their value.
class Fields {
public:
    // The position of a name in the list is the index that at, absent and required take. The
    // result holds views, not copies, so the scanned text must outlive it.
    static std::expected<Fields, std::string> locate(std::vector<raw::Member> const& members,
        std::initializer_list<std::string_view> names)
    {
        Fields fields;
        fields.m_names.assign(names.begin(), names.end());
        fields.m_found.assign(names.size(), std::nullopt);
        for (auto const& member : members) {
            for (std::size_t i = 0; i < fields.m_names.size(); ++i) {
                if (member.key != fields.m_names[i])
                    continue;
                // A repeat is refused even when both values are equal, so there is no question of
                // which one counts.
                if (fields.m_found[i])
                    return Fail(fmt::format("duplicate field `{}`", member.key));
                fields.m_found[i] = member.text;
            }
        }
        return fields;
    }

    // Empty when the member is missing; a member given as null yields the text "null".
    std::optional<std::string_view> at(std::size_t index) const { return m_found[index]; }
    std::string_view name(std::size_t index) const { return m_names[index]; }

    // Absent or null.
    bool absent(std::size_t index) const { return !m_found[index] || *m_found[index] == "null"; }

    // Only a missing member fails here. A null passes and is left to the type reader, or is kept
    // where raw text is wanted.
    std::expected<std::string_view, std::string> required(std::size_t index) const
    {
        if (!m_found[index])
            return Fail(fmt::format("missing field `{}`", m_names[index]));
        return *m_found[index];
    }

private:
    std::vector<std::string_view> m_names;
    std::vector<std::optional<std::string_view>> m_found;
};

// Limits handed to raw::read_unsigned; the narrowing casts after those calls rely on them.
constexpr std::uint64_t U8_MAX = std::numeric_limits<std::uint8_t>::max();
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

std::expected<std::uint8_t, std::string> required_u8(Fields const& fields, std::size_t index)
{
    auto text = fields.required(index);
    if (!text)
        return Fail(text.error());
    auto value = raw::read_unsigned(*text, U8_MAX, "u8");
    if (!value)
        return Fail(value.error());
    return static_cast<std::uint8_t>(*value);
}

// Copies the decoded text out, so the message does not depend on the frame's buffer.
std::expected<std::string, std::string> required_string(Fields const& fields, std::size_t index)
{
    auto text = fields.required(index);
    if (!text)
        return Fail(text.error());
    return raw::read_string(*text);
}

// Defaulted: absent gives the default, null is a type error like any other mistyped value.
std::expected<std::string, std::string> defaulted_string(Fields const& fields, std::size_t index)
{
    if (!fields.at(index))
        return std::string();
    return raw::read_string(*fields.at(index));
}

// Missing and null both give an empty optional. This differs from defaulted_string, where null
// goes to the string reader.
std::expected<std::optional<std::string>, std::string> optional_string(Fields const& fields, std::size_t index)
{
    if (fields.absent(index))
        return std::optional<std::string>();
    auto value = raw::read_string(*fields.at(index));
    if (!value)
        return Fail(value.error());
    return std::optional<std::string>(std::move(*value));
}

// The value is kept as its JSON text, unparsed, so a string keeps its quotes. It is copied because
// the view ends with the frame.
std::optional<std::string> optional_raw(Fields const& fields, std::size_t index)
{
    if (fields.absent(index))
        return std::nullopt;
    return std::string(*fields.at(index));
}

using Members = std::vector<raw::Member>;

std::expected<HelloMsg, std::string> read_hello(Members const& members)
{
    Fields f;
    // The numbers in the reads below are positions in this list. Inserting or reordering a name
    // means renumbering them, and the same holds for the other readers.
    f = VELMORA_TRY(Fields::locate(members, { "v", "nonce", "role", "protocolsSupported" }));
    HelloMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.nonce = VELMORA_TRY(required_string(f, 1));
    out.role = VELMORA_TRY(required_string(f, 2));
    // A missing list leaves protocols_supported empty. The test is at, not absent, so a null is
    // handed to the array reader.
    if (auto list = f.at(3)) {
        std::vector<std::string_view> elements;
        elements = VELMORA_TRY(raw::read_array(*list));
        for (auto element : elements) {
            // Declared first and assigned in a second statement, as with the other VELMORA_TRY
            // results that need a fixed type. An element that fails to read ends the whole hello.
            std::uint64_t number = 0;
            number = VELMORA_TRY(raw::read_unsigned(element, U32_MAX, "u32"));
            out.protocols_supported.push_back(static_cast<std::uint32_t>(number));
        }
    }
    return out;
}

// Id and method are required. A missing or null params stays unset, while a missing cap becomes an
// empty string.
std::expected<ReqMsg, std::string> read_req(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id", "method", "params", "cap" }));
    ReqMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    out.method = VELMORA_TRY(required_string(f, 2));
    out.params = optional_raw(f, 3);
    out.cap = VELMORA_TRY(defaulted_string(f, 4));
    return out;
}

std::expected<ResError, std::string> read_res_error(std::string_view text)
{
    // Checked before scanning so that the error text can describe the value found.
    if (raw::kind_of(text) != raw::ValueKind::Object)
        return Fail(fmt::format("invalid type: {}, expected struct ResError", raw::describe(text)));
    raw::Scan scan;
    scan = VELMORA_TRY(raw::scan(text));
    Fields f;
    f = VELMORA_TRY(Fields::locate(scan.members, { "code", "message", "data" }));
    ResError out;
    std::string_view code;
    code = VELMORA_TRY(f.required(0));
    // The code keeps its raw JSON form: the string "E1" is stored with its quotes and the number 5
    // as 5. The message, by contrast, is decoded.
    out.code = std::string(code);
    out.message = VELMORA_TRY(optional_string(f, 1));
    out.data = optional_raw(f, 2);
    return out;
}

std::expected<ResMsg, std::string> read_res(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id", "ok", "result", "error" }));
    ResMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    // When "ok" is missing, the default of ResMsg stands.
    if (auto ok = f.at(2))
        out.ok = VELMORA_TRY(raw::read_bool(*ok));
    out.result = optional_raw(f, 3);
    // A null error counts as no error, so a reply may carry the member without reporting a
    // failure.
    if (!f.absent(4))
        out.error = VELMORA_TRY(read_res_error(*f.at(4)));
    return out;
}

// Like a request but without an id, so nothing in the message can name it in a reply.
std::expected<NotifyMsg, std::string> read_notify(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "method", "params", "cap" }));
    NotifyMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.method = VELMORA_TRY(required_string(f, 1));
    out.params = optional_raw(f, 2);
    out.cap = VELMORA_TRY(defaulted_string(f, 3));
    return out;
}

std::expected<CancelMsg, std::string> read_cancel(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id" }));
    CancelMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    return out;
}

std::expected<ChOpenMsg, std::string> read_ch_open(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id", "topic", "params", "cap" }));
    ChOpenMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    out.topic = VELMORA_TRY(required_string(f, 2));
    out.params = optional_raw(f, 3);
    out.cap = VELMORA_TRY(defaulted_string(f, 4));
    return out;
}

std::expected<ChDataMsg, std::string> read_ch_data(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id", "payload" }));
    ChDataMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    std::string_view payload;
    // The payload must be present but may be null, in which case the text "null" is passed on.
    payload = VELMORA_TRY(f.required(2));
    out.payload = std::string(payload);
    return out;
}

std::expected<ChCloseMsg, std::string> read_ch_close(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "id", "code", "reason" }));
    ChCloseMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.id = VELMORA_TRY(required_string(f, 1));
    // A decoded string, unlike the raw code of ResError. Code and reason may each be missing or
    // null.
    out.code = VELMORA_TRY(optional_string(f, 2));
    out.reason = VELMORA_TRY(optional_string(f, 3));
    return out;
}

std::expected<StateAckMsg, std::string> read_state_ack(Members const& members)
{
    Fields f;
    f = VELMORA_TRY(Fields::locate(members, { "v", "scope", "rev" }));
    StateAckMsg out;
    out.v = VELMORA_TRY(required_u8(f, 0));
    out.scope = VELMORA_TRY(optional_string(f, 1));
    std::string_view rev;
    rev = VELMORA_TRY(f.required(2));
    // The full 64-bit range is allowed, since a revision is not narrowed afterwards.
    out.rev = VELMORA_TRY(raw::read_unsigned(rev, U64_MAX, "u64"));
    return out;
}

// A body that can't be read becomes an InvalidMsg value, not an error. It keeps the kind, id and
// version from the probe, so the receiver can still tell which message failed and why.
template <class T>
IncomingMessage body_or_invalid(std::expected<T, std::string> body, std::string_view kind,
    std::optional<std::string> id, std::optional<std::uint8_t> v)
{
    if (body)
        return IncomingMessage(std::move(*body));
    return InvalidMsg { std::string(kind), std::move(id), v, std::move(body).error() };
}

// What is known of a frame before its kind is settled; an InvalidMsg is filled from it.
struct Probe {
    std::optional<std::uint8_t> v;
    std::optional<std::string> kind;
    std::optional<std::string> id;
};

// The "v", "kind" and "id" every frame may carry, each optional.
std::expected<Probe, std::string> read_probe(raw::Scan const& scan)
{
    if (scan.top != raw::TopKind::Object)
        return Fail("invalid type: not an object, expected struct KindProbe");
    Fields f;
    f = VELMORA_TRY(Fields::locate(scan.members, { "v", "kind", "id" }));
    Probe probe;
    // A null version counts as missing. One that can't be read as u8, such as 300, fails the probe
    // and with it the whole frame.
    if (!f.absent(0)) {
        std::uint64_t v = 0;
        v = VELMORA_TRY(raw::read_unsigned(*f.at(0), U8_MAX, "u8"));
        probe.v = static_cast<std::uint8_t>(v);
    }
    probe.kind = VELMORA_TRY(optional_string(f, 1));
    probe.id = VELMORA_TRY(optional_string(f, 2));
    return probe;
}

// Failures come in two grades. If the probe can't be read the result is an error; if the kind is
// missing, unknown or has a bad body, the result is an InvalidMsg. The version is carried along
// but not compared here.
std::expected<IncomingMessage, NyAppError> decode_scanned(raw::Scan const& scan)
{
    auto probe = read_probe(scan);
    if (!probe)
        return std::unexpected(NyAppError::bridge("Invalid JSON: " + probe.error()));
    if (!probe->kind)
        return IncomingMessage(InvalidMsg { std::nullopt, std::move(probe->id), probe->v, "Missing 'kind'" });
    auto const& m = scan.members;
    auto const& kind = *probe->kind;
    // Copied so that it can be moved into an InvalidMsg while probe stays whole; kind is a
    // reference into probe.
    auto id = probe->id;
    auto v = probe->v;
    if (kind == "hello")
        return body_or_invalid(read_hello(m), kind, std::move(id), v);
    if (kind == "req")
        return body_or_invalid(read_req(m), kind, std::move(id), v);
    if (kind == "res")
        return body_or_invalid(read_res(m), kind, std::move(id), v);
    if (kind == "notify")
        return body_or_invalid(read_notify(m), kind, std::move(id), v);
    if (kind == "cancel")
        return body_or_invalid(read_cancel(m), kind, std::move(id), v);
    if (kind == "ch.open")
        return body_or_invalid(read_ch_open(m), kind, std::move(id), v);
    if (kind == "ch.data")
        return body_or_invalid(read_ch_data(m), kind, std::move(id), v);
    if (kind == "ch.close")
        return body_or_invalid(read_ch_close(m), kind, std::move(id), v);
    if (kind == "state.ack")
        return body_or_invalid(read_state_ack(m), kind, std::move(id), v);
    // An unknown kind carries no error text, which sets it apart from a known kind with a bad
    // body.
    return IncomingMessage(InvalidMsg { kind, std::move(id), v, std::nullopt });
}

// The single message for refused envelopes. The exact cause goes through the refusal output of
// accept_envelope instead.
NyAppError envelope_refused() { return NyAppError::bridge("invalid bridge protocol envelope"); }

// The fixed label that keys the binding's HMAC; used for nothing else and never sent.
constexpr std::string_view BINDING_LABEL = "velmora.bridge.binding.v3";
// Pins the length, so an edit that changes it fails to build.
static_assert(BINDING_LABEL.size() == 25);

// HMAC-SHA256 yields 32 bytes, which fills the array exactly. A text of whatever length thus
// becomes a tag of one fixed size.
std::array<unsigned char, 32> binding_tag(std::string_view text)
{
    std::array<unsigned char, 32> tag {};
    unsigned int length = 0;
    HMAC(EVP_sha256(), BINDING_LABEL.data(), static_cast<int>(BINDING_LABEL.size()),
        reinterpret_cast<unsigned char const*>(text.data()), text.size(), tag.data(), &length);
    return tag;
}

// The received text is tagged the same way and the two tags are compared. CRYPTO_memcmp takes the
// same time wherever they differ and returns 0 when they are equal.
bool verify_tag(std::array<unsigned char, 32> const& expected, std::string_view received)
{
    auto tag = binding_tag(received);
    return CRYPTO_memcmp(expected.data(), tag.data(), tag.size()) == 0;
}

// Code and data are inserted as ready JSON, so a string code must arrive with its quotes. Only the
// message is plain text that gets escaped here.
void append_error_object(std::string& out, BridgeError const& error)
{
    out += "{\"code\":";
    out += error.code;
    if (error.message) {
        out += ",\"message\":";
        append_json_string(out, *error.message);
    }
    if (error.data) {
        out += ",\"data\":";
        out += *error.data;
    }
    out += '}';
}

// Opens the object and leaves it open: the caller adds members and the closing brace. The kind
// needs no escaping because it comes from the fixed table of wire_name.
void append_head(std::string& out, OutboundKind kind)
{
    out += "{\"v\":2,\"kind\":\"";
    out += wire_name(kind);
    out += '"';
}

// Starts with a comma, so it can be used only after a first member, which append_head provides.
// The name is written unescaped and must be a plain literal.
void append_member(std::string& out, std::string_view name)
{
    out += ",\"";
    out += name;
    out += "\":";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}

// Decodes without a look at which version the frame gives; accept_envelope is the entry that
// enforces one.
std::expected<IncomingMessage, NyAppError> incoming_from_json_str(std::string_view text)
{
    auto scanned = raw::scan(text);
    if (!scanned)
        return std::unexpected(NyAppError::bridge("Invalid JSON: " + scanned.error()));
    return decode_scanned(*scanned);
}

std::string_view to_string(V3CodecError error)
{
    // Indexed by the enumerator's value, so the names must stay in the order of V3CodecError.
    static constexpr std::string_view NAMES[] = {
        "FrameTooLarge",
        "MalformedEnvelope",
        "UnsupportedVersion",
        "UnsupportedInboundKind",
        "InvalidOutboundPayload",
        "InvalidOutboundBinding",
        "InvalidInboundBinding",
        "BindingMismatch",
        "SecurityFieldInPayload",
    };
    return NAMES[static_cast<std::size_t>(error)];
}

std::expected<V3InboundBinding, V3CodecError> V3InboundBinding::make(std::string session_id, std::string secret)
{
    // A frame that omits its session id or secret arrives here with an empty text, and so ends as
    // InvalidInboundBinding, not as a mismatch.
    if (session_id.empty() || secret.empty())
        return std::unexpected(V3CodecError::InvalidInboundBinding);
    return V3InboundBinding(std::move(session_id), std::move(secret));
}

// The session tag is computed from the member, because the parameter has already been moved from;
// m_session_id must therefore be declared before m_session_tag. Of the secret only the tag is
// kept.
BoundV3Protocol::BoundV3Protocol(std::string session_id, std::string secret)
    : m_session_id(std::move(session_id))
    , m_session_tag(binding_tag(m_session_id))
    , m_secret_tag(binding_tag(secret))
{
    // Wipes this by-value copy before its memory is released. Unlike a plain memset on a dying
    // buffer, OPENSSL_cleanse is not optimized away. Copies the caller holds are not touched,
    // which is also why the secret is not moved elsewhere first.
    OPENSSL_cleanse(secret.data(), secret.size());
}

bool BoundV3Protocol::authenticates(V3InboundBinding const& received) const
{
    // Tags of equal length make the comparison independent of the received texts' lengths;
    // both are verified so that timing tells nothing about which of the two differs.
    bool session_ok = verify_tag(m_session_tag, received.session_id());
    bool secret_ok = verify_tag(m_secret_tag, received.secret());
    // The non-short-circuit "&" joins two results that are already computed.
    return session_ok & secret_ok;
}

// A null binding selects the version 2 path, a given one the bound path. The refusal output may be
// null. It is written only by refuse, so it stays unchanged on the unbound path and when the body
// fails after authentication.
std::expected<IncomingMessage, NyAppError> accept_envelope(std::string_view text, BoundV3Protocol const* binding,
    std::optional<V3CodecError>* refusal)
{
    auto refuse = [&](V3CodecError error) {
        if (refusal)
            *refusal = error;
        return std::unexpected(envelope_refused());
    };

    if (!binding) {
        auto scanned = raw::scan(text);
        if (!scanned || scanned->top != raw::TopKind::Object)
            return std::unexpected(envelope_refused());
        auto fields = Fields::locate(scanned->members, { "v" });
        // The version must be given here: missing, null or repeated, it refuses the frame.
        if (!fields || fields->absent(0))
            return std::unexpected(envelope_refused());
        auto v = raw::read_unsigned(*fields->at(0), U8_MAX, "u8");
        if (!v || *v != LEGACY_VERSION)
            return std::unexpected(envelope_refused());
        auto message = decode_scanned(*scanned);
        if (!message)
            return std::unexpected(envelope_refused());
        return message;
    }

    // Measured before the scan, so an oversized text costs no parsing. A frame of exactly the
    // limit passes.
    if (text.size() > MAX_BOUND_FRAME_BYTES)
        return refuse(V3CodecError::FrameTooLarge);
    auto scanned = raw::scan(text);
    if (!scanned || scanned->top != raw::TopKind::Object)
        return refuse(V3CodecError::MalformedEnvelope);
    // These four names are read from the envelope, and a second copy of one refuses the frame. The
    // body's other members are not judged until decoding.
    auto fields = Fields::locate(scanned->members, { "v", "kind", "sessionId", "secret" });
    if (!fields)
        return refuse(V3CodecError::MalformedEnvelope);
    // Left empty for a missing or null version, which is later reported as UnsupportedVersion. A
    // version that can't be read as u8 is MalformedEnvelope instead.
    std::optional<std::uint64_t> v;
    if (!fields->absent(0)) {
        auto read = raw::read_unsigned(*fields->at(0), U8_MAX, "u8");
        if (!read)
            return refuse(V3CodecError::MalformedEnvelope);
        v = *read;
    }
    auto kind = optional_string(*fields, 1);
    auto session_id = optional_string(*fields, 2);
    auto secret = optional_string(*fields, 3);
    // Tests for values of the wrong type. It stands before the version check, so a frame with both
    // problems is reported as malformed.
    if (!kind || !session_id || !secret)
        return refuse(V3CodecError::MalformedEnvelope);
    // An empty optional differs from a number, so a missing version is caught by the same
    // comparison.
    if (v != BOUND_VERSION)
        return refuse(V3CodecError::UnsupportedVersion);
    // Here the kind was read without error but is missing or null.
    if (!*kind)
        return refuse(V3CodecError::MalformedEnvelope);
    // The position found is used again after decoding, so INBOUND_KINDS must list the kinds in the
    // order of the alternatives of IncomingMessage.
    std::size_t position = 0;
    while (position < std::size(INBOUND_KINDS) && INBOUND_KINDS[position] != **kind)
        ++position;
    if (position == std::size(INBOUND_KINDS))
        return refuse(V3CodecError::UnsupportedInboundKind);
    auto received = V3InboundBinding::make((*session_id).value_or(""), (*secret).value_or(""));
    if (!received)
        return refuse(received.error());
    // Stands before decode_scanned, so no body is decoded for a frame that does not prove its
    // binding.
    if (!binding->authenticates(*received))
        return refuse(V3CodecError::BindingMismatch);
    auto message = decode_scanned(*scanned);
    // An InvalidMsg has a different index from the announced kind, so a bad body is refused here,
    // where the unbound path would hand the InvalidMsg to the caller.
    if (!message || message->index() != position)
        return std::unexpected(envelope_refused());
    return message;
}

std::string_view wire_name(OutboundKind kind)
{
    // Indexed by the value of OutboundKind, so the order of the two must match.
    static constexpr std::string_view NAMES[] = {
        "helloAck", "ready", "req", "res", "event", "state.snapshot", "state.patch", "ch.ack", "ch.data", "ch.close",
    };
    return NAMES[static_cast<std::size_t>(kind)];
}

OutboundKind kind_of(OutboundBody const& body)
{
    // Follows the order of the alternatives in OutboundBody, which is not the order of the wire
    // names: "event" and "ch.data" have no body type. Index 4, for example, is StateSnapshot.
    static constexpr OutboundKind KINDS[] = {
        OutboundKind::HelloAck,
        OutboundKind::Ready,
        OutboundKind::Req,
        OutboundKind::Res,
        OutboundKind::StateSnapshot,
        OutboundKind::StatePatch,
        OutboundKind::ChAck,
        OutboundKind::ChClose,
    };
    return KINDS[body.index()];
}

// Copies plain ASCII in runs and escapes only where needed. The two quotes are included, so the
// result is a complete JSON string.
void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    // Start of the stretch not yet written. For a"b the run "a" is copied at the quote, the escape
    // follows, and run moves to 2, the position of "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80)
            continue;
        if (c >= 0x80) {
            // Anything beyond ASCII goes through the shared writer, which also mends invalid
            // UTF-8 the way every other JSON text of the system does.
            out.append(text.substr(run, i - run));
            // The bytes before i are ASCII, so cutting here can't split a character. The writer
            // takes the whole remainder, including later quotes and control characters.
            auto rest = json::write_compact(json::Value(std::string(text.substr(i))));
            // Skips the writer's opening quote, as one was written above, and keeps its closing
            // quote. That is why the function returns without adding its own.
            out.append(rest, 1, rest.size() - 1);
            return;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

// Kind and payload go in as they are: the kind must need no escaping and the payload must already
// be JSON. Only the id is escaped.
std::string serialize_seq_frame_with_payload(std::string_view kind, std::string_view id, std::uint64_t seq,
    std::string_view payload)
{
    std::string out;
    // An estimate for the fixed parts and the number; going beyond it costs only another
    // allocation.
    out.reserve(payload.size() + id.size() + 64);
    out += "{\"v\":2,\"kind\":\"";
    out += kind;
    out += "\",\"id\":";
    append_json_string(out, id);
    out += ",\"seq\":";
    out += fmt::format_int(seq).str();
    out += ",\"payload\":";
    out += payload;
    out += '}';
    return out;
}

// A new alternative of OutboundBody needs a branch here and an entry in kind_of. Without the
// branch it would still compile, and the frame would hold just the version and the kind.
std::string serialize_legacy(OutboundBody const& body)
{
    std::string out;
    out.reserve(128);
    append_head(out, kind_of(body));
    std::visit(
        [&](auto const& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, HelloAck>) {
                append_member(out, "nonce");
                append_json_string(out, b.nonce);
                append_member(out, "protocol");
                out += fmt::format_int(b.protocol).str();
                append_member(out, "sessionId");
                append_json_string(out, b.session_id);
            } else if constexpr (std::is_same_v<T, ReadyMsg>) {
                append_member(out, "sessionId");
                append_json_string(out, b.session_id);
                // An empty table is left out altogether, not written as an empty object; the
                // channels below follow the same rule.
                if (!b.host_methods.empty()) {
                    append_member(out, "hostMethods");
                    out += '{';
                    bool first = true;
                    for (auto const& [name, method_kind] : b.host_methods) {
                        if (!first)
                            out += ',';
                        first = false;
                        append_json_string(out, name);
                        out += method_kind == HostMethodKind::Call ? ":\"call\"" : ":\"stream\"";
                    }
                    out += '}';
                }
                if (!b.host_channels.empty()) {
                    // A copy, because the body is const. Sorting gives the same text whatever
                    // order the channels were registered in.
                    auto channels = b.host_channels;
                    std::sort(channels.begin(), channels.end());
                    append_member(out, "hostChannels");
                    out += '[';
                    for (std::size_t i = 0; i < channels.size(); ++i) {
                        if (i)
                            out += ',';
                        append_json_string(out, channels[i]);
                    }
                    out += ']';
                }
            } else if constexpr (std::is_same_v<T, ViewReqOut>) {
                append_member(out, "id");
                append_json_string(out, b.id);
                append_member(out, "method");
                append_json_string(out, b.method);
                if (b.params) {
                    append_member(out, "params");
                    // Raw JSON text goes in unchanged, as do the result, state and ops below; a
                    // malformed value would break the whole frame.
                    out += *b.params;
                }
                append_member(out, "cap");
                append_json_string(out, b.cap);
            } else if constexpr (std::is_same_v<T, Res>) {
                append_member(out, "id");
                append_json_string(out, b.id);
                append_member(out, "ok");
                append_bool(out, b.ok);
                // Result and error are written independently of ok; keeping them consistent is up
                // to whoever builds the body.
                if (b.result) {
                    append_member(out, "result");
                    out += *b.result;
                }
                if (b.error) {
                    append_member(out, "error");
                    append_error_object(out, *b.error);
                }
            } else if constexpr (std::is_same_v<T, StateSnapshotOut>) {
                append_member(out, "rev");
                out += fmt::format_int(b.rev).str();
                append_member(out, "state");
                out += b.state;
            } else if constexpr (std::is_same_v<T, StatePatch>) {
                append_member(out, "baseRev");
                out += fmt::format_int(b.base_rev).str();
                append_member(out, "rev");
                out += fmt::format_int(b.rev).str();
                append_member(out, "ops");
                out += b.ops;
                // Written only when true, so its absence stands for false.
                if (b.ack)
                    out += ",\"ack\":true";
            } else if constexpr (std::is_same_v<T, ChAck>) {
                append_member(out, "id");
                append_json_string(out, b.id);
                append_member(out, "ok");
                append_bool(out, b.ok);
                if (b.error) {
                    append_member(out, "error");
                    append_error_object(out, *b.error);
                }
            } else if constexpr (std::is_same_v<T, ChCloseOut>) {
                append_member(out, "id");
                append_json_string(out, b.id);
                if (b.code) {
                    append_member(out, "code");
                    append_json_string(out, *b.code);
                }
                if (b.reason) {
                    append_member(out, "reason");
                    append_json_string(out, *b.reason);
                }
            }
        },
        body);
    out += '}';
    return out;
}

// The payload's members become the frame's own members, side by side with the protocol's.
std::expected<json::Value, V3CodecError> encode_v3_outbound_frame(std::string_view session_id, OutboundKind kind,
    json::Value payload)
{
    if (!payload.is_object())
        return std::unexpected(V3CodecError::InvalidOutboundPayload);
    // Assigning the protocol members would overwrite such names silently, so a payload that holds
    // one is refused first. Nested objects are not searched.
    for (auto reserved : { "v", "kind", "sessionId", "secret" })
        if (payload.contains(reserved))
            return std::unexpected(V3CodecError::SecurityFieldInPayload);
    payload["v"] = BOUND_VERSION;
    payload["kind"] = std::string(wire_name(kind));
    payload["sessionId"] = std::string(session_id);
    return payload;
}

// Reuses the version 2 writer, parses its text and builds the bound frame from the value. Parsing
// also catches raw parts that are not valid JSON.
std::expected<std::string, NyAppError> serialize_bound(OutboundBody const& body, std::string_view session_id)
{
    // Raw parts such as params may repeat a key; the last value is kept instead of failing the
    // frame.
    auto value = json::parse(serialize_legacy(body), { .duplicate_keys = json::DuplicateKeys::KeepLast });
    if (!value || !value->is_object())
        return std::unexpected(NyAppError::bridge("invalid outbound bridge payload"));
    // These must go because encode_v3_outbound_frame refuses them. The version and kind come from
    // append_head, and sessionId from HelloAck and ReadyMsg, whose value gives way to the
    // session_id argument.
    value->erase("v");
    value->erase("kind");
    value->erase("sessionId");
    auto frame = encode_v3_outbound_frame(session_id, kind_of(body), std::move(*value));
    if (!frame)
        return std::unexpected(NyAppError::bridge("invalid V3 outbound payload"));
    return json::write_compact(*frame);
}

// The result must already be one valid JSON value, since it is not checked here, unlike the
// payload in serialize_bound_seq_frame. It is consumed by the call.
std::string serialize_bound_res_ok(std::string_view id, std::string&& result, std::string_view session_id)
{
    std::string head = "{\"id\":";
    append_json_string(head, id);
    head += ",\"ok\":true,\"result\":";
    std::string tail = ",\"v\":";
    tail += fmt::format_int(BOUND_VERSION).str();
    tail += ",\"kind\":";
    append_json_string(tail, wire_name(OutboundKind::Res));
    tail += ",\"sessionId\":";
    append_json_string(tail, session_id);
    tail += '}';
    // Takes over the result's buffer, so a large result is not held twice if the buffer has room.
    std::string frame = std::move(result);
    // Reserves the final size, so the insertion and the append together need at most one
    // reallocation.
    frame.reserve(head.size() + frame.size() + tail.size());
    frame.insert(0, head);
    frame += tail;
    return frame;
}

std::expected<std::string, NyAppError> serialize_bound_seq_frame(OutboundKind kind, std::string_view id,
    std::uint64_t seq, std::string&& payload, std::string_view session_id)
{
    // The payload is copied in unparsed, so it must be one complete JSON value; a text like
    // 1,"x":2 would add members to the frame. The check runs before the move below, so on failure
    // the caller's string is intact.
    if (!json::check(payload, { .duplicate_keys = json::DuplicateKeys::KeepLast }))
        return std::unexpected(NyAppError::bridge("invalid V3 outbound payload"));
    // The frame is written around the payload in its own buffer, in the order and form the JSON
    // writer gives the frame's value: a stream's event can be megabytes, and its tree and a text
    // written from it were two more copies.
    std::string head = "{\"id\":";
    append_json_string(head, id);
    head += ",\"seq\":";
    head += fmt::format_int(seq).str();
    head += ",\"payload\":";
    std::string tail = ",\"v\":";
    tail += fmt::format_int(BOUND_VERSION).str();
    tail += ",\"kind\":";
    append_json_string(tail, wire_name(kind));
    tail += ",\"sessionId\":";
    append_json_string(tail, session_id);
    tail += '}';
    std::string frame = std::move(payload);
    frame.reserve(head.size() + frame.size() + tail.size());
    // Shifts the payload right by the length of the head; the tail then fits into the space
    // reserved.
    frame.insert(0, head);
    frame += tail;
    return frame;
}

}
