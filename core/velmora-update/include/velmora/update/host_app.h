#pragma once

// Updates of the host application itself: the events of a running update, the handle through
// which they are read, the host side that a check consults, and the check itself.

#include <velmora/base/threads/broadcast.h>
#include <velmora/update/error.h>
#include <velmora/update/package.h>
#include <velmora/update/signed_manifest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::update {

// One step of a running host-application update. Installation requested, store opened and
// failed end the update.
struct AppUpdateEvent {
    struct CandidateAvailable {
        UpdatePackageInfo package;
    };
    struct DownloadStarted {
        std::string version;
    };
    struct DownloadProgress {
        std::string version;
        std::uint64_t received = 0;
        std::optional<std::uint64_t> total;
        std::optional<std::uint8_t> percent; // 0..100, known with the total
    };
    struct Downloaded {
        std::string version;
    };
    struct InstallRequested {
        std::string version;
    };
    struct StoreOpened {
        std::string text;
    };
    struct Failed {
        std::string stage; // "check", "download" or "install"
        std::string message;
    };

    std::variant<CandidateAvailable, DownloadStarted, DownloadProgress, Downloaded, InstallRequested, StoreOpened,
        Failed>
        value;

    bool is_terminal() const;
};

// How many events a channel of update events holds for a reader that has not read them.
inline constexpr std::size_t APP_UPDATE_EVENT_CAPACITY = 32;

// The process-wide channel of update events, for progress that belongs to no apply of its own:
// it reaches the receivers subscribed before each send.
base::Broadcast<AppUpdateEvent>& app_update_events();

namespace detail {
struct AppUpdateChannel;
}

class AppUpdateApply;

// The sending side of an update's events; dropping it ends the stream.
class AppUpdateEventSender {
public:
    AppUpdateEventSender(AppUpdateEventSender&&) noexcept = default;
    AppUpdateEventSender& operator=(AppUpdateEventSender&&) noexcept;
    ~AppUpdateEventSender();
    // False when the reader has gone.
    bool send(AppUpdateEvent event);

private:
    friend std::pair<AppUpdateEventSender, AppUpdateApply> make_app_update_apply();
    explicit AppUpdateEventSender(std::shared_ptr<detail::AppUpdateChannel> channel);
    void close();
    std::shared_ptr<detail::AppUpdateChannel> m_channel;
};

// The handle of a running host-application update: its events in order up to the first ending
// one, then the end; the end also once the sender is gone. An offer (CandidateAvailable) is
// skipped, and a reader more than APP_UPDATE_EVENT_CAPACITY events behind loses the oldest.
class AppUpdateApply {
public:
    // An event, or nothing when the stream has ended.
    using Next = std::optional<AppUpdateEvent>;
    using NextDone = std::move_only_function<void(Next)>;

    AppUpdateApply(AppUpdateApply&&) noexcept = default;
    AppUpdateApply& operator=(AppUpdateApply&&) noexcept;
    ~AppUpdateApply();

    // The next event without waiting; nothing (the outer optional) while none is there yet.
    std::optional<Next> try_next();
    // Runs `done` with the next event, or with the end: at once on this thread when one is
    // there, else later on the sending thread. One wait at a time.
    void next(NextDone done);

private:
    friend std::pair<AppUpdateEventSender, AppUpdateApply> make_app_update_apply();
    explicit AppUpdateApply(std::shared_ptr<detail::AppUpdateChannel> channel);
    std::shared_ptr<detail::AppUpdateChannel> m_channel;
};

std::pair<AppUpdateEventSender, AppUpdateApply> make_app_update_apply();

using AppUpdateCheckDone
    = std::move_only_function<void(std::expected<std::optional<UpdatePackageInfo>, UpdateError>)>;

// The host side of a host-application update check. The host services implement it.
class AppUpdateHost {
public:
    virtual ~AppUpdateHost() = default;
    // True when the application cannot update itself (its updates come from a store).
    virtual bool store_update_only() const = 0;
    // The running product version, trimmed and checked to be a version.
    virtual std::expected<std::string, UpdateError> current_app_version() const = 0;
    // Asks the update provider for a newer host version than `current`.
    virtual void check_app_update(std::string const& current, AppUpdateCheckDone done) = 0;
};

// The host-application update check of the update library: finds a verified candidate newer
// than the running version, or none. `done` runs once, on any thread.
class HostAppUpdateChecker {
public:
    virtual ~HostAppUpdateChecker() = default;
    virtual void check_app_update_for(AppUpdateHost& host, AppUpdateCheckDone done) = 0;
};

// Trimmed, both parse and the candidate is greater; true when either does not parse, so that a
// direct offer the host cannot read is still looked at.
bool app_update_candidate_is_newer(std::string_view candidate, std::string_view current);
// The same, but false when either does not parse: a store listing is only shown for a version
// known to be newer.
bool store_update_candidate_is_newer(std::string_view candidate, std::string_view current);

// The check with the configured trusted keys and the configured host id ("velmoraId").
void check_app_update(AppUpdateHost& host, AppUpdateCheckDone done);

// Asks the host for an offer and answers it when it is newer than the running version. A
// store-only host gets a store candidate (version and release notes only, nothing to download)
// without a signature check; a direct offer must pass the signed-manifest check for the host
// target, and answers the verified package. A direct check in a build that requires signatures
// and has no key answers no offer without asking the host. Host errors pass through unchanged;
// `done` runs once, on the thread the host answers on.
void check_app_update_for(AppUpdateHost& host, std::string target_id, std::vector<std::string> trusted_keys,
    AppUpdateCheckDone done);
// The same under explicit environment facts.
void check_app_update_for(AppUpdateHost& host, std::string target_id, std::vector<std::string> trusted_keys,
    SignatureEnvironment environment, AppUpdateCheckDone done);

// The library's checker: check_app_update on the host it is given.
std::shared_ptr<HostAppUpdateChecker> host_app_update_checker();

}
