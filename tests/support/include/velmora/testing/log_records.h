#pragma once

// The texts of the records the process's log manager receives while this lives. The manager
// is made on first use (with a sink that drops everything) when nobody made it before.

#include <velmora/log/log_manager.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace velmora::testing {

class LogRecords {
public:
    std::vector<std::string> texts()
    {
        for (;;) {
            auto received = m_receiver.try_recv();
            if (auto* record = std::get_if<log::LogMessage>(&received)) {
                m_texts.push_back(record->message);
                continue;
            }
            if (std::holds_alternative<base::Broadcast<log::LogMessage>::Lagged>(received))
                continue;
            return m_texts;
        }
    }
    bool contains(std::string const& text)
    {
        auto const all = texts();
        return std::ranges::find(all, text) != all.end();
    }

private:
    log::LogReceiver m_receiver { log::LogManager::init([](log::LogMessage const&) { }).subscribe() };
    std::vector<std::string> m_texts;
};

}
