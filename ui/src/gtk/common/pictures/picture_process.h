#pragma once

// A decode in a process of its own (the small program in ui/picture_decoder/), killed at its
// budget. A vector picture draws to its end once begun, inside the application, for minutes
// with blur filters; its process is stopped at its budget instead, and the application's
// thread, the quit and the next start wait for nothing. The process gets the bytes on its
// standard input and nothing else: no environment, no descriptor of ours, its own memory and CPU
// bounds; it is killed and reaped before the call returns, whatever came of it.

#include "web_picture.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

namespace velmora::ui::gtk {

enum class ProcessRefusal {
    // The bytes hold no picture within the bounds.
    NotAPicture,
    // The decoder program could not be started (it is missing, or cannot run): said once in the
    // log, with the program and why, until a start succeeds again. Each decode tries again.
    NoDecoder,
    // It did not end within its budget, or the quit came first: it was killed.
    TooSlow,
    // It was killed from outside before it answered (the kernel's out-of-memory killer, or a
    // person): no fault of the picture's known.
    Killed,
};

// However busy the machine, a decode is waited for no longer than this many of its budgets.
inline constexpr int MOST_BUDGETS_WAITED = 5;

// The picture `bytes` hold, decoded in a process of its own, at `fit` (web_picture.h), or
// whole, scaled down to picture_limits.h's MAX_DECODED_SIDE, when there is no fit. `budget` is
// the processor time the decoder may spend: on a busy machine a small picture's decoder waits
// for a processor far longer than it draws, and that wait is no fault of the picture's. Blocks
// the calling thread at most MOST_BUDGETS_WAITED budgets, and not at all once the quit began.
// Any thread but the main one.
std::expected<GObjectPtr<GdkPixbuf>, ProcessRefusal> decode_in_own_process(
    std::string_view bytes, std::optional<PictureFit> const& fit, std::chrono::milliseconds budget);

// The quit: every decode process is killed at once, and none starts later. Any thread.
void end_decode_processes();
bool decode_processes_ended();

}
