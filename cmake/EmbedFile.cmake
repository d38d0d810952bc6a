# Script mode helper of velmora_embed_scripts and velmora_embed_binary: writes OUTPUT, a C++
# source defining SYMBOL in NAMESPACE as the bytes of INPUT followed by a NUL (and, given
# SIZE_SYMBOL, that symbol as their count).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Sixteen bytes a line keeps the file readable in a debugger and diff tools. CMake's regular
# expressions have no counted repetition, so the sixteen are spelt out.
string(REPEAT "'[^']+'," 16 sixteen)
string(REGEX REPLACE "(${sixteen})" "\\1\n" bytes "${bytes}")
# A binary file's bytes may hold NULs, so its length is given apart.
set(length "")
if(DEFINED SIZE_SYMBOL)
    set(length "std::size_t const ${SIZE_SYMBOL} = sizeof(${SYMBOL}) - 1;\n\n")
endif()
file(WRITE "${OUTPUT}.tmp"
    "// Generated from the script file; do not edit.\n"
    "#include \"${HEADER}\"\n\n"
    "namespace ${NAMESPACE} {\n\n"
    "char const ${SYMBOL}[] = {\n${bytes}'\\0' };\n\n"
    "${length}"
    "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
