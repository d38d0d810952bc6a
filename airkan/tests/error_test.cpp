#include <airkan/error.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace airkan;

namespace {

TEST(AirkanError, KindsInOrderWithTheirTexts)
{
    using error::ErrorKind;
    EXPECT_EQ(error::kind_name(ErrorKind::NotPaired), "NotPaired");
    EXPECT_EQ(error::kind_display(ErrorKind::Store), "credential store");
    EXPECT_EQ(error::kind_display(ErrorKind::InvalidApk), "invalid apk");
    EXPECT_EQ(int(ErrorKind::Cancelled), 17);
    EXPECT_EQ(error::Error::protocol("getsysteminfo: TV returned no data").display(), "getsysteminfo: TV returned no data (protocol)");
}

TEST(AirkanKey, Names)
{
    using client::Key;
    struct Case {
        std::string_view name;
        Key key;
    } cases[] = { { " Volume-Up ", Key::VolumeUp }, { "VOL_UP", Key::VolumeUp }, { "v+", Key::VolumeUp }, { "+", Key::VolumeUp },
        { "v-", Key::VolumeDown }, { "volume down", Key::VolumeDown }, { "-", Key::VolumeDown }, { "OK", Key::Enter },
        { "Select", Key::Enter }, { "center", Key::Enter }, { "esc", Key::Back } };
    for (auto c : cases) {
        auto k = client::parse_key(c.name);
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(*k, c.key) << c.name;
    }
    for (std::string_view bad : { "pause", "", "   " }) {
        auto k = client::parse_key(bad);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().message(), fmt::format("unknown key '{}' (expected one of: up, down, left, right, enter, back, home, menu, volumeup, volumedown, power)", bad));
    }
    EXPECT_EQ(client::key_as_str(Key::VolumeUp), "volumeup");
}

}
