#include <velmora/messaging/callback_result.h>

#include <charconv>

namespace velmora::messaging {

namespace {

// Digits only after one optional "+"; from_chars on an unsigned type already refuses a sign
// and reports values beyond 32 bits as out of range.
std::uint32_t parse_failure_code(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::uint32_t code = 0;
    auto const* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, code);
    if (text.empty() || error != std::errc {} || stop != end)
        return UNREADABLE_FAILURE_CODE;
    return code;
}

}

CallbackResult callback_result_from_bridge(bool ok, std::string_view text)
{
    if (ok)
        return CallbackResult::success(std::string(text));
    return CallbackResult::failure(parse_failure_code(text));
}

}
