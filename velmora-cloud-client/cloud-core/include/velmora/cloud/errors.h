#pragma once

// The cloud client's errors are script errors: a kind ("E_NETWORK", ...) as the code, a
// message, and sometimes data. "E_NETWORK" alone makes an error retryable.

#include <velmora/script/engine/error.h>

#include <string>
#include <string_view>

namespace velmora::cloud {

using Error = script::ScriptError;

Error cloud_error(std::string_view kind, std::string message);
Error internal_error(std::string message);
bool is_network_error(Error const& error);
// An answer past its size bound. Callers see the network failure it looks like ("E_NETWORK",
// with the data {"code": "ANSWER_TOO_LARGE"}), but it is final: the same server would send the
// same answer again, so no retry loop waits for it.
Error answer_too_large_error(std::string message);
bool is_answer_too_large(Error const& error);
std::string_view error_kind(Error const& error);

// No usable session: both carry the data {"code": "NO_SESSION"}.
Error auth_required();
Error session_expired_error(std::string_view detail);
Error aborted_error();
Error changed_error();

}
