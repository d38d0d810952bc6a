#pragma once

// How a refusal of the shell state reads in the browser's routes.

#include <velmora/nyapp/package/error.h>
#include <velmora/shell/error.h>

namespace velmora::browser_shell {

inline constexpr std::string_view SHELL_PIN_LIMIT_CODE = "SHELL_PIN_LIMIT";

// A shell refusal as the browser's routes report it: the pin limit as the host error
// "SHELL_PIN_LIMIT" with {"max": limit}, an invalid state as invalid input, the rest as a
// runtime error, each with the shell's own text. Made in error.cpp, beside the component's
// own error, which carries a shell refusal whole and turns into this.
nyapp::NyAppError from_shell_error(shell::ShellError const& error);

}
