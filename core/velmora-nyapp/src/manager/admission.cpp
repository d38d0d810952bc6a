/*
 * Counts the permits in use and lets a shutdown close the entrance. enter() hands out a Permit
 * that gives its place back when destroyed; block() then refuses apps outside its exempt set, and
 * resume() reopens once mark_drain_completed() has been called. One mutex guards the count, the
 * exempt set and the drain flag.
 */
#include <velmora/nyapp/manager/admission.h>

namespace velmora::nyapp {

Permit& Permit::operator=(Permit&& other) noexcept
{
    if (this != &other) {
        // The place held so far is given back first, or the count would stay too high.
        if (m_admission)
            m_admission->release();
        m_admission = std::move(other.m_admission);
    }
    return *this;
}

Permit::~Permit()
{
    if (m_admission)
        m_admission->release();
}

std::shared_ptr<Admission> Admission::create()
{
    return std::shared_ptr<Admission>(new Admission());
}

std::expected<std::optional<Permit>, NyAppError> Admission::enter(std::string const& app_id)
{
    std::uint64_t count;
    {
        std::lock_guard lock(m_mutex);
        if (m_exempt) {
            // An exempt app succeeds with an empty optional: it holds no permit and leaves the
            // count as it is.
            if (m_exempt->contains(app_id))
                return std::optional<Permit>();
            return std::unexpected(NyAppError::runtime("NyApp shutdown in progress; opening is blocked"));
        }
        count = ++m_count;
        // NB: published under the lock so that the watch never goes back to an older count.
        m_permits.send(count);
    }
    return std::optional<Permit>(Permit(shared_from_this()));
}

void Admission::release()
{
    std::lock_guard lock(m_mutex);
    if (m_count > 0)
        --m_count;
    m_permits.send(m_count);
}

std::expected<void, NyAppError> Admission::block(std::set<std::string> exempt)
{
    std::lock_guard lock(m_mutex);
    if (!m_exempt) {
        m_drain_completed = false;
        m_exempt = std::move(exempt);
        return {};
    }
    // Repeating the same set is accepted and does not reset the drain flag.
    if (*m_exempt == exempt) {
        m_exempt = std::move(exempt);
        return {};
    }
    return std::unexpected(NyAppError::runtime("A different NyApp shutdown is already in progress"));
}

std::expected<void, NyAppError> Admission::resume()
{
    std::lock_guard lock(m_mutex);
    // Also succeeds when nothing is blocked.
    if (!m_exempt || m_drain_completed) {
        m_exempt.reset();
        return {};
    }
    return std::unexpected(NyAppError::runtime("NyApp shutdown has not completed"));
}

std::optional<std::set<std::string>> Admission::exempt_set() const
{
    std::lock_guard lock(m_mutex);
    return m_exempt;
}

void Admission::mark_drain_completed()
{
    std::lock_guard lock(m_mutex);
    m_drain_completed = true;
}

}
