/*
 * Checks the built-in texts in English and Chinese and the hook that lends some of them to the
 * platform layer. A provider gives the display language, its first subtag picks the text, and any
 * language other than these two falls back to English with one logged warning. The provider, the
 * list of languages already reported, the platform localizer and the captured log outlive a single
 * test, so the fixture resets them around each one.
 */
#include "logic_fixture.h"

#include <velmora/logic/call/i18n.h>
#include <velmora/logic/call/platform_text.h>

#include <velmora/platform/i18n.h>

namespace velmora::logic::testing {
namespace {

using i18n::I18nKey;

class DisplayLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The provider reads `language` at each call, so a test switches language by assigning the
        // member.
        i18n::set_display_language_provider([this] { return language; });
        // Without this, a subtag reported by an earlier test would stay silent here and the
        // expected warnings would be missing.
        i18n::forget_reported_languages();
        platform::i18n::clear_localizer();
        CapturingLogger::installed().take();
    }
    void TearDown() override
    {
        // The provider points into this fixture object, so it has to go before the object does.
        i18n::set_display_language_provider(nullptr);
        platform::i18n::clear_localizer();
    }
    std::string language = "en-US";
};

TEST_F(DisplayLanguage, ChineseVariantsGetChineseAndOthersEnglish)
{
    struct Case {
        std::string_view language;
        std::string_view expected;
    };
    // The tag is cut at a hyphen or an underscore and compared without regard to case: "EN_us"
    // becomes en and "zh_TW" becomes zh. Region and script play no part, so zh_TW gets the same
    // text as zh-Hans-CN.
    for (auto const& c : { Case { "zh-Hans-CN", "重试" }, Case { "ZH", "重试" }, Case { "zh_TW", "重试" },
             Case { "zh-rCN", "重试" }, Case { "zh_CN", "重试" }, Case { "en-GB", "Retry" }, Case { "EN_us", "Retry" } }) {
        SCOPED_TRACE(c.language);
        language = c.language;
        EXPECT_EQ(i18n::t(I18nKey::Retry), c.expected);
    }
    EXPECT_TRUE(CapturingLogger::installed().take().empty()) << "en and zh have texts of their own";
}

TEST_F(DisplayLanguage, OtherLanguagesGetEnglishAndAreReportedOncePerSubtag)
{
    // The first three tags all reduce to fr, so four lookups leave two warnings, one for fr and
    // one for de.
    for (auto tag : { "fr-FR", "fr-FR", "fr-CA", "de" }) {
        language = tag;
        EXPECT_EQ(i18n::t(I18nKey::CommonCancel), "Cancel");
    }
    EXPECT_EQ(CapturingLogger::installed().take(),
        (std::vector<std::string> {
            "velmora_logic::i18n: No built-in `ny.*` strings for `fr`; using en-US.",
            "velmora_logic::i18n: No built-in `ny.*` strings for `de`; using en-US.",
        }));
    // An empty language is reported like any other, and only once.
    language = "";
    EXPECT_EQ(i18n::t(I18nKey::CommonCancel), "Cancel");
    EXPECT_EQ(i18n::t(I18nKey::CommonCancel), "Cancel");
    EXPECT_EQ(CapturingLogger::installed().take(),
        std::vector<std::string> { "velmora_logic::i18n: No built-in `ny.*` strings for ``; using en-US." });
}

