# JSON text is read through the project's readers, each held to the nesting limit: nlohmann's
# reader called by any of its names reads a peer's answer without bound.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "raw JSON parse")
set(FORM_PATTERNS
    "nlohmann::(ordered_)?json::parse[ \t]*\\("
    "${B}(Value|Json|Ordered)::parse[ \t]*\\("
    # nlohmann's (callback, allow_exceptions) form, whatever the receiver is called.
    "::parse[ \t]*\\(.*,[ \t]*nullptr[ \t]*,[ \t]*(false|true)[ \t]*\\)")
# `json::parse` is the project's reader, except in a file that makes `json` name nlohmann's type.
set(FORM_IN_FILES
    "using[ \t]+json[ \t]*=[ \t]*(::)?nlohmann::|using[ \t]+nlohmann::json[^A-Za-z0-9_]" "${B}json::parse[ \t]*\\(")
set(FORM_EXCEPT "velmora::json::parse")
set(FORM_USE "the readers of <velmora/json/text.h> and <velmora/json/lenient.h>")
set(FORM_ALLOWED
    "core/velmora-json/src/parse.cpp" "the project's readers: nlohmann's reader held to the nesting limit")
