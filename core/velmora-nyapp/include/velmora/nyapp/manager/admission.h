#pragma once

// The admission gate of the manager of running apps. Every create and open passes it and holds
// a permit while it runs; the host can block it (all apps but an exempt few are refused), wait
// for the opens in flight and close the other apps (a drain), and open it again.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/watch.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmora::nyapp {

class Admission;

// Proof that an open was admitted; releasing it (dropping it) lowers the permit count.
class Permit {
public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept;
    ~Permit();

private:
    friend class Admission;
    explicit Permit(std::shared_ptr<Admission> admission)
        : m_admission(std::move(admission))
    {
    }
    std::shared_ptr<Admission> m_admission;
};

class Admission : public std::enable_shared_from_this<Admission> {
public:
    static std::shared_ptr<Admission> create();

    // A permit, or nothing for an exempt app while the gate is blocked; "NyApp shutdown in
    // progress; opening is blocked" for any other app while blocked.
    std::expected<std::optional<Permit>, NyAppError> enter(std::string const& app_id);

    // Blocks every app outside `exempt`. Blocking again with the same set keeps the state;
    // another set fails with "A different NyApp shutdown is already in progress".
    std::expected<void, NyAppError> block(std::set<std::string> exempt);
    // Opens the gate again; "NyApp shutdown has not completed" while blocked and not drained.
    std::expected<void, NyAppError> resume();

    std::optional<std::set<std::string>> exempt_set() const;
    void mark_drain_completed();
    std::uint64_t permits() const { return m_permits.borrow(); }
    WatchReceiver<std::uint64_t> subscribe_permits() const { return m_permits.subscribe(); }

private:
    Admission() = default;
    friend class Permit;
    void release();

    mutable std::mutex m_mutex;
    std::optional<std::set<std::string>> m_exempt;
    std::uint64_t m_count = 0;
    bool m_drain_completed = false;
    WatchSender<std::uint64_t> m_permits { 0 };
};

}
