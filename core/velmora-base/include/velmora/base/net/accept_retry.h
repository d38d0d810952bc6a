#pragma once

// How a loop that accepts connections on a listening socket rides out a failing accept. A
// shortage of descriptors or memory passes once connections close: it is waited out for as
// long as it lasts, reported once per spell, and never counted towards giving up; the waiting
// peer stays queued in the listener's backlog meanwhile. Any other failure is reported each
// time and retried after a pause, until too many come in a row.

#include <chrono>

namespace velmora::base {

// EMFILE, ENFILE, ENOBUFS or ENOMEM.
bool is_resource_shortage(int error);

struct AcceptFailure {
    enum class Then : unsigned char {
        Retry,  // an interruption or a peer that left before it was taken: accept again at once
        Wait,   // accept again after `pause`
        GiveUp, // the listener keeps failing
    };
    Then then = Then::Retry;
    std::chrono::milliseconds pause { 0 };
    bool shortage = false;
    // Worth a log line: every failure that is not a shortage, and the first of a shortage.
    bool report = false;
};

class AcceptRetry {
public:
    static constexpr int MAX_FAILURES = 15;
    static constexpr std::chrono::milliseconds SHORTAGE_PAUSE { 100 };
    static constexpr std::chrono::milliseconds FAILURE_PAUSE { 200 };

    // What to do after accept failed with `error` (an errno value).
    AcceptFailure failed(int error);
    // An accept succeeded: the failures in a row and the shortage are over.
    void accepted();

private:
    int m_failures = 0;
    bool m_short_of_resources = false;
};

}
