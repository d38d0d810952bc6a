# velmora_embed_scripts(<target> NAMESPACE <ns> HEADER <name.h> DIRECTORY <dir>)
#
# Compiles every `.js` file directly under <dir> into <target> as a NUL-terminated character
# array `<ns>::<stem>` (the file's name without `.js`, other characters than letters, digits
# and `_` turned into `_`), declared in the generated header <name.h> that the target's own
# sources include. The scripts stay plain files that read, diff and lint as JavaScript; a
# change to one rebuilds only its own array.
set(VELMORA_EMBED_FILE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake")

function(velmora_embed_scripts target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER;DIRECTORY" "" ${ARGN})
    file(GLOB scripts CONFIGURE_DEPENDS "${ARG_DIRECTORY}/*.js")
    list(SORT scripts)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded-scripts")
    set(header "${out_dir}/${ARG_HEADER}")
    set(declarations "")
    set(generated "")
    foreach(script IN LISTS scripts)
        get_filename_component(stem "${script}" NAME_WE)
        string(MAKE_C_IDENTIFIER "${stem}" symbol)
        string(APPEND declarations "extern char const ${symbol}[];\n")
        set(output "${out_dir}/${symbol}.cpp")
        add_custom_command(OUTPUT "${output}"
            COMMAND "${CMAKE_COMMAND}" "-DINPUT=${script}" "-DOUTPUT=${output}" "-DSYMBOL=${symbol}"
                "-DNAMESPACE=${ARG_NAMESPACE}" "-DHEADER=${ARG_HEADER}" -P "${VELMORA_EMBED_FILE_SCRIPT}"
            DEPENDS "${script}" "${VELMORA_EMBED_FILE_SCRIPT}"
            COMMENT "Embedding ${stem}.js"
            VERBATIM)
        list(APPEND generated "${output}")
    endforeach()
    set(content "#pragma once\n\n// Generated from the component's script files; do not edit.\n\n")
    string(APPEND content "namespace ${ARG_NAMESPACE} {\n\n${declarations}\n}\n")
    # Written only when it changes, so that a configure run does not rebuild every includer.
    file(CONFIGURE OUTPUT "${header}" CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${generated})
    target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()

# velmora_embed_binary(<target> NAMESPACE <ns> HEADER <name.h> SYMBOL <symbol> INPUT <file>)
#
# Compiles the bytes of <file>, a file of the tree or the output of a custom command of the
# same folder, into <target> as the character array `<ns>::<symbol>` with its length
# `<ns>::<symbol>_size`, declared in the generated header <name.h> that the target's own
# sources include. A change to the file rebuilds the array.
function(velmora_embed_binary target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER;SYMBOL;INPUT" "" ${ARGN})
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded-binaries")
    set(output "${out_dir}/${ARG_SYMBOL}.cpp")
    get_filename_component(name "${ARG_INPUT}" NAME)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DINPUT=${ARG_INPUT}" "-DOUTPUT=${output}" "-DSYMBOL=${ARG_SYMBOL}"
            "-DSIZE_SYMBOL=${ARG_SYMBOL}_size" "-DNAMESPACE=${ARG_NAMESPACE}" "-DHEADER=${ARG_HEADER}"
            -P "${VELMORA_EMBED_FILE_SCRIPT}"
        DEPENDS "${ARG_INPUT}" "${VELMORA_EMBED_FILE_SCRIPT}"
        COMMENT "Embedding ${name}"
        VERBATIM)
    set(content "#pragma once\n\n// Generated for the component's embedded files; do not edit.\n\n#include <cstddef>\n\n")
    string(APPEND content "namespace ${ARG_NAMESPACE} {\n\nextern char const ${ARG_SYMBOL}[];\n")
    string(APPEND content "extern std::size_t const ${ARG_SYMBOL}_size;\n\n}\n")
    file(CONFIGURE OUTPUT "${out_dir}/${ARG_HEADER}" CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE "${output}")
    target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()
