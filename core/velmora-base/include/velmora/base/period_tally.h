#pragma once

// Events of a few kinds told in a log without letting a peer that repeats them without end fill
// it: the first of a kind is told at once, those that follow within the period are only counted,
// and the count is told as one line when the period ends (and again for each later period that
// had any). The owner tells; the tally only says when. Used by one thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora::base {

template <std::size_t Kinds>
class PeriodTally {
public:
    using Clock = std::chrono::steady_clock;

    explicit PeriodTally(Clock::duration period)
        : m_period(period)
    {
    }

    // Whether an event of `kind` at `now` is to be told at once; otherwise it is counted. The
    // counts of the periods that ended before it are handed to `tell` first, as flush does.
    template <class Tell>
    bool first(std::size_t kind, Clock::time_point now, Tell const& tell)
    {
        flush(now, false, tell);
        auto& tally = m_tallies[kind];
        if (tally.period_end) {
            ++tally.counted;
            return false;
        }
        tally.period_end = now + m_period;
        return true;
    }

    // Hands `tell(kind, count)` the count of each period that has ended (every count when
    // `ending`), and starts the next period for a kind that had one.
    template <class Tell>
    void flush(Clock::time_point now, bool ending, Tell const& tell)
    {
        for (std::size_t kind = 0; kind < Kinds; ++kind) {
            auto& tally = m_tallies[kind];
            if (!tally.period_end || (!ending && now < *tally.period_end))
                continue;
            if (tally.counted == 0) {
                tally.period_end.reset();
                continue;
            }
            tell(kind, tally.counted);
            tally.counted = 0;
            tally.period_end = now + m_period;
        }
    }

    // When the next count is due to be told, if one is waiting.
    std::optional<Clock::time_point> next_due() const
    {
        std::optional<Clock::time_point> due;
        for (auto const& tally : m_tallies)
            if (tally.counted > 0 && (!due || *tally.period_end < *due))
                due = tally.period_end;
        return due;
    }

private:
    struct Tally {
        std::optional<Clock::time_point> period_end;
        std::uint64_t counted = 0;
    };
    Clock::duration m_period;
    std::array<Tally, Kinds> m_tallies {};
};

}
