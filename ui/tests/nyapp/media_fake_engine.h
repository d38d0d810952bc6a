/*
 * Keeps all that a test wants to see or steer in one shared state, which outlives the engines that
 * write to it. The core calls an engine, the engine notes the call and stores reports and seek
 * completions without running them, and the test runs them when the platform is meant to have
 * answered. Reports of replaced loads stay in the list, so late answers can be played too.
 */
#pragma once

// A platform player the test drives by hand: it writes down what the core asked of it, keeps
// the reports of each load and the completions of each seek, and answers position, duration
// and volume as the test set them.

#include <velmora/ui/nyapp/media/media_player_core.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::testing {

struct FakeEngineState {
    std::vector<std::string> calls;
    std::vector<MediaEngineReports> loads;
    std::vector<std::function<void(bool)>> seeks;
    double position = 0;
    double duration = NAN;
    double volume = 1;
    bool muted = false;
    double rate = 0;
    int made = 0;
    // Engines that exist now.
    int live = 0;
    VideoGravity gravity = VideoGravity::resize_aspect_fill;

    // Needs at least one load. The next load may move the vector's elements, so a test that wants
    // old reports copies them.
    MediaEngineReports& current() { return loads.back(); }
    // Completes the oldest seek still waiting.
    void finish_seek(bool finished = true)
    {
        // Taken off the list before it runs, as a completion may start the next seek. At least one
        // seek must be waiting.
        auto done = std::move(seeks.front());
        seeks.erase(seeks.begin());
        if (done)
            done(finished);
    }
};

class FakeEngine final : public MediaEngine {
public:
    explicit FakeEngine(std::shared_ptr<FakeEngineState> state)
        : m_state(std::move(state))
    {
        ++m_state->live;
    }
    ~FakeEngine() override { --m_state->live; }
    void load(std::string const& url, MediaEngineReports reports) override
    {
        m_state->calls.push_back("load " + url);
        m_state->loads.push_back(std::move(reports));
    }
    void unload() override { m_state->calls.push_back("unload"); }
    void play_at_rate(double rate) override
    {
        m_state->rate = rate;
        m_state->calls.push_back("play " + format(rate));
    }
    void pause() override
    {
        m_state->rate = 0;
        m_state->calls.push_back("pause");
    }
    void set_rate(double rate) override
    {
        m_state->rate = rate;
        m_state->calls.push_back("rate " + format(rate));
    }
    void seek(double seconds, std::function<void(bool)> done) override
    {
        m_state->calls.push_back("seek " + format(seconds));
        // The position jumps at once, long before the completion; a test that wants another
        // landing point sets it in between.
        m_state->position = seconds;
        m_state->seeks.push_back(std::move(done));
    }
    double current_time() const override { return m_state->position; }
    double item_duration() const override { return m_state->duration; }
    double volume() const override { return m_state->volume; }
    void set_volume(double volume) override
    {
        // Stored without a limit, so a value kept within range shows the core's own clamping.
        m_state->volume = volume;
        m_state->calls.push_back("volume " + format(volume));
    }
    bool muted() const override { return m_state->muted; }
    void set_muted(bool muted) override { m_state->muted = muted; }
    void set_gravity(VideoGravity gravity) override { m_state->gravity = gravity; }

    static std::string format(double value)
    {
        // std::to_string gives six decimals: 1.500000 becomes "1.5", and 2.000000 becomes "2." and
        // then "2". Stripping stops at the point, so 100 keeps its zeros.
        auto text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.ends_with('.'))
            text.pop_back();
        return text;
    }

private:
    std::shared_ptr<FakeEngineState> m_state;
};

inline MediaEngineFactory fake_engine_factory(std::shared_ptr<FakeEngineState> state)
{
    return [state] {
        // Counts engines ever made, while live falls again when one is destroyed. All engines of
        // one factory write into the same state.
        ++state->made;
        return std::make_unique<FakeEngine>(state);
    };
}

}
