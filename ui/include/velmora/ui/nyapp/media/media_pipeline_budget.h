#pragma once

// How many platform players (each a decoding pipeline with its threads and buffers) the pages
// of this process hold at once. A page may mount any number of players; past the bound a
// player is mounted without a pipeline and makes one only when it is played, and a play that
// finds the bound reached takes the pipeline of the player idle the longest (one that does not
// play), or is refused when every holder plays. A person watches one or two videos at a time;
// the bound is what this machine decodes together. Main thread only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace velmora::ui::nyapp {

class MediaPipelineBudget {
public:
    // One player that may hold a pipeline.
    class Holder {
    public:
        virtual ~Holder() = default;
        virtual bool holds_playing_pipeline() const = 0;
        // Lets the pipeline go at once: another player takes its place.
        virtual void give_up_pipeline() = 0;
    };

    explicit MediaPipelineBudget(std::size_t capacity);
    // The process's one budget, sized for this machine's processors.
    static MediaPipelineBudget& shared();
    // What a machine with this many processors decodes at once: a quarter of them, two at
    // least and six at most.
    static std::size_t capacity_for(unsigned processors);

    // Takes a pipeline for `holder` (true when it already holds one). With `may_take_idle`, a
    // full budget takes the pipeline of the holder idle the longest; false when none is free.
    bool take(Holder& holder, bool may_take_idle);
    // Marks the holder as just used: the last to lose its pipeline.
    void touch(Holder& holder);
    void give_back(Holder& holder);
    bool holds(Holder const& holder) const;

    std::size_t capacity() const { return m_capacity; }
    std::size_t held() const { return m_holders.size(); }

    // The words a refused play carries.
    std::string refusal_text() const;

private:
    std::size_t m_capacity;
    // Least recently used first.
    std::list<Holder*> m_holders;
};

}