TEST(Catalogue, LookupByTagSplitsOnlyOnHyphens)
{
    EXPECT_EQ(i18n::get(I18nKey::CommonOk, "zh-CN"), "确定");
    EXPECT_EQ(i18n::get(I18nKey::CommonConfirm, "zh"), "确定");
    // Given directly, an underscore is part of the subtag, unlike the display language.
    EXPECT_EQ(i18n::get(I18nKey::CommonOk, "zh_CN"), "OK");
    EXPECT_EQ(i18n::get(I18nKey::LabelSeparator, "en-US"), ": ");
    // The Chinese separator is a full-width colon with no space after it, while the English one
    // carries its own space, so callers should add none.
    EXPECT_EQ(i18n::get(I18nKey::LabelSeparator, "zh-CN"), "：");
    // The placeholder comes back as it stands; `get` does not fill it in.
    EXPECT_EQ(i18n::get(I18nKey::FilterShowing, "zh-CN"), "筛选：%1$s");
    EXPECT_EQ(i18n::get(I18nKey::AddMorePhotos, "en"), "Add more\naccessible photos");
    EXPECT_EQ(i18n::get(I18nKey::ContentNoLongerAvailable, "zh-CN"), "该内容已不可用。");
    EXPECT_EQ(i18n::get(I18nKey::DateLast30Days, "zh-CN"), "近30日");
}

TEST_F(DisplayLanguage, PlatformHookAnswersItsKeysExactlyInTheCurrentLanguage)
{
    struct Case {
        std::string_view key, en, zh;
    };
    // The keys are plain strings agreed with the platform layer, so renaming one on either side
    // loses its translation.
    for (auto const& c : { Case { "common.about", "About", "关于" }, Case { "common.exit", "Exit", "退出" },
             Case { "file_chooser.select_folder", "Select folder", "选择文件夹" },
             Case { "file_chooser.choose_media", "Choose Media", "选择媒体" },
             Case { "webview.load_error_title", "Couldn't load this page", "无法打开此页面" },
             Case { "webview.load_error_message", "Check your connection and try again.", "请检查网络连接后重试。" },
             Case { "webview.navigation_refused_title", "This page was not opened", "此页面未打开" },
             Case { "webview.page_stopped_title", "This page stopped", "此页面已停止" },
             Case { "automation.read_own_page_title", "Let automation read this page of the browser?",
                 "允许自动化读取浏览器的这个页面？" },
             Case { "automation.read_local_file_title", "Let automation read this file of this computer?",
                 "允许自动化读取这台电脑上的这个文件？" },
             Case { "common.deny", "Deny", "拒绝" },
             Case { "webview.navigation_refused_web_message", "The site sent this tab on to an address a web page may not open.",
                 "该网站试图将此标签页转到网页不能打开的地址。" },
             Case { "update.store_message", "A new version is available. Update it from the store?",
                 "有新版本可用，请前往商店更新。" },
             Case { "update.open_store", "Open store", "打开商店" } }) {
        SCOPED_TRACE(c.key);
        language = "en-US";
        EXPECT_EQ(platform_text(c.key), std::optional<std::string>(c.en));
        language = "zh-Hant-TW";
        EXPECT_EQ(platform_text(c.key), std::optional<std::string>(c.zh));
    }
    // Keys match with regard to case, and a text that exists in the catalogue, such as CommonOk,
    // is not offered under a platform key unless it is listed. An empty optional leaves the choice
    // of text to the caller.
    EXPECT_EQ(platform_text("Webview.retry"), std::nullopt);
    EXPECT_EQ(platform_text("common.ok"), std::nullopt);
}

TEST_F(DisplayLanguage, PlatformTextUsesTheFallbackUntilTheHookIsRegisteredAndKeepsTheFirstHook)
{
    // SetUp cleared the localizer, so at this point nothing can answer and the caller's own text
    // is used.
    EXPECT_EQ(platform::i18n::text("webview.retry", "fallback"), "fallback");
    ASSERT_TRUE(register_platform_i18n());
    // A second registration is refused and reports false; the hook already in place goes on
    // answering.
    EXPECT_FALSE(register_platform_i18n());
    language = "zh-CN";
    EXPECT_EQ(platform::i18n::text("webview.retry", "fallback"), "重试");
    // A registered hook that does not know the key still leads to the fallback.
    EXPECT_EQ(platform::i18n::text("WEBVIEW.retry", "fallback"), "fallback");
}

}
}
