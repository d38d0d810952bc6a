/*
 * Converts session, controller and host view values to JSON text and back, and maps their enums to
 * fixed names. Encoding builds an ordered JSON tree through the *_json helpers and dumps it.
 * Decoding parses the text, then walks the tree with checked member readers that throw Fail on the
 * first problem; the decoding() wrapper turns that into an error result. Events, decisions and
 * commands are objects whose single case key names the variant held. Each encoder and its decoder
 * share key names and case names, so the two must change together.
 */
#include <velmora/ui/nyapp/core/values.h>

#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace velmora::ui::nyapp {

namespace {

using Json = nlohmann::ordered_json;

// Seconds between 1970-01-01 and 2001-01-01, the reference date of session timestamps.
constexpr double REFERENCE_DATE_OFFSET = 978307200.0;

// Not derived from std::exception, so a handler for that type would not catch it; decoding() names
// it explicitly.
struct Fail {
    std::string text;
};

// Decoding throws Fail internally and the public decoders turn it into the error text; nothing
// escapes this file.
[[noreturn]] void fail(std::string text) { throw Fail { std::move(text) }; }

// Treats an absent key and a null value alike, as missing. The result refers into object, which
// must outlive it.
Json const& member(Json const& object, char const* key, char const* type)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        fail(fmt::format("{}: missing \"{}\"", type, key));
    return *it;
}

std::string string_member(Json const& object, char const* key, char const* type)
{
    auto const& value = member(object, key, type);
    if (!value.is_string())
        fail(fmt::format("{}: \"{}\" must be a string", type, key));
    return value.get<std::string>();
}

// Only absence or null gives nullopt. A value of the wrong type still fails: "panelId": null is
// accepted, "panelId": 5 is an error.
std::optional<std::string> optional_string_member(Json const& object, char const* key, char const* type)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        fail(fmt::format("{}: \"{}\" must be a string", type, key));
    return it->get<std::string>();
}

Json const& object_of(Json const& value, char const* type)
{
    if (!value.is_object())
        fail(fmt::format("{}: expected an object", type));
    return value;
}

// Checks syntax only. The text null passes here and is refused later by object_of.
Json parse(std::string_view text, char const* type)
{
    auto json = velmora::json::parse_lenient<Json>(text);
    if (json.is_discarded())
        fail(fmt::format("{}: the text is not JSON", type));
    return json;
}

