#include <velmora/json/equivalence.h>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::json {

namespace {

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The composed (NFC) spelling of `text`. ASCII is its own; text that is not valid UTF-8 is
// kept as it is, so it equals only itself.
std::string composed(std::string_view text)
{
    if (is_ascii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    auto const* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    auto const source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (source.isBogus())
        return std::string(text);
    auto const normal = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool same_text(std::string const& a, std::string const& b)
{
    if (a == b)
        return true;
    if (is_ascii(a) && is_ascii(b))
        return false;
    return composed(a) == composed(b);
}

// An object's members by the composed spelling of their keys.
using Members = std::unordered_multimap<std::string, Value const*>;

Members members_of(Value const& object, bool& collided)
{
    Members members;
    members.reserve(object.size());
    for (auto member = object.begin(); member != object.end(); ++member) {
        auto key = composed(member.key());
        collided = collided || members.contains(key);
        members.emplace(std::move(key), &member.value());
    }
    return members;
}

// Whether every member of `from` finds one in `to` with the same key and an equivalent value.
bool covers(Members const& from, Members const& to)
{
    return std::ranges::all_of(from, [&](auto const& member) {
        auto [first, last] = to.equal_range(member.first);
        return std::any_of(first, last, [&](auto const& candidate) { return equivalent(*member.second, *candidate.second); });
    });
}

bool same_object(Value const& a, Value const& b)
{
    if (a.size() != b.size())
        return false;
    bool collided = false;
    auto const left = members_of(a, collided);
    auto const right = members_of(b, collided);
    // Keys are distinct as bytes, but two of one object may be spelled equivalently; then one
    // member may answer for two, and only the other direction shows whether every member of
    // both sides is matched.
    return covers(left, right) && (!collided || covers(right, left));
}

}

bool equivalent(Value const& a, Value const& b)
{
    if (a.is_number() && b.is_number())
        return a.get<double>() == b.get<double>();
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return true;
    case Value::value_t::boolean:
        return a.get<bool>() == b.get<bool>();
    case Value::value_t::string:
        return same_text(a.get_ref<std::string const&>(), b.get_ref<std::string const&>());
    case Value::value_t::array:
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Value const& x, Value const& y) {
            return equivalent(x, y);
        });
    case Value::value_t::object:
        return same_object(a, b);
    case Value::value_t::binary:
        return a == b;
    default:
        return false;
    }
}

}
