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
    # A letter's case bit set, cleared or flipped by hand.
    "(\\||\\^)=?[ \t]*(0x20|32)([^0-9A-Za-z_]|$)"
    "&=?[ \t]*(~[ \t]*0x20|0x[Dd][Ff])([^0-9A-Za-z_]|$)"
    # A wrapper of base's under a name of its own.
    "${B}std::string[ \t]+[A-Za-z0-9_]*((lower|upper)_?ascii|ascii_?(lower|upper)|to_?(lower|upper))[A-Za-z0-9_]*[ \t]*\\(")
set(FORM_COUNTED "hand-written ASCII case folding(s)")
set(FORM_USE "base::to_ascii_lower, base::to_ascii_upper, base::equals_ignoring_ascii_case or base::starts_with_ignoring_ascii_case of <velmora/base/text/strings.h>")
set(FORM_ALLOWED "")
set(FORM_FILES
    "core/velmora-base/src/strings.cpp" "the case changers and the comparisons themselves"
    "core/velmora-base/include/velmora/base/text/strings.h" "the declarations of the comparisons"
    "core/velmora-app-context/src/text_case.cpp" "capitals of all of Unicode by its own mappings, which base's ASCII ones are not"
    "core/velmora-app-context/include/velmora/app_context/text_case.h" "the declaration of the capitals of all of Unicode")
