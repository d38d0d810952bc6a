#pragma once

#include <velmora/testing/recording_ui.h>

#include <memory>
#include <vector>

namespace velmora::bridge::testing {

// The process's user interface for the bridge tests: one recording, installed once for every
// test of the executable.
inline platform::testing::RecordingUi& process_ui()
{
    static auto s_ui = [] {
        auto ui = std::make_shared<platform::testing::RecordingUi>();
        platform::install_ui_callbacks(ui);
        return ui;
    }();
    return *s_ui;
}

// The calls recorded after the first `from`.
inline std::vector<platform::testing::RecordingUi::Call> calls_since(std::size_t from)
{
    auto calls = process_ui().calls();
    return { calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end() };
}

}
