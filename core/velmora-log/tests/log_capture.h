#pragma once

#include <velmora/log/log_manager.h>
#include <velmora/log/structured.h>
#include <velmora/log/tracing_layer.h>

#include <memory>
#include <mutex>
#include <vector>

namespace velmora::log::testing {

// The process-wide manager and default subscriber are set once per process, so the tests that
// need them share one capture: on first use it installs the manager with a recording sink and,
// as default subscriber, a recorder of events in front of LogTracingLayer. Each test clears it
// first; tests run one at a time.
class LogCapture {
public:
    static LogCapture& instance()
    {
        static LogCapture* capture = [] {
            auto* c = new LogCapture();
            LogManager::init([c](LogMessage const& record) {
                std::lock_guard lock(c->m_mutex);
                c->m_records.push_back(record);
            });
            structured::set_default_subscriber(std::make_shared<Recorder>(*c));
            return c;
        }();
        return *capture;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
        m_events.clear();
    }

    std::vector<LogMessage> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    std::vector<structured::Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    class Recorder final : public structured::Subscriber {
    public:
        explicit Recorder(LogCapture& capture)
            : m_capture(capture)
        {
        }
        void on_event(structured::Event const& event) override
        {
            {
                std::lock_guard lock(m_capture.m_mutex);
                m_capture.m_events.push_back(event);
            }
            m_layer.on_event(event);
        }

    private:
        LogCapture& m_capture;
        LogTracingLayer m_layer;
    };

    mutable std::mutex m_mutex;
    std::vector<LogMessage> m_records;
    std::vector<structured::Event> m_events;
};

}
