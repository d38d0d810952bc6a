#pragma once

// What the built-in routes share: the caller check every route makes before it acts, and the
// race of a wait against the call's cancellation.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmora::nyapp {

class NyApp;

namespace pages {
class Page;
}

namespace routes_support {

// The app the call acts on. The caller must be a session of that very app (same id, same
// session): a browser caller, a missing app or a caller of another session is refused.
std::expected<std::shared_ptr<NyApp>, NyAppError> calling_app(HostInvocationContext const& context);

// Completes once the page's web view is ready, or with a web view error when it never will be.
HostOperation wait_webview_ready(std::shared_ptr<pages::Page> page);

// A value-producing wait: started with the completion to call once.
template<class T>
using Completion = std::move_only_function<void(std::expected<T, NyAppError>)>;
template<class T>
using Wait = std::move_only_function<void(Completion<T>)>;

// Runs `wait` and races it against `cancel`: whichever comes first calls `done`, once; a
// cancellation answers the bridge error "Canceled". The signal can be raced again by a later
// wait of the same call (the earlier race has then finished).
template<class T>
void race_cancel(std::shared_ptr<CancelSignal> const& cancel, Wait<T> wait, Completion<T> done)
{
    struct Race {
        std::mutex mutex;
        Completion<T> done;
        void finish(std::expected<T, NyAppError> result)
        {
            Completion<T> take;
            {
                std::lock_guard lock(mutex);
                take = std::move(done);
                done = nullptr;
            }
            if (take)
                take(std::move(result));
        }
    };
    auto race = std::make_shared<Race>();
    race->done = std::move(done);
    cancel->on_ready([race] { race->finish(std::unexpected(NyAppError::bridge("Canceled"))); });
    wait([race](std::expected<T, NyAppError> result) { race->finish(std::move(result)); });
}

}

}
