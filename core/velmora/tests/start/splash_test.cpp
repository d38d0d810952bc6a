/*
 * Tests how a launch campaign is chosen and handed to the UI. Add-ons are asked in order, and the
 * chosen art and duration are staged in a process-wide hand-off. The first home-ready signal takes
 * the art out and passes it to the UI, and a choice that arrives after that signal is dropped. The
 * fixture resets the hand-off and lays out art files in a temporary folder, and a recording UI
 * shows which calls were made.
 */
#include "start/splash_internal.h"

#include <velmora/app_context/launch_state.h>
#include <velmora/start/splash.h>
#include <velmora/testing/temp_dir.h>

#include <velmora/testing/recording_ui.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detail = velmora::splash::detail;
namespace host_addon = velmora::host_addon;
using detail::CampaignOutcome;
using velmora::app_context::CampaignHandoff;
using velmora::platform::testing::RecordingUi;

namespace {

class CampaignAddon final : public host_addon::HostAddon {
public:
    explicit CampaignAddon(host_addon::CampaignChoice choice)
        : m_choice(std::move(choice))
    {
    }
    // Counts the calls of select_campaign, which lets a test prove that an add-on was skipped.
    int asked = 0;

    void install_product_cli(velmora::product_cli::ProductCli&) override { }
    void install_logic_extensions() override { }
    void install_host_apis() override { }
    void start_services() override { }
    host_addon::CampaignChoice select_campaign(host_addon::CampaignContext const&) override
    {
        ++asked;
        return m_choice;
    }

private:
    host_addon::CampaignChoice m_choice;
};

// Copies the state out inside the callback, so that tests compare a snapshot and keep no reference
// to the shared object.
CampaignHandoff handoff()
{
    CampaignHandoff copy;
    velmora::app_context::with_campaign_handoff([&](CampaignHandoff& current) { copy = current; });
    return copy;
}

// The hand-off is process-wide; every test starts from a fresh launch.
class LaunchCampaign : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this reset, a home_ready left by an earlier test would make the next selection
        // end as LateForHome.
        velmora::app_context::with_campaign_handoff([](CampaignHandoff& current) { current = {}; });
        m_data.write("velmora/splash/spring_2026.png", "png");
        m_data.write("art/custom.png", "png");
        // A directory with the name of an art file: the path exists, but it must not pass as a
        // picture.
        std::filesystem::create_directories(m_data / "velmora/splash/folder.png");
    }

    host_addon::CampaignContext context() const { return { m_data.path(), true }; }
    std::filesystem::path art(std::string const& key) const { return m_data / "velmora/splash" / (key + ".png"); }

    velmora::testing::TempDir m_data;
};

}

TEST(CampaignCacheKey, AllowsOneTo128LettersDigitsUnderscoresAndHyphens)
{
    // 128 characters is the longest key allowed and 129 the first one refused. Dots and slashes
    // are refused, so a key cannot lead out of the splash folder, and so are the non-ASCII bytes
    // of the last key.
    EXPECT_TRUE(detail::is_valid_cache_key(std::string(128, 'k')));
    EXPECT_TRUE(detail::is_valid_cache_key("Spring_2026-b"));
    for (std::string const& key : { std::string(129, 'k'), std::string(), std::string("a.b"), std::string("../a"),
             std::string("a/b"), std::string("caf\xC3\xA9") }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(detail::is_valid_cache_key(key));
    }
}

TEST_F(LaunchCampaign, FirstAddonWithAnAnswerDecidesAndLaterOnesAreNotAsked)
{
    auto silent = std::make_shared<CampaignAddon>(host_addon::CampaignChoice {});
    auto keyed = std::make_shared<CampaignAddon>(host_addon::CampaignChoice { host_addon::CampaignCacheKey { "spring_2026" }, std::nullopt });
    auto late = std::make_shared<CampaignAddon>(host_addon::CampaignChoice { host_addon::CampaignCacheKey { "other" }, 1000 });

    // The empty choice of the first add-on counts as no answer, so the search goes on to the
    // second. That one gives no duration, and the staged value is then 3000 ms.
    EXPECT_EQ(detail::select_campaign({ silent, keyed, late }, context()), CampaignOutcome::Staged);
    EXPECT_EQ(late->asked, 0);
    auto const staged = handoff();
    EXPECT_EQ(staged.pending_art, art("spring_2026").string());
    EXPECT_EQ(staged.display_duration_ms, 3000u);

    // A duration without a source ends the search: no campaign, and nobody else is asked.
    auto duration_only = std::make_shared<CampaignAddon>(host_addon::CampaignChoice { {}, 5000 });
    EXPECT_EQ(detail::select_campaign({ duration_only, keyed }, context()), CampaignOutcome::NoChoice);
    // Still 1 from the first selection, which shows that the second one stopped before this
    // add-on.
    EXPECT_EQ(keyed->asked, 1);
}