// Runs a decoder body and wraps its value. The result type comes from the body, so every return
// inside one lambda must have the same type; that is why the variant decoders wrap each case in
// the outer struct. JSON library exceptions become error text as well.
template <typename F>
auto decoding(F&& body) -> Decoded<decltype(body())>
{
    try {
        return body();
    } catch (Fail const& failure) {
        return std::unexpected(failure.text);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The one case member of a variant object: exactly one of `names` must be present.
std::pair<std::size_t, Json const*> one_case(Json const& outer, std::initializer_list<char const*> names, char const* type)
{
    // Makes sure of an object first, so that a wrong kind of value gets its own message and not
    // the key count one.
    object_of(outer, type);
    std::size_t found = names.size();
    Json const* value = nullptr;
    std::size_t index = 0;
    int count = 0;
    for (auto const* name : names) {
        // Only the listed names are counted. A key with a null value counts as present and is
        // turned down later by inner(); unknown keys are ignored.
        if (auto it = outer.find(name); it != outer.end()) {
            ++count;
            found = index;
            value = &*it;
        }
        ++index;
    }
    // With reload and goBack both present count is 2, with an empty object it is 0, and both fail.
    // At exactly 1, found is the position in names that callers switch on, and value points into
    // outer, which must stay alive.
    if (count != 1)
        fail(fmt::format("{}: {}", type, INVALID_KEY_COUNT));
    return { found, value };
}

// Ids are written as an object, for example {"rawValue":7}, and not as a bare number.
Json id_json(std::uint64_t raw) { return Json { { "rawValue", raw } }; }
Json id_json(Uuid const& raw) { return Json { { "rawValue", raw.to_string() } }; }

// Takes the id object itself, not its parent: the caller has already fetched the member that holds
// rawValue.
Uuid uuid_member(Json const& object, char const* type)
{
    auto text = string_member(object_of(object, type), "rawValue", type);
    auto uuid = Uuid::parse(text);
    if (!uuid)
        fail(fmt::format("{}: \"rawValue\" is not a UUID", type));
    return *uuid;
}

NyAppSessionID session_id_of(Json const& json)
{
    auto const& raw = member(object_of(json, "NyAppSessionID"), "rawValue", "NyAppSessionID");
    // Non-negative integers pass whether stored signed or unsigned. Negative numbers and
    // floating-point values are refused, which keeps the conversion below from wrapping or
    // truncating.
    if (!raw.is_number_unsigned() && !(raw.is_number_integer() && raw.get<std::int64_t>() >= 0))
        fail("NyAppSessionID: \"rawValue\" must be an unsigned integer");
    return { raw.get<std::uint64_t>() };
}

Json user_info_json(UserInfo const& info)
{
    // Starting from an explicit object makes an empty map come out as {} and not as null, which
    // user_info_of would refuse.
    Json json = Json::object();
    for (auto const& [key, value] : info)
        json[key] = velmora::json::parse_lenient_or_throw<Json>(value.text());
    return json;
}

UserInfo user_info_of(Json const& json, char const* type)
{
    if (!json.is_object())
        fail(fmt::format("{}: \"userInfo\" must be an object", type));
    UserInfo info;
    // Each value is serialized on its own, so nested objects and arrays are kept whole without
    // being interpreted.
    for (auto const& [key, value] : json.items())
        info.emplace(key, NyAppJSONValue::parse(value.dump()).value());
    return info;
}

Json error_json(NyAppErrorPayload const& error) { return velmora::json::parse_lenient_or_throw<Json>(error.to_json()); }

// Goes back through text so that the rules for code, message and details stay in from_json alone.
// Its error text is rethrown as Fail to reach decoding().
NyAppErrorPayload error_of(Json const& json)
{
    auto decoded = NyAppErrorPayload::from_json(object_of(json, "NyAppErrorPayload").dump());
    if (!decoded)
        fail(decoded.error());
    return *decoded;
}

Json request_json(NyAppOpenRequest const& request)
{
    Json json { { "appId", request.app_id }, { "path", request.path },
        { "presentation", std::string(raw_value(request.presentation)) } };
    // An absent panel id leaves the key out rather than writing null; the decoder accepts both.
    if (request.panel_id)
        json["panelId"] = *request.panel_id;
    // Written even when empty, because request_of requires the member.
    json["userInfo"] = user_info_json(request.user_info);
    return json;
}

// Fails in two stages: first if the member is missing or not a string, then if the name is not in
// the table. The match is exact, so "panel" is accepted and "Panel" is not.
NyAppOpenPresentation presentation_member(Json const& object, char const* type)
{
    auto presentation = presentation_from_raw(string_member(object, "presentation", type));
    if (!presentation)
        fail(fmt::format("{}: \"presentation\" is not a presentation", type));
    return *presentation;
}

// Accepts the four names in ANIMATIONS, with the same two stages of failure as
// presentation_member.
NyAppAnimation animation_member(Json const& object, char const* type)
{
    auto animation = animation_from_raw(string_member(object, "animation", type));
    if (!animation)
        fail(fmt::format("{}: \"animation\" is not an animation", type));
    return *animation;
}

// Reads members one after another, so when several are bad the error names the first in this
// order.
NyAppOpenRequest request_of(Json const& json)
{
    constexpr char const* type = "NyAppOpenRequest";
    object_of(json, type);
    NyAppOpenRequest request;
    request.app_id = string_member(json, "appId", type);
    request.path = string_member(json, "path", type);
    request.presentation = presentation_member(json, type);
    request.panel_id = optional_string_member(json, "panelId", type);
    request.user_info = user_info_of(member(json, "userInfo", type), type);
    return request;
}

// Shifts from the Unix epoch to the 2001 reference date: Unix second 978307260 becomes 60.0, and
// times before 2001 become negative. Fractions of a second are kept.
double reference_seconds(std::chrono::system_clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count() - REFERENCE_DATE_OFFSET;
}

// Inverse of reference_seconds. The cast to the clock's own tick drops what is finer than a tick,
// so a round trip through double may differ slightly.
std::chrono::system_clock::time_point from_reference_seconds(double seconds)
{
    auto since_epoch = std::chrono::duration<double>(seconds + REFERENCE_DATE_OFFSET);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Json session_json(NyAppSession const& session)
{
    // The id nests as its own object and openedAt is a number of seconds, not a date string.
    return Json { { "id", id_json(session.id.raw_value) }, { "appId", session.app_id }, { "path", session.path },
        { "presentation", std::string(raw_value(session.presentation)) }, { "userInfo", user_info_json(session.user_info) },
        { "openedAt", reference_seconds(session.opened_at) } };
}

NyAppSession session_of(Json const& json)
{
    constexpr char const* type = "NyAppSession";
    object_of(json, type);
    NyAppSession session;
    session.id = session_id_of(member(json, "id", type));
    session.app_id = string_member(json, "appId", type);
    session.path = string_member(json, "path", type);
    session.presentation = presentation_member(json, type);
    session.user_info = user_info_of(member(json, "userInfo", type), type);
    auto const& opened = member(json, "openedAt", type);
    // Integers are as good as floats here, since get<double>() converts both.
    if (!opened.is_number())
        fail("NyAppSession: \"openedAt\" must be a number");
    session.opened_at = from_reference_seconds(opened.get<double>());
    return session;
}

// Linear search whose index becomes the enumerator: "pop" is at index 2 of ANIMATIONS and yields
// the enumerator with value 2. Unknown text gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> from_raw(std::array<std::string_view, N> const& names, std::string_view raw)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw)
            return static_cast<Enum>(i);
    return std::nullopt;
}

// The position in each table is the enumerator's numeric value, in both directions. Reordering a
// table or its enum alone would silently swap names, and a new enumerator needs an entry here, as
// raw_value() indexes without a bounds check.
constexpr std::array<std::string_view, 2> PRESENTATIONS { "normal", "panel" };
constexpr std::array<std::string_view, 4> ANIMATIONS { "none", "push", "pop", "fade" };
constexpr std::array<std::string_view, 2> NAVIGATION_ACTIONS { "back", "home" };
constexpr std::array<std::string_view, 4> CAPSULE_ACTIONS { "close", "clean_cache_restart", "restart", "uninstall" };
constexpr std::array<std::string_view, 2> INTERCEPTORS { "will_open", "should_close" };

// Even cases without data carry an object, as in {"reload":{}}; null or true is refused. Returns a
// copy, so the body no longer depends on the parsed tree.
Json inner(Json const& value, char const* type)
{
    if (!value.is_object())
        fail(fmt::format("{}: the case value must be an object", type));
    return value;
}

}

Uuid Uuid::random()
{
    // One engine per thread, so no lock is needed. Two 32-bit draws fill the 64-bit seed; the
    // second is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    thread_local std::mt19937_64 engine { std::random_device {}() ^ (std::uint64_t(std::random_device {}()) << 32) };
    Uuid uuid;
    // Two 64-bit draws fill the 16 bytes, lowest byte of each draw first.
    for (std::size_t i = 0; i < 16; i += 8) {
        auto bits = engine();
        for (std::size_t j = 0; j < 8; ++j)
            uuid.bytes[i + j] = std::uint8_t(bits >> (8 * j));
    }
    // Sets the high four bits to 4, the version of a random UUID, and keeps the low four: 0xAB
    // becomes 0x4B.
    uuid.bytes[6] = std::uint8_t((uuid.bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits to binary 10, the standard variant, and keeps the other six: 0xFF
    // becomes 0xBF.
    uuid.bytes[8] = std::uint8_t((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

// Accepts only the 36-character dashed form, in upper or lower case. Version and variant bits are
// not checked.
std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        // Dashes must stand at exactly these places. The groups between them have even lengths (8,
        // 4, 4, 4, 12), so reading pairs never straddles a dash or runs past the end.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            // The -1 marks a character that is not a hex digit; it is tested before the two halves
            // are combined.
            return -1;
        };
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "3F" this is 3 * 16 + 15 = 63. The fixed length leaves 32 digits, so byte ends at
        // exactly 16.
        uuid.bytes[byte++] = std::uint8_t(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::to_string() const
{
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        // Counted in bytes, not characters: dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12
        // grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // Two uppercase digits with a leading zero, so byte 10 is written 0A. Text parsed from
        // lower case therefore comes back in upper case.
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

std::string NyAppSessionID::description() const { return fmt::format("NyAppSessionID(rawValue: {})", raw_value); }

std::string_view raw_value(NyAppOpenPresentation presentation) { return PRESENTATIONS[std::size_t(presentation)]; }
std::optional<NyAppOpenPresentation> presentation_from_raw(std::string_view raw)
{
    return from_raw<NyAppOpenPresentation>(PRESENTATIONS, raw);
}
// The core's integer code, chosen explicitly and not by casting: Panel is 1, anything else 0.
std::int32_t core_code(NyAppOpenPresentation presentation) { return presentation == NyAppOpenPresentation::Panel ? 1 : 0; }

std::string_view raw_value(NyAppAnimation animation) { return ANIMATIONS[std::size_t(animation)]; }
std::optional<NyAppAnimation> animation_from_raw(std::string_view raw) { return from_raw<NyAppAnimation>(ANIMATIONS, raw); }
NyAppAnimation animation_from_core(std::int32_t type)
{
    // Codes other than 1 and 2 fall back to None, so no core code produces the fade animation.
    return type == 1 ? NyAppAnimation::Push : type == 2 ? NyAppAnimation::Pop : NyAppAnimation::None;
}

std::string_view raw_value(NyAppNavigationAction action) { return NAVIGATION_ACTIONS[std::size_t(action)]; }
std::optional<NyAppNavigationAction> navigation_action_from_raw(std::string_view raw)
{
    return from_raw<NyAppNavigationAction>(NAVIGATION_ACTIONS, raw);
}

std::string_view raw_value(NyAppCapsuleAction action) { return CAPSULE_ACTIONS[std::size_t(action)]; }
std::optional<NyAppCapsuleAction> capsule_action_from_raw(std::string_view raw)
{
    return from_raw<NyAppCapsuleAction>(CAPSULE_ACTIONS, raw);
}

std::string_view raw_value(NyAppControllerInterceptor kind) { return INTERCEPTORS[std::size_t(kind)]; }
std::optional<NyAppControllerInterceptor> interceptor_from_raw(std::string_view raw)
{
    return from_raw<NyAppControllerInterceptor>(INTERCEPTORS, raw);
}

// The page instance id has no field of its own; it lives in user_info under this key. A missing
// entry and one that is not a string both give nullopt.
std::optional<std::string> NyAppSession::page_instance_id() const
{
    auto it = user_info.find("pageInstanceId");
    return it == user_info.end() ? std::nullopt : it->second.as_string();
}

// Works on its own copy of the map and returns it. An absent or empty id removes the key, so an id
// left from an earlier page does not linger; otherwise the old value is replaced.
UserInfo with_page_instance(UserInfo info, std::optional<std::string> const& page_instance_id)
{
    if (page_instance_id && !page_instance_id->empty())
        info.insert_or_assign("pageInstanceId", NyAppJSONValue::string(*page_instance_id));
    else
        info.erase("pageInstanceId");
    return info;
}

// These overloads dump the same trees that the larger values embed, so an id or session looks
// alike alone and nested.
std::string to_json(NyAppSessionID const& id) { return id_json(id.raw_value).dump(); }
std::string to_json(NyAppControllerID const& id) { return id_json(id.raw_value).dump(); }
std::string to_json(NyAppHostViewID const& id) { return id_json(id.raw_value).dump(); }
std::string to_json(NyAppOpenRequest const& request) { return request_json(request).dump(); }
std::string to_json(NyAppSession const& session) { return session_json(session).dump(); }

std::string to_json(NyAppNavigateRequest const& request)
{
    Json json { { "sessionId", id_json(request.session_id.raw_value) }, { "path", request.path } };
    // Left out when absent, which optional_string_member reads back as nullopt.
    if (request.page_instance_id)
        json["pageInstanceId"] = *request.page_instance_id;
    json["animation"] = std::string(raw_value(request.animation));
    return json.dump();
}

std::string to_json(NyAppControllerEvent const& event)
{
    // The case name becomes the only outer key and its data the object beneath it. A payload
    // without a name of its own is stored under "_0", which the decoder looks up by the same key.
    Json json = std::visit(
        [](auto const& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, NyAppControllerEvent::WillOpen>)
                return Json { { "willOpen", { { "_0", request_json(e.request) } } } };
            else if constexpr (std::is_same_v<E, NyAppControllerEvent::DidOpen>)
                return Json { { "didOpen", { { "_0", session_json(e.session) } } } };
            else if constexpr (std::is_same_v<E, NyAppControllerEvent::DidClose>)
                return Json { { "didClose", { { "_0", session_json(e.session) } } } };
            else if constexpr (std::is_same_v<E, NyAppControllerEvent::DidFailOpen>)
                return Json { { "didFailOpen", { { "request", request_json(e.request) }, { "error", error_json(e.error) } } } };
            else {
                // The remaining alternative, navigation, is the final else. An alternative added
                // to the variant would land here as well, so it needs its own branch above.
                Json body { { "sessionId", id_json(e.session_id.raw_value) }, { "to", e.to } };
                if (e.page_instance_id)
                    body["pageInstanceId"] = *e.page_instance_id;
                body["animation"] = std::string(raw_value(e.animation));
                return Json { { "didNavigate", body } };
            }
        },
        event.value);
    return json.dump();
}

std::string to_json(NyAppInterceptContext const& context)
{
    // The payload is parsed so that it nests as JSON, whatever kind of value it is.
    return Json { { "controllerId", id_json(context.controller_id.raw_value) },
        { "payload", velmora::json::parse_lenient_or_throw<Json>(context.payload.text()) } }
        .dump();
}

std::string to_json(NyAppInterceptDecision const& decision)
{
    // Handled carries no data but still gets an empty object, because the decoder insists on an
    // object for the chosen case.
    Json json = std::visit(
        [](auto const& d) -> Json {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, NyAppInterceptDecision::Handled>)
                return Json { { "handled", Json::object() } };
            else if constexpr (std::is_same_v<D, NyAppInterceptDecision::MountInHost>)
                return Json { { "mountInHost", { { "id", id_json(d.id.raw_value) } } } };
            else
                return Json { { "reject", { { "reason", d.reason } } } };
        },
        decision.value);
    return json.dump();
}

std::string to_json(NyAppHostViewCommand const& command)
{
    Json json = std::visit(
        [](auto const& c) -> Json {
            using C = std::decay_t<decltype(c)>;
            // The action goes out by its table name, for example
            // {"triggerCapsuleAction":{"_0":"restart"}}; the other commands have empty bodies.
            if constexpr (std::is_same_v<C, NyAppHostViewCommand::TriggerCapsuleAction>)
                return Json { { "triggerCapsuleAction", { { "_0", std::string(raw_value(c.action)) } } } };
            else if constexpr (std::is_same_v<C, NyAppHostViewCommand::Reload>)
                return Json { { "reload", Json::object() } };
            else if constexpr (std::is_same_v<C, NyAppHostViewCommand::GoBack>)
                return Json { { "goBack", Json::object() } };
            else
                return Json { { "scrollToTop", Json::object() } };
        },
        command.value);
    return json.dump();
}

std::string to_json(NyAppHostViewEvent const& event)
{
    Json json = std::visit(
        [](auto const& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, NyAppHostViewEvent::DidChangeTitle>) {
                // Begins as an explicit object so that a missing title gives
                // {"didChangeTitle":{}}. A default Json would be null, which the decoder refuses.
                Json body = Json::object();
                if (e.title)
                    body["_0"] = *e.title;
                return Json { { "didChangeTitle", body } };
            } else if constexpr (std::is_same_v<E, NyAppHostViewEvent::DidUpdateCanGoBack>)
                return Json { { "didUpdateCanGoBack", { { "_0", e.can_go_back } } } };
            else if constexpr (std::is_same_v<E, NyAppHostViewEvent::DidStartLoading>)
                return Json { { "didStartLoading", Json::object() } };
            else if constexpr (std::is_same_v<E, NyAppHostViewEvent::DidFinishLoading>)
                return Json { { "didFinishLoading", Json::object() } };
            else
                return Json { { "didFail", { { "_0", error_json(e.error) } } } };
        },
        event.value);
    return json.dump();
}

Decoded<NyAppSessionID> session_id_from_json(std::string_view text)
{
    // The parsed temporary lives until the end of the full expression, long enough for the
    // references that session_id_of takes into it.
    return decoding([&] { return session_id_of(parse(text, "NyAppSessionID")); });
}

Decoded<NyAppControllerID> controller_id_from_json(std::string_view text)
{
    // The name is given twice: once for syntax errors, once for errors about the members.
    return decoding([&] { return NyAppControllerID { uuid_member(parse(text, "NyAppControllerID"), "NyAppControllerID") }; });
}

Decoded<NyAppHostViewID> host_view_id_from_json(std::string_view text)
{
    return decoding([&] { return NyAppHostViewID { uuid_member(parse(text, "NyAppHostViewID"), "NyAppHostViewID") }; });
}

Decoded<NyAppOpenRequest> open_request_from_json(std::string_view text)
{
    return decoding([&] { return request_of(parse(text, "NyAppOpenRequest")); });
}

Decoded<NyAppSession> session_from_json(std::string_view text)
{
    return decoding([&] { return session_of(parse(text, "NyAppSession")); });
}

Decoded<NyAppNavigateRequest> navigate_request_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppNavigateRequest";
        // Kept in a local, since the member readers below return references into it.
        auto json = parse(text, type);
        object_of(json, type);
        NyAppNavigateRequest request;
        request.session_id = session_id_of(member(json, "sessionId", type));
        request.path = string_member(json, "path", type);
        request.page_instance_id = optional_string_member(json, "pageInstanceId", type);
        request.animation = animation_member(json, type);
        return request;
    });
}

Decoded<NyAppControllerEvent> controller_event_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppControllerEvent";
        auto json = parse(text, type);
        // The position in this list is the case number used in the switch, so the list and the
        // case labels must stay in the same order.
        auto [which, value] = one_case(json, { "willOpen", "didOpen", "didNavigate", "didClose", "didFailOpen" }, type);
        auto body = inner(*value, type);
        switch (which) {
        case 0:
            return NyAppControllerEvent { NyAppControllerEvent::WillOpen { request_of(member(body, "_0", type)) } };
        case 1:
            return NyAppControllerEvent { NyAppControllerEvent::DidOpen { session_of(member(body, "_0", type)) } };
        case 2: {
            NyAppControllerEvent::DidNavigate navigate;
            // Navigation has named members directly in the body and no "_0" wrapper, as the
            // encoder writes it.
            navigate.session_id = session_id_of(member(body, "sessionId", type));
            navigate.to = string_member(body, "to", type);
            navigate.page_instance_id = optional_string_member(body, "pageInstanceId", type);
            navigate.animation = animation_member(body, type);
            return NyAppControllerEvent { navigate };
        }
        case 3:
            return NyAppControllerEvent { NyAppControllerEvent::DidClose { session_of(member(body, "_0", type)) } };
        // Index 4, didFailOpen: one_case has already ruled out anything beyond the list. The
        // default also gives every path a return.
        default:
            return NyAppControllerEvent { NyAppControllerEvent::DidFailOpen {
                request_of(member(body, "request", type)), error_of(member(body, "error", type)) } };
        }
    });
}

