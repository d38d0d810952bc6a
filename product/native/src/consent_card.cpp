/*
 * Asks the user through a desktop banner whether a function may run, and turns the answer into
 * true, false or an error text. The card is built from the request and the display language,
 * queued, and then waited on, so the calling thread blocks until there is an outcome. Pressing
 * Allow is the one way to get true.
 */
#include <brevon/native/consent_card.h>

#include <velmora/base/text/strings.h>
#include <velmora/host/display_language.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

namespace brevon::native {

namespace {

constexpr ConsentCardTexts CHINESE { "执行这个小程序操作？", "允许", "拒绝" };
constexpr ConsentCardTexts ENGLISH { "Run this mini-app action?", "Allow", "Deny" };

// 64-bit FNV-1a: xor first, then multiply, with unsigned overflow wrapping as the hash requires.
// Empty input returns the starting value unchanged.
std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        // Without the cast a byte above 0x7f could be sign-extended and change the upper bits of
        // the hash on platforms where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string unavailable(std::string_view cause)
{
    return fmt::format("(unavailable): The consent card could not be shown: {}", cause);
}

}

ConsentCardTexts consent_card_texts(std::string_view display_language)
{
    // With no separator find_first_of gives npos and substr keeps the whole text: "zh-Hans" yields
    // "zh", while "zho" stays "zho" and gets English.
    auto const first = display_language.substr(0, display_language.find_first_of("-_"));
    bool const chinese = velmora::base::equals_ignoring_ascii_case(first, "zh");
    return chinese ? CHINESE : ENGLISH;
}

std::string consent_card_id(std::string_view app_id, std::string_view function_name)
{
    auto id = fmt::format("brevon-function:{}:{}", app_id, function_name);
    if (id.size() <= velmora::platform::BANNER_ID_MAX_CHARS)
        return id;
    // Ten prefix characters plus 16 zero-padded hex digits give a fixed length of 26.
    return fmt::format("brevon-fn:{:016x}", fnv1a(id));
}

velmora::platform::DesktopBannerShow consent_card(product_cli::consent::ConsentRequest const& request,
    std::string_view display_language)
{
    using velmora::platform::DesktopBannerActionStyle;
    auto const texts = consent_card_texts(display_language);
    velmora::platform::DesktopBannerShow show;
    show.timeout_ms = 0;
    show.id = consent_card_id(request.app_id, request.function_name);
    show.title = texts.title;
    show.body = fmt::format("{} · {}", request.app_id, request.function_name);
    // The ids stay untranslated because confirm_function_call_on compares the outcome with
    // "allow"; only the labels follow the language.
    show.actions = {
        { "deny", std::string(texts.deny), DesktopBannerActionStyle::Default },
        { "allow", std::string(texts.allow), DesktopBannerActionStyle::Primary },
    };
    return show;
}

std::expected<bool, std::string> confirm_function_call_on(velmora::platform::DesktopBanners& banners,
    product_cli::consent::ConsentRequest const& request, std::string_view display_language)
{
    auto pending = banners.enqueue_show(consent_card(request, display_language));
    if (!pending)
        return std::unexpected(unavailable(pending.error().to_string()));
    auto outcome = pending->wait();
    if (!outcome)
        return std::unexpected(unavailable(outcome.error().to_string()));
    using Kind = velmora::platform::DesktopBannerOutcome::Kind;
    // A dismissed card counts as a refusal, not as an error.
    return outcome->kind == Kind::Action && outcome->action_id == "allow";
}

std::expected<bool, std::string> confirm_function_call(product_cli::consent::ConsentRequest const& request)
{
    return confirm_function_call_on(velmora::platform::desktop_banners(), request, velmora::app::display_language());
}

}
