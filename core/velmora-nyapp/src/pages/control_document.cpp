/*
 * Compares a control document's session id and secret with the expected pair, and issues execution
 * permits that can be revoked together. The gate keeps weak references to its permits, so their
 * holders decide how long they live. A callback registered on a permit runs at most once, at
 * revocation or immediately if that has already happened, and outside the permit's lock.
 */
#include <velmora/nyapp/pages/control_document.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace velmora::nyapp {

namespace {

// The key of the control-document comparisons; used for nothing else and never sent.
constexpr std::string_view BINDING_LABEL = "velmora.control-document.binding.v1";
static_assert(BINDING_LABEL.size() == 35);

std::array<unsigned char, 32> tag_of(std::string_view text)
{
    std::array<unsigned char, 32> tag {};
    unsigned int length = 0;
    HMAC(EVP_sha256(), BINDING_LABEL.data(), static_cast<int>(BINDING_LABEL.size()),
        reinterpret_cast<unsigned char const*>(text.data()), text.size(), tag.data(), &length);
    return tag;
}

// Comparing 32-byte tags instead of the texts keeps `CRYPTO_memcmp` on equal lengths, whatever the
// size of the candidate.
bool verify(std::string_view expected, std::string_view candidate)
{
    auto a = tag_of(expected);
    auto b = tag_of(candidate);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}

bool RequiredV3ExecutionPermit::is_valid() const
{
    std::lock_guard lock(m_mutex);
    return !m_revoked;
}

void RequiredV3ExecutionPermit::on_revoked(std::move_only_function<void()> revoked) const
{
    {
        std::lock_guard lock(m_mutex);
        // Test and push share one lock, so a concurrent `revoke` cannot take the list in between
        // and leave this callback waiting for ever.
        if (!m_revoked) {
            m_waiters.push_back(std::move(revoked));
            return;
        }
    }
    revoked();
}

void RequiredV3ExecutionPermit::revoke()
{
    std::vector<std::move_only_function<void()>> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_revoked, true))
            return;
        waiters.swap(m_waiters);
    }
    // Run unlocked, since a waiter may call `is_valid`, which takes the same mutex.
    for (auto& waiter : waiters)
        waiter();
}

std::shared_ptr<RequiredV3ExecutionPermit> RequiredV3ExecutionGate::issue_permit()
{
    auto permit = std::make_shared<RequiredV3ExecutionPermit>();
    std::lock_guard lock(m_mutex);
    // Drops permits whose holders are gone, so the list does not grow with every permit ever
    // issued.
    std::erase_if(m_permits, [](auto const& weak) { return weak.expired(); });
    m_permits.push_back(permit);
    return permit;
}

void RequiredV3ExecutionGate::revoke_all()
{
    std::vector<std::weak_ptr<RequiredV3ExecutionPermit>> permits;
    {
        std::lock_guard lock(m_mutex);
        permits.swap(m_permits);
    }
    for (auto const& weak : permits)
        if (auto permit = weak.lock())
            permit->revoke();
}

ControlDocumentAuthority::ControlDocumentAuthority(std::string session_id, std::string secret)
    : m_session_id(std::move(session_id)), m_secret(std::move(secret))
{
}

bool ControlDocumentAuthority::matches(std::string_view session_id, std::string_view secret) const
{
    bool const session_ok = verify(m_session_id, session_id);
    bool const secret_ok = verify(m_secret, secret);
    // `&` on two finished results avoids the early exit of `&&`, so timing does not show which one
    // failed.
    return session_ok & secret_ok;
}

bridge::V3InboundBinding ControlDocumentAuthority::v3_inbound_binding() const
{
    auto binding = bridge::V3InboundBinding::make(m_session_id, m_secret);
    if (!binding) {
        std::fputs("native-generated control document binding must be valid\n", stderr);
        std::abort();
    }
    return std::move(*binding);
}

}
