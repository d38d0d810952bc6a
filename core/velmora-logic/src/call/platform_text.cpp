/*
 * Answers the platform layer's requests for text from the message catalogue. The platform asks by
 * dotted name; the table maps the name to a catalogue key, and t picks the language.
 * register_platform_i18n installs this lookup as the platform's localizer.
 */
#include <velmora/logic/call/platform_text.h>

#include <velmora/logic/call/i18n.h>

#include <array>
#include <utility>

namespace velmora::logic {

namespace {

using i18n::I18nKey;

// The size is written out, so it has to grow with each added row; surplus rows do not compile.
constexpr std::array<std::pair<std::string_view, I18nKey>, 24> PLATFORM_KEYS { {
    { "common.about", I18nKey::CommonAbout },
    { "common.cancel", I18nKey::CommonCancel },
    { "common.exit", I18nKey::CommonExit },
    { "common.version", I18nKey::CommonVersion },
    { "file_chooser.select_folder", I18nKey::SelectFolder },
    { "file_chooser.select_file", I18nKey::SelectFile },
    { "file_chooser.choose_images", I18nKey::ChooseImages },
    { "file_chooser.choose_videos", I18nKey::ChooseVideos },
    { "file_chooser.choose_media", I18nKey::ChooseMedia },
    { "webview.load_error_title", I18nKey::LoadErrorTitle },
    { "webview.load_error_message", I18nKey::LoadErrorMessage },
    { "webview.retry", I18nKey::Retry },
    { "webview.navigation_refused_title", I18nKey::NavigationRefusedTitle },
    { "webview.navigation_refused_message", I18nKey::NavigationRefusedMessage },
    { "webview.page_stopped_title", I18nKey::PageStoppedTitle },
    { "webview.page_stopped_message", I18nKey::PageStoppedMessage },
    { "webview.navigation_refused_web_message", I18nKey::NavigationRefusedWebMessage },
    { "automation.read_own_page_title", I18nKey::ReadOwnPageTitle },
    { "automation.read_local_file_title", I18nKey::ReadLocalFileTitle },
    { "common.allow", I18nKey::Allow },
    { "common.deny", I18nKey::Deny },
    { "update.store_title", I18nKey::StoreUpdateTitle },
    { "update.store_message", I18nKey::StoreUpdateMessage },
    { "update.open_store", I18nKey::OpenStore },
} };

}

std::optional<std::string> platform_text(std::string_view key)
{
    // Names match exactly, letter case included. The text is fetched anew on each call, so it
    // follows a change of display language.
    for (auto const& [name, catalogue_key] : PLATFORM_KEYS) {
        if (name == key)
            return i18n::t(catalogue_key);
    }
    // An unknown name gives no text, which lets the caller tell it from a translated one.
    return std::nullopt;
}

platform::i18n::Localizer platform_localizer()
{
    return [](std::string_view key) { return platform_text(key); };
}

bool register_platform_i18n()
{
    return platform::i18n::install_localizer(platform_localizer());
}

}
