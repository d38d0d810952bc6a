#include <velmora/bridge/webview_exports.h>

#include "bridge_guard.h"

#include <velmora/log/plain.h>
#include <velmora/platform/i18n.h>
#include <velmora/webview/options.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/url_callback.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace velmora::bridge {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::apple";

}

bool url_callback_dispatch(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<bool>("url_callback_dispatch", false, [&] { return webview::url_callback::dispatch(url); });
}

std::string webview_load_error_document(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return webview::render_load_error_page(webview::LoadErrorPage {
        .title = platform::i18n::text("webview.load_error_title", "Couldn't load this page"),
        .message = platform::i18n::text("webview.load_error_message", "Check your connection and try again."),
        .button = platform::i18n::text("webview.retry", "Retry"),
        .retry_url = std::string(url),
    });
}

bool configure_apple_user_agent_override(bool clear, std::string_view user_agent, bool reload_existing)
{
    VELMORA_BRIDGE_TEXT(user_agent);
    return guarded<bool>("configure_apple_user_agent_override", false, [&]() -> bool {
        webview::UserAgentOverride override;
        if (!clear)
            override.custom = std::string(user_agent);
        if (auto valid = override.validate(); !valid) {
            VELMORA_LOG_ERROR(LOG_TARGET, "configure Apple user agent failed: {}", valid.error().display());
            return false;
        }
        webview::set_user_agent_for_new_webviews(override.custom);

        std::vector<std::string> failures;
        auto tags = webview::list_webviews();
        std::ranges::sort(tags);
        for (auto const& tag : tags) {
            auto view = webview::find_webview(tag);
            if (!view)
                continue;
            auto applied = view->set_user_agent_override(override);
            if (applied && reload_existing)
                applied = view->reload();
            if (!applied)
                failures.push_back(fmt::format("{}: {}", tag, applied.error().display()));
        }
        if (failures.empty())
            return true;
        VELMORA_LOG_ERROR(LOG_TARGET, "configure Apple user agent failed: {}", fmt::join(failures, "; "));
        return false;
    });
}

}
