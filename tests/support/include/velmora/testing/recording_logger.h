#pragma once

// The process's plain logger as a recorder, for tests that check the lines a component logs.
// The process keeps the first logger installed, so every test of an executable shares this
// one: `install` answers null when another logger got there first.

#include <velmora/log/plain.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

class RecordingLogger final : public log::plain::Logger {
public:
    struct Line {
        log::plain::Level level;
        std::string target;
        std::string message;
    };

    // The shared recorder, emptied, letting through `level` and above; null when the process
    // already has another logger.
    static RecordingLogger* install(log::plain::LevelFilter level = log::plain::LevelFilter::Debug)
    {
        static RecordingLogger logger;
        static bool const installed = log::plain::set_logger(logger);
        if (!installed)
            return nullptr;
        log::plain::set_max_level(level);
        logger.clear();
        logger.set_tap({});
        return &logger;
    }

    bool enabled(log::plain::Level, std::string_view) const override { return true; }
    void log(log::plain::Record const& record) override
    {
        Line line { record.level, std::string(record.target), std::string(record.message) };
        std::function<void(Line const&)> tap;
        {
            std::lock_guard lock(m_mutex);
            tap = m_tap;
        }
        // On the logging thread, before the line is kept: a sink that is slow to take a line
        // (a pipe nobody reads) holds its writer so.
        if (tap)
            tap(line);
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // Called with every line from now on, on the thread that logs it; an empty one stops it.
    void set_tap(std::function<void(Line const&)> tap)
    {
        std::lock_guard lock(m_mutex);
        m_tap = std::move(tap);
    }
    void flush() override { }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (auto const& line : m_lines)
            texts.push_back(line.message);
        return texts;
    }
    bool contains(std::string const& message) const
    {
        auto texts = messages();
        return std::ranges::find(texts, message) != texts.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::function<void(Line const&)> m_tap;
};

}