Decoded<NyAppInterceptContext> intercept_context_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppInterceptContext";
        auto json = parse(text, type);
        object_of(json, type);
        auto id = NyAppControllerID { uuid_member(member(json, "controllerId", type), "NyAppControllerID") };
        // Looked up directly and not through member(), because null is a legitimate payload here;
        // only a missing key is an error.
        auto payload = json.find("payload");
        if (payload == json.end())
            fail("NyAppInterceptContext: missing \"payload\"");
        return NyAppInterceptContext { id, NyAppJSONValue::parse(payload->dump()).value() };
    });
}

Decoded<NyAppInterceptDecision> intercept_decision_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppInterceptDecision";
        auto json = parse(text, type);
        // Index 0 is handled, 1 is mountInHost and 2, reject, falls to the default.
        auto [which, value] = one_case(json, { "handled", "mountInHost", "reject" }, type);
        auto body = inner(*value, type);
        switch (which) {
        case 0:
            // The body must be an object, but its contents are not read.
            return NyAppInterceptDecision { NyAppInterceptDecision::Handled {} };
        case 1:
            // Two levels are unwrapped: "id" in the body, then "rawValue" inside that id object.
            return NyAppInterceptDecision { NyAppInterceptDecision::MountInHost {
                NyAppHostViewID { uuid_member(member(body, "id", type), "NyAppHostViewID") } } };
        default:
            return NyAppInterceptDecision { NyAppInterceptDecision::Reject { string_member(body, "reason", type) } };
        }
    });
}

