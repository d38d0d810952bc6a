# ASCII letters change case and are compared without it by base::to_ascii_lower,
# base::to_ascii_upper, base::equals_ignoring_ascii_case and base::starts_with_ignoring_ascii_case.
# A dozen hand loops and comparisons beside the base ones each wrote the rule again. The C
# library's tolower and toupper, which follow the process's locale, are held by their symbols
# (cmake/one_way/symbols.txt).
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "ASCII case folding")
set(FORM_PATTERNS
    "-[ \t]*'A'[ \t]*\\+[ \t]*'a'"
    "-[ \t]*'a'[ \t]*\\+[ \t]*'A'"
    "${B}bool[ \t]+[A-Za-z0-9_]*(ignoring_?(ascii_?)?case|case_?insensitive|iequals?)[A-Za-z0-9_]*[ \t]*\\("
    "${B}bool[ \t]+ieq[ \t]*\\("
    # A wrapper of base's under a name of its own.
    "${B}std::string[ \t]+[A-Za-z0-9_]*((lower|upper)_?ascii|ascii_?(lower|upper)|to_?(lower|upper))[A-Za-z0-9_]*[ \t]*\\(")
set(FORM_COUNTED "hand-written ASCII case folding(s)")
set(FORM_USE "base::to_ascii_lower, base::to_ascii_upper, base::equals_ignoring_ascii_case or base::starts_with_ignoring_ascii_case of <velmora/base/text/strings.h>")
set(FORM_ALLOWED "")
set(FORM_FILES
    "core/velmora-base/src/strings.cpp" "the case changers and the comparisons themselves"
    "core/velmora-base/include/velmora/base/text/strings.h" "the declarations of the comparisons")
