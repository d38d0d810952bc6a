#pragma once

#include <velmora/log/log_manager.h>

#include <string>
#include <variant>
#include <vector>

namespace velmora::testing {

// Collects the texts of the warnings logged while it lives. Records are dispatched on the
// logging thread before the log call returns, so draining needs no wait.
class WarningCapture {
public:
    WarningCapture()
        : m_receiver(manager().subscribe())
    {
    }

    std::vector<std::string> warnings()
    {
        for (;;) {
            auto received = m_receiver.try_recv();
            auto* record = std::get_if<log::LogMessage>(&received);
            if (!record) {
                if (std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
                    continue;
                return m_warnings;
            }
            if (record->level == log::LogLevel::Warn)
                m_warnings.push_back(record->message);
        }
    }

private:
    static log::LogManager& manager()
    {
        // The process-wide manager; whoever creates it first chooses the sink.
        return log::LogManager::init([](log::LogMessage const&) { });
    }

    log::LogReceiver m_receiver;
    std::vector<std::string> m_warnings;
};

}