Decoded<NyAppHostViewCommand> host_view_command_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppHostViewCommand";
        auto json = parse(text, type);
        auto [which, value] = one_case(json, { "triggerCapsuleAction", "reload", "goBack", "scrollToTop" }, type);
        auto body = inner(*value, type);
        switch (which) {
        case 0: {
            // A missing or non-string "_0" has already failed inside string_member; an unknown
            // name gives nullopt and is refused here.
            auto action = capsule_action_from_raw(string_member(body, "_0", type));
            if (!action)
                fail("NyAppCapsuleAction: not a capsule action");
            return NyAppHostViewCommand { NyAppHostViewCommand::TriggerCapsuleAction { *action } };
        }
        case 1:
            return NyAppHostViewCommand { NyAppHostViewCommand::Reload {} };
        case 2:
            return NyAppHostViewCommand { NyAppHostViewCommand::GoBack {} };
        default:
            return NyAppHostViewCommand { NyAppHostViewCommand::ScrollToTop {} };
        }
    });
}

Decoded<NyAppHostViewEvent> host_view_event_from_json(std::string_view text)
{
    return decoding([&] {
        constexpr char const* type = "NyAppHostViewEvent";
        auto json = parse(text, type);
        auto [which, value] = one_case(
            json, { "didChangeTitle", "didUpdateCanGoBack", "didStartLoading", "didFinishLoading", "didFail" }, type);
        auto body = inner(*value, type);
        switch (which) {
        case 0:
            // No title is valid and stays nullopt, distinct from an empty title.
            return NyAppHostViewEvent { NyAppHostViewEvent::DidChangeTitle { optional_string_member(body, "_0", type) } };
        case 1: {
            // Unlike the title, the flag is required, and only true or false will do: null counts
            // as missing and 1 is not taken for true.
            auto const& flag = member(body, "_0", type);
            if (!flag.is_boolean())
                fail("NyAppHostViewEvent: \"_0\" must be a Boolean");
            return NyAppHostViewEvent { NyAppHostViewEvent::DidUpdateCanGoBack { flag.get<bool>() } };
        }
        case 2:
            return NyAppHostViewEvent { NyAppHostViewEvent::DidStartLoading {} };
        case 3:
            return NyAppHostViewEvent { NyAppHostViewEvent::DidFinishLoading {} };
        default:
            // The error payload sits under "_0" and gets the same checks as one decoded by itself.
            return NyAppHostViewEvent { NyAppHostViewEvent::DidFail { error_of(member(body, "_0", type)) } };
        }
    });
}

}
