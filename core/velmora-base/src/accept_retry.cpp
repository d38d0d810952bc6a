/*
 * Sorts the errno of a failed accept into an answer for the caller, keeping a failure count and a
 * shortage flag until a connection is accepted.
 */
#include <velmora/base/net/accept_retry.h>

#include <cerrno>
#include <utility>

namespace velmora::base {

bool is_resource_shortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

AcceptFailure AcceptRetry::failed(int error)
{
    if (error == EINTR || error == ECONNABORTED)
        return {};
    // Not counted toward MAX_FAILURES, so a shortage alone never gives up; only its first failure
    // sets the last field.
    if (is_resource_shortage(error))
        return { AcceptFailure::Then::Wait, SHORTAGE_PAUSE, true, !std::exchange(m_short_of_resources, true) };
    if (m_failures >= MAX_FAILURES)
        return { AcceptFailure::Then::GiveUp, std::chrono::milliseconds(0), false, true };
    ++m_failures;
    return { AcceptFailure::Then::Wait, FAILURE_PAUSE, false, true };
}

void AcceptRetry::accepted()
{
    m_failures = 0;
    m_short_of_resources = false;
}

}
