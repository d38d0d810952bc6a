#pragma once

// The copies stores set aside while it lasts, heard as the desktop's banner hears them: through
// the process's one set-aside listener, so one at a time. The copies set aside before it began
// (held for a listener to come) are let go unheard, so that a test hears its own alone.

#include <velmora/base/atomic_file.h>

#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

class SetAsidesHeard {
public:
    SetAsidesHeard()
    {
        base::listen_for_set_asides([this](base::SetAsideReport const& report) {
            std::lock_guard lock(m_mutex);
            m_heard.push_back(report);
        });
        std::lock_guard lock(m_mutex);
        m_heard.clear();
    }
    ~SetAsidesHeard() { base::listen_for_set_asides(nullptr); }
    SetAsidesHeard(SetAsidesHeard const&) = delete;
    SetAsidesHeard& operator=(SetAsidesHeard const&) = delete;

    // The file names of the copies `store` told of since the last call, each as often as it was
    // told.
    std::vector<std::string> take(base::DamagedStore store)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        std::erase_if(m_heard, [&](base::SetAsideReport const& report) {
            if (report.store != store)
                return false;
            names.push_back(report.copy.filename().string());
            return true;
        });
        return names;
    }

private:
    std::mutex m_mutex;
    std::vector<base::SetAsideReport> m_heard;
};

}
