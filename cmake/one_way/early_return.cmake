# An error is passed up through VELMORA_TRY or VELMORA_TRY_VOID (<velmora/base/try.h>), or their
# VELMORA_CO_ twins in a coroutine, not by an `if` that returns it by hand. What stays written
# out is what the macros do not do, and the check lets it be: work before the return (a cleanup,
# a log line) and an error converted to another type.
# The check reads a line with its semicolons written "<semicolon>".
set(B "(^|[^A-Za-z0-9_])")
# A name, or a member reached through it (`m_state`, `reply.body`, `job->result`).
set(name "[A-Za-z_][A-Za-z0-9_.>-]*")
# `x.error()`, `std::move(x).error()` or `std::move(x.error())`, in parentheses or braces, the
# error type named or not (`std::unexpected<Error>(x.error())`), returned or co_returned.
set(forward "${B}(co_)?return[ \t]+std::unexpected[ \t]*(<[^>]*>)?[ \t]*[({][ \t]*(std::move[ \t]*\\([ \t]*)?${name}[ \t]*\\)?\\.error\\(\\)[ \t]*\\)?[ \t]*[)}][ \t]*<semicolon>")
# The condition that only asks whether it failed: `if (!x)`, `if (!x.has_value())`, or the end
# of `if (auto x = ...; !x)`, which may stand on a line of its own.
set(failed "![ \t]*${name}(\\.has_value\\(\\))?[ \t]*\\)[ \t]*{?[ \t]*")
set(FORM_NAME "early return")
set(FORM_PATTERNS "${B}if[ \t]*\\((.*<semicolon>)?[ \t]*${failed}${forward}")
set(FORM_AFTER
    "${B}if[ \t]*\\((.*<semicolon>)?[ \t]*${failed}$" "^[ \t]*${forward}"
    "^[ \t]*${failed}$" "^[ \t]*${forward}")
set(FORM_USE "VELMORA_TRY or VELMORA_TRY_VOID (VELMORA_CO_TRY or VELMORA_CO_TRY_VOID in a coroutine) of <velmora/base/try.h>")
# The macros' own lines continue onto the next with a backslash, and no other file needs the form.
set(FORM_ALLOWED "")
