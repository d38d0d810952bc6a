// The JSON forms of the metadata database's records: written compact with members in a fixed
// order, read strictly (a duplicated, mistyped or missing required member makes a value
// unreadable, unknown members are ignored).

#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/store/metadata.h>

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace velmora::nyapp::metadata {

// Declared ahead of its definition because decode_grants in the unnamed namespace calls it for
// each member of the grants map. Without this declaration that call would have no overload taking
// a StoredGrant.
json::Result decode(json::Value const& value, StoredGrant& out);

namespace {

// Text that the store would not read back as written. Our own records never hold anything
// else, but app ids and paths come from callers, and the writer would otherwise replace the
// bad bytes silently, so that the stored app id no longer matched its key.
bool holds_only_utf8(json::Value const& value)
{
    // The test recurses through the whole value and stops at the first bad text. A record whose
    // only bad byte sits in one element of a nested list, say grants, release, permissions,
    // domains, is therefore refused as a whole.
    if (value.is_string())
        return base::is_valid_utf8(value.get_ref<std::string const&>());
    if (value.is_object()) {
        for (auto const& [key, member] : value.items())
            if (!base::is_valid_utf8(key) || !holds_only_utf8(member))
                return false;
        return true;
    }
    if (value.is_array()) {
        for (auto const& element : value)
            if (!holds_only_utf8(element))
                return false;
    }
    // Numbers, booleans and null carry no text, and an array whose elements all passed ends up
    // here too.
    return true;
}

// Last step of each encode overload. Bad text comes back as an error instead of JSON, so a caller
// has nothing to store in that case.
std::expected<std::string, NyAppError> write(json::Value const& value)
{
    if (!holds_only_utf8(value))
        return std::unexpected(NyAppError::from(json::Error { "record text is not valid UTF-8", std::nullopt }));
    std::string text;
    // Only a starting capacity; a longer record makes the string grow as usual.
    text.reserve(128);
    text += json::write_compact(value);
    return text;
}

// Stored checksums are compared as lower-case hexadecimal; blank means there is none.
std::optional<std::string> normalized_checksum(std::optional<std::string> const& checksum)
{
    if (!checksum)
        return std::nullopt;
    // Trimming comes before the emptiness test, so "  AB12 " becomes "ab12" while a string of
    // blanks counts as no checksum and the encoders then leave the member out.
    auto const trimmed = base::trim(*checksum);
    if (trimmed.empty())
        return std::nullopt;
    return base::to_ascii_lower(trimmed);
}

// Unset text is written as null, so the member stays in the output; set but empty text is written
// as "". Checksums differ from this: they are omitted when blank.
json::Value optional_text(std::optional<std::string> const& text) { return text ? json::Value(*text) : json::Value(); }

json::Value optional_list(std::optional<std::vector<std::string>> const& list)
{
    if (!list)
        return json::Value();
    // Created as an array from the start, because a default-constructed value is null. An empty
    // list thus comes out as [] and stays distinct from an unset list, which is null.
    json::Value array = json::Value::array();
    for (auto const& item : *list)
        array.push_back(item);
    return array;
}

// Shared body of the decode_*_record functions. Parsing and decoding happen in one step, and
// either kind of failure is turned into a NyAppError, so no half-filled record reaches the caller.
template <class Record>
std::expected<Record, NyAppError> read(std::string_view text)
{
    auto record = json::parse_as<Record>(text);
    if (!record)
        return std::unexpected(NyAppError::from(std::move(record).error()));
    return std::move(*record);
}

// Handed to the record reader as the decoder for path members. The text is decoded into a local
// string first, so the path keeps its former value when the member is not a string.
json::Result decode_path(json::Value const& value, std::filesystem::path& out)
{
    std::string text;
    if (auto read = json::decode(value, text); !read)
        return read;
    out = std::move(text);
    return {};
}

// Used just for the error about an unknown key. The comparisons in decode_grants and the words
// that encode gets from update::as_str have to agree with this list when a channel is added.
constexpr std::array<std::string_view, 2> CHANNEL_WORDS { "release", "draft" };

// The grants map is keyed by channel word; any other key makes the record unreadable.
json::Result decode_grants(json::Value const& value, std::map<Channel, StoredGrant>& out)
{
    // Entries already in the map must not mix with the decoded ones. After a failure the map may
    // hold the members decoded so far; the error travels up and the record is dropped with it.
    out.clear();
    // The callback captures nothing and receives the map through the untyped context pointer. The
    // cast inside must therefore name exactly the type of out.
    return json::detail::decode_map(value, &out, [](void* context, std::string const& key, json::Value const& member) -> json::Result {
        Channel channel;
        if (key == "release")
            channel = Channel::Release;
        else if (key == "draft")
            channel = Channel::Draft;
        else
            return std::unexpected(json::Error::unknown_variant(key, CHANNEL_WORDS));
        // A fresh grant for each key, so that an optional member absent from one channel cannot
        // keep the value read for the other.
        StoredGrant grant;
        if (auto read = decode(member, grant); !read)
            return read;
        (*static_cast<std::map<Channel, StoredGrant>*>(context))[channel] = std::move(grant);
        return {};
    });
}

}

// The readers live in this namespace, not an unnamed one, so that the JSON layer finds them
// by argument-dependent lookup when a record holds another.

json::Result decode(json::Value const& value, StoredPermissions& out)
{
    // Both lists may be absent, so an empty object is a readable set of permissions.
    json::RecordReader record(value, "struct StoredPermissions");
    record.optional("domains", out.domains);
    record.optional("privileges", out.privileges);
    return record.finish();
}

// Permissions may be missing but the time stamp may not. Since decode_grants passes the error on,
// one grant without fetched_at makes the whole registry record unreadable.
json::Result decode(json::Value const& value, StoredGrant& out)
{
    json::RecordReader record(value, "struct StoredGrant");
    record.optional("permissions", out.permissions);
    record.required("fetched_at", out.fetched_at);
    return record.finish();
}

json::Result decode(json::Value const& value, NyAppRecord& out)
{
    json::RecordReader record(value, "struct NyAppRecord");
    record.required("nyappid", out.nyappid);
    record.required("release_type", out.release_type);
    record.required("version", out.version);
    record.required("fingermark", out.fingermark);
    record.required("install_path", out.install_path, decode_path);
    record.required("last_open_at", out.last_open_at);
    // Optional because encode omits a blank checksum. The text is taken as stored; trimming and
    // lower-casing happen on the way in, in encode.
    record.optional("checksum_sha256", out.checksum_sha256);
    return record.finish();
}

json::Result decode(json::Value const& value, PendingUpdateRecord& out)
{
    json::RecordReader record(value, "struct PendingUpdateRecord");
    record.required("nyappid", out.nyappid);
    record.required("release_type", out.release_type);
    record.required("version", out.version);
    record.required("zip_path", out.zip_path, decode_path);
    record.optional("checksum_sha256", out.checksum_sha256);
    return record.finish();
}

// Just appid, status and fetched_at have to be there, which lets a record be kept for an app about
// which the registry gave no name, text or icon.
json::Result decode(json::Value const& value, RegistryRecord& out)
{
    json::RecordReader record(value, "struct RegistryRecord");
    record.required("appid", out.appid);
    record.optional("name", out.name);
    record.optional("description", out.description);
    record.optional("icon_url", out.icon_url);
    record.optional("icon_file", out.icon_file);
    // The status stays a word here and is mapped to its enumeration later by the registry code, so
    // an unfamiliar word does not make the record unreadable.
    record.required("status", out.status);
    record.defaulted("grants", out.grants, decode_grants);
    record.required("fetched_at", out.fetched_at);
    return record.finish();
}

json::Result decode(json::Value const& value, AppDisplayRecord& out)
{
    json::RecordReader record(value, "struct AppDisplayRecord");
    record.optional("name", out.name);
    record.optional("icon_file", out.icon_file);
    return record.finish();
}

std::expected<std::string, NyAppError> encode(NyAppRecord const& record)
{
    json::Value value = json::Value::object();
    value["nyappid"] = record.nyappid;
    value["release_type"] = update::to_json(record.release_type);
    value["version"] = update::to_json(record.version);
    value["fingermark"] = record.fingermark;
    // Stored as the path's own string. A path whose bytes are not valid UTF-8 makes write fail,
    // and with it the whole encode.
    value["install_path"] = record.install_path.string();
    value["last_open_at"] = record.last_open_at;
    if (auto checksum = normalized_checksum(record.checksum_sha256))
        value["checksum_sha256"] = std::move(*checksum);
    return write(value);
}

std::expected<std::string, NyAppError> encode(PendingUpdateRecord const& record)
{
    json::Value value = json::Value::object();
    value["nyappid"] = record.nyappid;
    value["release_type"] = update::to_json(record.release_type);
    value["version"] = update::to_json(record.version);
    value["zip_path"] = record.zip_path.string();
    if (auto checksum = normalized_checksum(record.checksum_sha256))
        value["checksum_sha256"] = std::move(*checksum);
    return write(value);
}

std::expected<std::string, NyAppError> encode(RegistryRecord const& record)
{
    json::Value value = json::Value::object();
    value["appid"] = record.appid;
    value["name"] = optional_text(record.name);
    value["description"] = optional_text(record.description);
    value["icon_url"] = optional_text(record.icon_url);
    value["icon_file"] = optional_text(record.icon_file);
    value["status"] = record.status;
    // Member names in ascending byte order: "draft" before "release".
    json::Value grants = json::Value::object();
    // The channels are walked in a written-out order, so the output does not depend on how the map
    // sorts them. A channel without a grant is skipped, and a record with no grants gets an empty
    // object.
    for (Channel channel : { Channel::Draft, Channel::Release }) {
        auto const found = record.grants.find(channel);
        if (found == record.grants.end())
            continue;
        json::Value grant = json::Value::object();
        // Two cases stay apart in the output: a grant without permissions is written as null,
        // whereas permissions with neither list set become an object with two null members.
        if (auto const& permissions = found->second.permissions) {
            json::Value stored = json::Value::object();
            stored["domains"] = optional_list(permissions->domains);
            stored["privileges"] = optional_list(permissions->privileges);
            grant["permissions"] = std::move(stored);
        } else {
            grant["permissions"] = nullptr;
        }
        grant["fetched_at"] = found->second.fetched_at;
        // The key must be one of the words decode_grants accepts, or the record could be written
        // but not read again.
        grants[std::string(update::as_str(channel))] = std::move(grant);
    }
    value["grants"] = std::move(grants);
    value["fetched_at"] = record.fetched_at;
    return write(value);
}

std::expected<std::string, NyAppError> encode(AppDisplayRecord const& record)
{
    json::Value value = json::Value::object();
    value["name"] = optional_text(record.name);
    value["icon_file"] = optional_text(record.icon_file);
    return write(value);
}

// The readers carry the record's name because C++ cannot overload on the return type alone, as the
// encode functions do on their parameter.
std::expected<NyAppRecord, NyAppError> decode_nyapp_record(std::string_view text) { return read<NyAppRecord>(text); }
std::expected<PendingUpdateRecord, NyAppError> decode_pending_update_record(std::string_view text)
{
    return read<PendingUpdateRecord>(text);
}
std::expected<RegistryRecord, NyAppError> decode_registry_record(std::string_view text) { return read<RegistryRecord>(text); }
std::expected<AppDisplayRecord, NyAppError> decode_app_display_record(std::string_view text)
{
    return read<AppDisplayRecord>(text);
}

}
