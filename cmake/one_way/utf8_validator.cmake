# Whether bytes are UTF-8 is answered by base::is_valid_utf8 alone: validators written beside it
# disagreed with it, several taking overlong forms, surrogates and code points past U+10FFFF
# for text.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "UTF-8 validator")
set(FORM_PATTERNS
    "${B}bool[ \t]+[A-Za-z0-9_]*(valid_?utf_?8|utf_?8_?valid|is_utf_?8|utf_?8_?ok)[A-Za-z0-9_]*[ \t]*\\(")
set(FORM_USE "base::is_valid_utf8 (or base::utf8_lossy, base::first_invalid_utf8) of <velmora/base/text/strings.h>")
set(FORM_ALLOWED
    "core/velmora-base/src/strings.cpp" "base::is_valid_utf8 itself"
    "core/velmora-base/include/velmora/base/text/strings.h" "the declaration of base::is_valid_utf8")
