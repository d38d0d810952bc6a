#include <velmora/json/lenient.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/share.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/forwarding.h"

namespace velmora::platform {

using detail::check;
using detail::hold;

std::expected<ShareResult, PlatformError> parse_share_answer(std::string_view text)
{
    auto invalid = [](std::string_view reason) {
        return std::unexpected(PlatformError::platform(fmt::format("share returned invalid payload: {}", reason)));
    };
    nlohmann::json answer;
    try {
        answer = velmora::json::parse_lenient_or_throw<nlohmann::json>(text);
    } catch (nlohmann::json::exception const& error) {
        return invalid(error.what());
    }
    if (!answer.is_object())
        return invalid(fmt::format("expected an object, found {}", answer.type_name()));
    auto member = answer.find("completed");
    if (member == answer.end() || member->is_null())
        return ShareResult {};
    if (!member->is_boolean())
        return invalid(fmt::format("\"completed\" must be a boolean, found {}", member->type_name()));
    return ShareResult { member->get<bool>() };
}

void Platform::share(ShareRequest request, Done<ShareResult> done, std::optional<std::chrono::milliseconds> deadline) const
{
    native_call(
        [ui = hold(m_ui), request = std::move(request)](std::uint64_t id) -> Result {
            return check(ui->share(request.title.value_or(""), request.text.value_or(""), request.url.value_or(""),
                             request.files, id),
                "Failed to present share sheet");
        },
        [done = std::move(done)](std::expected<std::string, PlatformError> answer) mutable {
            if (!answer)
                return done(std::unexpected(std::move(answer).error()));
            done(parse_share_answer(*answer));
        },
        deadline);
}

void Platform::get_network_info(Done<std::string> done, std::optional<std::chrono::milliseconds> deadline) const
{
    native_call(
        [ui = hold(m_ui)](std::uint64_t id) -> Result {
            ui->get_network_info(id);
            return {};
        },
        std::move(done), deadline);
}

}
