#pragma once

// Trust in the browser's own control document: the session id and secret the native side made
// for it, compared in constant time, and the execution gate whose permits its work runs under.
// Revoking the gate ends every permitted piece of work of that document.

#include <velmora/nyapp/bridge/frames.h>
#include <velmora/nyapp/bridge/page_bridge.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::nyapp {

// A permit for one piece of a control document's work; valid until its gate revokes it.
class RequiredV3ExecutionPermit final : public bridge::ExecutionPermit {
public:
    bool is_valid() const override;
    void on_revoked(std::move_only_function<void()> revoked) const override;
    // Marks the permit revoked and tells whoever waits for that, outside the lock.
    void revoke();

private:
    mutable std::mutex m_mutex;
    bool m_revoked = false;
    mutable std::vector<std::move_only_function<void()>> m_waiters;
};

class RequiredV3ExecutionGate {
public:
    // A new permit, remembered (weakly) so that revocation reaches it.
    std::shared_ptr<RequiredV3ExecutionPermit> issue_permit();
    // Revokes every permit issued so far; later permits are issued valid.
    void revoke_all();

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<RequiredV3ExecutionPermit>> m_permits;
};

class ControlDocumentAuthority {
public:
    ControlDocumentAuthority(std::string session_id, std::string secret);

    // True when both the candidate session id and secret match; both comparisons always run,
    // in constant time, so the time taken tells nothing about which part differed.
    bool matches(std::string_view session_id, std::string_view secret) const;
    // The binding the document's frames must carry; a material that makes no valid binding is a
    // programming error (the process stops).
    bridge::V3InboundBinding v3_inbound_binding() const;
    RequiredV3ExecutionGate& gate() const { return *m_gate; }
    // The same gate, for work that must keep it beyond the authority's own life.
    std::shared_ptr<RequiredV3ExecutionGate> const& shared_gate() const { return m_gate; }

private:
    std::string m_session_id;
    std::string m_secret;
    std::shared_ptr<RequiredV3ExecutionGate> m_gate = std::make_shared<RequiredV3ExecutionGate>();
};

}
