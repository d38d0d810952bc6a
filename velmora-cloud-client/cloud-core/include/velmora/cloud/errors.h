#pragma once

// The cloud client's errors are script errors: a kind ("E_NETWORK", ...) as the code, a
// message, and sometimes data. "E_NETWORK" alone makes an error retryable.

#include <velmora/script/engine/error.h>

#include <optional>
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
// An answer that came and does not read: not JSON, a member of the wrong type, a number out of
// range, nesting past the reader's bound. The same "E_NETWORK" with the data
// {"code": "ANSWER_UNREADABLE"}, and final for the same reason. A `detail`, when given, joins
// the data as "detail": the reader's words, for a message that must stay as it is.
Error answer_unreadable_error(std::string message, std::optional<std::string> detail = std::nullopt);
// Whether the service answered with something it would answer again (too large, unreadable):
// no retry of network failures waits for another answer.
bool is_final_answer(Error const& error);
std::string_view error_kind(Error const& error);

// No usable session: both carry the data {"code": "NO_SESSION"}.
Error auth_required();
Error session_expired_error(std::string_view detail);
Error aborted_error();
Error changed_error();

}