TEST_F(LaunchCampaign, DurationsAreCappedAndOnlyRegularFilesAreShown)
{
    struct Case {
        host_addon::CampaignChoice choice;
        CampaignOutcome outcome;
        std::uint32_t duration;
    };
    // 12000 ms is cut to 8000, while 0 is a real answer and is not replaced by the default. The
    // last key is reported as invalid and not as missing art, so the key is checked before a file
    // is looked for. The failing cases leave the hand-off as it was reset, with duration 0.
    std::vector<Case> const cases {
        { { host_addon::CampaignArtFile { m_data / "art/custom.png" }, 12000 }, CampaignOutcome::Staged, 8000 },
        { { host_addon::CampaignArtFile { m_data / "art/custom.png" }, 0 }, CampaignOutcome::Staged, 0 },
        { { host_addon::CampaignCacheKey { "not_cached" }, 1000 }, CampaignOutcome::ArtMissing, 0 },
        { { host_addon::CampaignCacheKey { "folder" }, 1000 }, CampaignOutcome::ArtMissing, 0 },
        { { host_addon::CampaignCacheKey { "../art/custom" }, 1000 }, CampaignOutcome::InvalidKey, 0 },
    };
    for (auto const& c : cases) {
        // Every case needs a fresh hand-off, or the duration and art staged by the case before it
        // would still be there.
        velmora::app_context::with_campaign_handoff([](CampaignHandoff& current) { current = {}; });
        auto addon = std::make_shared<CampaignAddon>(c.choice);
        EXPECT_EQ(detail::select_campaign({ addon }, context()), c.outcome);
        EXPECT_EQ(handoff().display_duration_ms, c.duration);
        EXPECT_EQ(handoff().pending_art.has_value(), c.outcome == CampaignOutcome::Staged);
    }
}

TEST_F(LaunchCampaign, HomeReadyHandsOverTheStagedArtOnce)
{
    auto addon = std::make_shared<CampaignAddon>(
        host_addon::CampaignChoice { host_addon::CampaignCacheKey { "spring_2026" }, 4500 });
    ASSERT_EQ(detail::select_campaign({ addon }, context()), CampaignOutcome::Staged);

    RecordingUi ui;
    velmora::splash::signal_home_first_ready(ui);
    // The staged art replaces the plain home-ready call: the UI gets this one call, with the
    // duration as text. Taking the art out of the hand-off is what keeps it from being shown
    // twice.
    EXPECT_EQ(ui.calls(),
        (std::vector<RecordingUi::Call> { { "show_splash_campaign", { art("spring_2026").string(), "4500" } } }));
    EXPECT_FALSE(handoff().pending_art);
    EXPECT_TRUE(handoff().home_ready);
}

TEST_F(LaunchCampaign, AnswerAfterHomeWasReadyIsDropped)
{
    RecordingUi ui;
    velmora::splash::signal_home_first_ready(ui);
    // With nothing staged the UI is told that home is ready, and home_ready stays set, so the
    // selection below comes too late.
    EXPECT_EQ(ui.calls(), (std::vector<RecordingUi::Call> { { "on_home_first_ready", {} } }));

    auto addon = std::make_shared<CampaignAddon>(
        host_addon::CampaignChoice { host_addon::CampaignCacheKey { "spring_2026" }, std::nullopt });
    EXPECT_EQ(detail::select_campaign({ addon }, context()), CampaignOutcome::LateForHome);
    EXPECT_FALSE(handoff().pending_art);
}

TEST(LaunchFace, IsUnknownUntilReportedThenMarksTheSplashVisible)
{
    // The reported face is process-wide and may have been set before this test runs, so the
    // unknown state is checked only while it still holds.
    if (velmora::splash::launch_dark() == velmora::splash::LAUNCH_FACE_NOT_REPORTED) {
        EXPECT_EQ(velmora::splash::launch_face(), std::nullopt);
    }
    velmora::splash::mark_launch_face(true);
    EXPECT_EQ(velmora::splash::launch_dark(), 1);
    EXPECT_EQ(velmora::splash::launch_face(), true);
    EXPECT_TRUE(velmora::app_context::splash_visible());
    // A light face is reported as false, which must stay distinct from nullopt, the answer for a
    // face not yet reported.
    velmora::splash::mark_launch_face(false);
    EXPECT_EQ(velmora::splash::launch_face(), false);
}
