# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_text.cmake
#
# Writes a C++ source that defines `char const NAMESPACE::SYMBOL[]` holding the bytes of INPUT,
# so that data and scripts stay in their own files and still ship inside the binary.
file(READ "${INPUT}" content)
string(FIND "${content}" ")velmora_embed\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the embedding delimiter")
endif()
file(WRITE "${OUTPUT}.new"
    "namespace ${NAMESPACE} {\nextern char const ${SYMBOL}[];\nchar const ${SYMBOL}[] = R\"velmora_embed(${content})velmora_embed\";\n}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
