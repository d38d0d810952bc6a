/*
 * Keeps a per-thread network owner and access check, which scope objects replace and restore on
 * destruction, so nested scopes must end in reverse order on their own thread.
 */
#include <velmora/transfer/network_scope.h>

namespace velmora::transfer {

namespace {

thread_local std::optional<std::string> t_owner;
thread_local NetworkAccessCheck t_check;

}

NetworkOwnerScope::NetworkOwnerScope(std::string owner) : m_previous(std::move(t_owner)) { t_owner = std::move(owner); }
NetworkOwnerScope::~NetworkOwnerScope() { t_owner = std::move(m_previous); }

NetworkAccessScope::NetworkAccessScope(NetworkAccessCheck check) : m_previous(std::move(t_check)) { t_check = std::move(check); }
NetworkAccessScope::~NetworkAccessScope() { t_check = std::move(m_previous); }

std::optional<std::string> current_network_owner() { return t_owner; }

// Points at the thread's own slot, whose content changes with the scopes.
NetworkAccessCheck const* current_network_access_check() { return t_check ? &t_check : nullptr; }

}
