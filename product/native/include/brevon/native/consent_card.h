#pragma once

// The consent card: a desktop banner with Deny and Allow that asks the user whether a mini-app's
// cloud function may run. It is the product's consent prompt for calls that are not an agent's.

#include <brevon/product_cli/consent.h>

#include <velmora/platform/banners.h>

#include <expected>
#include <string>
#include <string_view>

namespace brevon::native {

struct ConsentCardTexts {
    std::string_view title;
    std::string_view allow;
    std::string_view deny;
};

// Chinese when the language tag's first part is "zh" in any case, English otherwise.
ConsentCardTexts consent_card_texts(std::string_view display_language);

// "brevon-function:{app}:{name}", or past 64 characters "brevon-fn:" and the 64-bit FNV-1a hash
// of that id in 16 hex digits, so equal requests share one card.
std::string consent_card_id(std::string_view app_id, std::string_view function_name);

// The banner asked for: no time-out, no mini-app origin, actions "deny" then "allow".
velmora::platform::DesktopBannerShow consent_card(product_cli::consent::ConsentRequest const& request,
    std::string_view display_language);

// Shows the card on `banners` and waits on the calling thread for the answer: true only for
// Allow; "(unavailable): The consent card could not be shown: {}" when it cannot be shown.
std::expected<bool, std::string> confirm_function_call_on(velmora::platform::DesktopBanners& banners,
    product_cli::consent::ConsentRequest const& request, std::string_view display_language);

// The same on the process's banner queue in the current display language.
std::expected<bool, std::string> confirm_function_call(product_cli::consent::ConsentRequest const& request);

}
