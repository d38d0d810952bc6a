#pragma once

// Subscriber lists in place of per-subscriber event streams: a subscriber gets every event
// emitted after it subscribed, in emission order, until its Subscription is dropped. Nothing is
// replayed. Main thread only.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::ui::nyapp {

// Ends its subscription when destroyed or reset.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Subscription(Subscription const&) = delete;
    Subscription& operator=(Subscription const&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }
    explicit operator bool() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template <typename Event>
class SubscriberList {
public:
    using Handler = std::function<void(Event const&)>;

    Subscription subscribe(Handler handler)
    {
        auto entry = std::make_shared<Entry>(Entry { std::move(handler), true });
        m_entries->push_back(entry);
        std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = m_entries;
        return Subscription([list, entry] {
            entry->live = false;
            if (auto entries = list.lock())
                std::erase(*entries, entry);
        });
    }

    // Delivers to the subscribers present now; one that unsubscribes meanwhile is skipped.
    void emit(Event const& event) const
    {
        auto snapshot = *m_entries;
        for (auto const& entry : snapshot)
            if (entry->live)
                entry->handler(event);
    }

    std::size_t size() const { return m_entries->size(); }

private:
    struct Entry {
        Handler handler;
        bool live;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> m_entries = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

}
