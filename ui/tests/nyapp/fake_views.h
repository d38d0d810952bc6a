/*
 * Stands in for the parts that draw and keep time, so page code can run without a display or a
 * real clock. Views and the container answer from plain fields and log commands they get; a test
 * changes a field and then sends the matching notice by hand. The scheduler holds jobs until the
 * test drains or advances it, so deferred work happens at a known point. The source maps native
 * ids to the views a test has added.
 */
#pragma once

// Doubles of the drawing side: web views, a scheduler driven by the test, a page container.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/pages/page_view_controller.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::testing {

class FakeWebView : public PageWebView {
public:
    explicit FakeWebView(std::uintptr_t id)
        : m_id(id)
    {
    }
    std::uintptr_t native_id() const override { return m_id; }
    bool is_loading() const override { return loading; }
    bool has_url() const override { return url; }
    std::optional<std::string> title() const override { return page_title; }
    bool can_go_back() const override { return back; }
    void go_back() override { actions.push_back("back"); }
    void reload() override { actions.push_back("reload"); }
    void run_script(std::string const& script) override { actions.push_back("script " + script); }
    void set_inspectable(bool on) override { inspectable = on; }
    void set_page_background(std::optional<std::uint32_t> rgb) override { background = rgb; }
    void set_dark_appearance(bool on) override { dark = on; }
    Subscription observe(std::function<void(Change)> handler) override { return m_changes.subscribe(std::move(handler)); }
    Subscription observe_failures(std::function<void(NyAppErrorPayload const&)> handler) override
    {
        return m_failures.subscribe(std::move(handler));
    }
    Subscription observe_navigation(std::function<void(bool)> handler) override { return m_navigation.subscribe(std::move(handler)); }

    void finish_loading()
    {
        // The state changes before the notice goes out, so a handler that asks is_loading or
        // has_url at once gets the new answer.
        loading = false;
        url = true;
        m_changes.emit(Change::Loading);
    }
    void fail(NyAppErrorPayload const& error) { m_failures.emit(error); }
    // Sends the notice alone; the test sets the field behind it, such as back, beforehand.
    void change(Change what) { m_changes.emit(what); }
    // Counts those who called observe, not the observers of failures or navigation.
    std::size_t observers() const { return m_changes.size(); }

    bool loading = false;
    bool url = true;
    bool back = false;
    bool inspectable = false;
    std::optional<bool> dark;
    // The outer optional stays empty until set_page_background is called; an empty inner one
    // records a call that passed no colour.
    std::optional<std::optional<std::uint32_t>> background;
    std::optional<std::string> page_title;
    std::vector<std::string> actions;

private:
    std::uintptr_t m_id;
    SubscriberList<Change> m_changes;
    SubscriberList<NyAppErrorPayload> m_failures;
    SubscriberList<bool> m_navigation;
};

class FakeSource : public PageWebViewSource {
public:
    std::map<std::uintptr_t, std::shared_ptr<FakeWebView>> views;
    std::shared_ptr<FakeWebView> add(std::uintptr_t id)
    {
        auto view = std::make_shared<FakeWebView>(id);
        // A second add with the same id replaces the view in the map, while whoever holds the
        // first one keeps it.
        views[id] = view;
        return view;
    }
    std::shared_ptr<PageWebView> view_for(std::uintptr_t id, std::string const&) override
    {
        // An id not added yet gives null, which lets a test play a web view that arrives late.
        auto it = views.find(id);
        return it == views.end() ? nullptr : it->second;
    }
};

// Time moves only when the test says so.
class ManualScheduler : public Scheduler {
public:
    ~ManualScheduler() override
    {
        // Jobs may hold their own timers: they go after the table, so they find it gone.
        auto doomed = std::move(*m_timers);
        // With the table gone the weak pointers in the cancel functions no longer lock, so jobs
        // destroyed with doomed do not reach into a map that is being emptied.
        m_timers.reset();
    }

    Subscription after(std::chrono::milliseconds delay, Job job) override
    {
        auto id = m_next++;
        m_timers->emplace(id, Timer { m_now + delay, std::make_shared<Job>(std::move(job)) });
        // Held weakly so that cancelling may come after the scheduler's end; erasing an id that
        // has already fired does nothing.
        std::weak_ptr<std::map<int, Timer>> timers = m_timers;
        return Subscription([timers, id] {
            if (auto live = timers.lock())
                live->erase(id);
        });
    }
    void post(Job job) override { m_posted.push_back(std::move(job)); }
    std::chrono::steady_clock::time_point now() const override { return m_now; }

    // Runs posted jobs until none are left.
    void drain()
    {
        while (!m_posted.empty()) {
            // Taken off the list before it runs, since the job may post more and so move the
            // vector's elements. What it posts runs in this same drain.
            auto job = std::move(m_posted.front());
            m_posted.erase(m_posted.begin());
            job();
        }
    }
    // Moves time forward, firing each due timer at its own time, earliest first.
    void advance(std::chrono::milliseconds by)
    {
        auto until = m_now + by;
        for (;;) {
            // The search starts afresh after each job, because a job may add or cancel timers. A
            // 50 ms timer that sets itself again fires three times within advance(150ms).
            auto next = m_timers->end();
            // The strict comparison lets the lower id win a tie, so timers due together fire in
            // the order they were set.
            for (auto it = m_timers->begin(); it != m_timers->end(); ++it)
                if (it->second.at <= until && (next == m_timers->end() || it->second.at < next->second.at))
                    next = it;
            if (next == m_timers->end())
                break;
            // A timer whose time already lies behind, as after a negative delay, must not turn the
            // clock back.
            m_now = std::max(m_now, next->second.at);
            auto job = next->second.job;
            // Erased before it runs; the local pointer keeps the job alive even if it cancels
            // itself or sets new timers.
            m_timers->erase(next);
            (*job)();
            // Work posted by this timer runs at the timer's own time, before the next one fires.
            drain();
        }
        m_now = until;
        drain();
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<Job> job;
    };
    std::chrono::steady_clock::time_point m_now {};
    std::shared_ptr<std::map<int, Timer>> m_timers = std::make_shared<std::map<int, Timer>>();
    std::vector<Job> m_posted;
    int m_next = 1;
};

class FakeContainer : public PageContainer {
public:
    std::vector<std::string> log;
    std::shared_ptr<PageWebView> shown;
    void swap(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) override
    {
        // Keeps the view alive and is what holds compares by address; a same-view transition is
        // logged without touching it.
        shown = view;
        log.push_back("swap " + std::to_string(view->native_id()) + " " + std::string(raw_value(animation)));
    }
    void same_web_view_transition(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) override
    {
        log.push_back("same " + std::to_string(view->native_id()) + " " + std::string(raw_value(animation)));
    }
    void reveal(PageWebView& view) override { log.push_back("reveal " + std::to_string(view.native_id())); }
    bool holds(PageWebView const& view) const override { return shown.get() == &view; }
    void show_cover(std::uint32_t rgb) override { log.push_back("cover " + std::to_string(rgb)); }
    void remove_cover(bool fade) override { log.push_back(fade ? "uncover fade" : "uncover now"); }
};

}
