# JSON text is read through the project's readers, each held to the nesting limit: nlohmann's
# reader called by any of its names reads a peer's answer without bound.
set(B "(^|[^A-Za-z0-9_])")
set(FORM_NAME "raw JSON parse")
set(FORM_PATTERNS
    # nlohmann::json::parse, nl::ordered_json::parse: the type by any namespace's name.
    "[A-Za-z0-9_]::[A-Za-z_]*json[ \t]*::parse[ \t]*\\("
    # Its check of whether text parses reads without bound as well.
    "[A-Za-z0-9_]::[A-Za-z_]*json[ \t]*::accept[ \t]*\\("
    "${B}basic_json[ \t]*<.*>[ \t]*::parse[ \t]*\\("
    "${B}(Value|Json|Ordered)::parse[ \t]*\\("
    # nlohmann's (callback, allow_exceptions) form, whatever the receiver is called.
    "::parse[ \t]*\\(.*,[ \t]*nullptr[ \t]*,[ \t]*(false|true)[ \t]*\\)")
# A name a file gives nlohmann's type (json_t, or `json` itself) reads with it, and a stream read
# into a value of the type (`in >> value`) is its reader by another spelling. The project's own
# `json::parse` is the reader, except where a file makes `json` name nlohmann's type.
set(FORM_NAMED
    "using[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*:*nlohmann::" "${B}<name>::parse[ \t]*\\("
    "using[ \t]+:*nlohmann::([A-Za-z_][A-Za-z0-9_]*)" "${B}<name>::parse[ \t]*\\("
    "typedef[ \t]+:*nlohmann::[A-Za-z0-9_:<>, \t]*[ \t]([A-Za-z_][A-Za-z0-9_]*)" "${B}<name>::parse[ \t]*\\("
    "[^A-Za-z0-9_](json|Json|json_t|ordered_json|Ordered|Value|basic_json[ \t]*<[^>]*><names>)([ \t]+const)?([ \t]+|[ \t]*&[ \t]*)([a-z_][A-Za-z0-9_]*)"
    # A closing `>>` of template arguments touches the type before it; the read stands apart.
    "([ \t]>>[ \t]*|[A-Za-z0-9_)]>>)<name>([^A-Za-z0-9_]|$)")
set(FORM_EXCEPT "velmora::json::parse")
set(FORM_USE "the readers of <velmora/json/text.h> and <velmora/json/lenient.h>")
set(FORM_ALLOWED
    "core/velmora-json/src/parse.cpp" "the project's readers: nlohmann's reader held to the nesting limit")
