#pragma once

// Poster downloads of the media players, and the decoding of their pictures. Each runs on a
// thread of its own; dropping its subscription cancels it, and the owner, when it ends, cancels
// what is still running and joins every thread, so that no download outlives the state it reads.

#include <velmora/media/pipeline_sources.h>
#include <velmora/transfer/network_scope.h>
#include <velmora/ui/nyapp/media/media_player.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ui::nyapp::gtk {

// Posters from the web through the transfer engine, or from local files, at most this size.
inline constexpr std::uint64_t MAX_POSTER_BYTES = 16u << 20;

// The access check of the transfer engine for a mini-app's network rule: an address it does not
// admit, a redirect's hop included, is refused before anything connects.
transfer::NetworkAccessCheck network_access(media::NetworkRule rule);

class PosterDownloads {
public:
    PosterDownloads();
    ~PosterDownloads();
    PosterDownloads(PosterDownloads const&) = delete;
    PosterDownloads& operator=(PosterDownloads const&) = delete;

    // Fetches through this owner; the answer comes on the main thread. Once the owner has
    // ended, a fetch starts nothing and never answers.
    PosterFetcher fetcher() const;
    // The same for a mini-app's posters: each address, and each hop of its redirects, meets the
    // network rule `network` gives as the fetch starts (none: nothing is fetched).
    PosterFetcher fetcher(std::function<media::NetworkRule()> network) const;
    // Decodes a poster's picture within the limits of picture_limits.h, off the main thread;
    // `done` hears it (none when the bytes do not decode) on the main thread; in the share of
    // picture decoding of `appid`, the mini-app whose poster it is (none for the host). Once
    // the owner has ended, nothing starts and nothing answers.
    Subscription decode(std::string bytes, std::string appid, std::function<void(std::shared_ptr<GdkPixbuf>)> done) const;
    // Cancels the downloads under way and joins their threads. Safe to call more than once.
    void end();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The process's own, which the application ends once its main loop has returned.
PosterDownloads& poster_downloads();
PosterFetcher poster_fetcher();
PosterFetcher poster_fetcher(std::function<media::NetworkRule()> network);

}
