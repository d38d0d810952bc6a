#pragma once

// The process's file descriptors: what a peer may take and what stays for the rest. The web
// engine, the toolkit and the browser open descriptors at any moment (a new tab's web process
// and its pipes, a page's cache files), and an engine that cannot get one aborts the whole
// program; a server of local peers refuses a connection whose descriptor would eat into the
// reserve kept for them.

namespace velmora::base {

// Descriptors kept for the engine, the toolkit and the browser under the soft limit.
inline constexpr int DESCRIPTOR_RESERVE = 256;

// Raises the soft limit of open descriptors to the hard one, as browsers do at start: the
// engine's processes inherit it. Never fails; a limit that cannot be raised stays.
void raise_descriptor_limit();

// Whether the descriptors open now (one just taken for a peer among them) leave
// DESCRIPTOR_RESERVE of the soft limit free.
bool leaves_descriptor_reserve();

}
