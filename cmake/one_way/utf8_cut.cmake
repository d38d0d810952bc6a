# UTF-8 text is cut at a character boundary by base::utf8_prefix: seven hand loops that stepped
# back over continuation bytes each wrote the rule again.
set(FORM_NAME "UTF-8 cut")
set(FORM_PATTERNS
    # Back to the text's start, or to a start of its own (a piece's) under a bound of its own.
    "while[ \t]*\\(.*>[ \t]*[A-Za-z0-9_]+[ \t]*&&.*0x[Cc]0\\)[ \t]*==[ \t]*0x80"
    "while[ \t]*\\(.*>[ \t]*[A-Za-z0-9_]+[ \t]*&&[ \t]*[A-Za-z0-9_:]*continuation")
set(FORM_USE "base::utf8_prefix of <velmora/base/text/strings.h>")
set(FORM_ALLOWED "")
set(FORM_FILES
    "core/velmora-base/src/strings.cpp" "the cut itself")
