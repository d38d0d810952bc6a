# cmake -DROOT=<source tree> -DTARGETS=<folder of target lists> -P check_precompiled_includes.cmake
#
# The precompiled header (cmake/PrecompiledHeaders.cmake) hands every unit JSON, fmt and
# GoogleTest before its own includes, so a file that uses one of them and names none of its
# headers compiles in the test build and breaks only where no precompiled header is used. This
# check reads the sources instead: a file that uses a library's names includes one of its
# headers, itself or through a header of the tree it includes.
#
# Each file in TARGETS (written at configure time, one a target) sets SOURCES, the target's
# source files, and SEARCH, its include folders in the compiler's order. A header of the tree
# is checked as the sources that include it are. A line is read with any comment after // left out.
# Fails with one line per file that uses a library it includes no header of.
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT TARGETS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_precompiled_includes: ${var} is not set")
    endif()
endforeach()
get_filename_component(ROOT "${ROOT}" REALPATH)
include("${CMAKE_CURRENT_LIST_DIR}/ResolveIncludes.cmake")

# Each library: what a use looks like, and the headers that declare it.
set(B "(^|[^A-Za-z0-9_])")
set(LIBRARIES json fmt gtest)
set(USE_json "${B}nlohmann::")
set(HEADER_json "^nlohmann/")
set(USE_fmt "${B}fmt::")
set(HEADER_fmt "^fmt/")
set(USE_gtest "${B}(TEST|TEST_F|TEST_P|INSTANTIATE_TEST_SUITE_P|EXPECT_[A-Z_]+|ASSERT_[A-Z_]+)[ \t]*\\(|(^|[^A-Za-z0-9_:])(::)?testing::")
set(HEADER_gtest "^(gtest|gmock)/")

# The libraries whose <kind> pattern (USE or HEADER) the text matches.
function(libraries_matching text kind out)
    set(matching "")
    foreach(library IN LISTS LIBRARIES)
        if(text MATCHES "${${kind}_${library}}")
            list(APPEND matching ${library})
        endif()
    endforeach()
    set(${out} "${matching}" PARENT_SCOPE)
endfunction()

# What a file of the tree gives its includers: the libraries it, or a header of the tree it
# includes, names a header of. Each file is read once; the answers and the findings are kept
# as global properties, since the two functions call each other through the include tree.
function(provided_by file search out)
    get_property(known GLOBAL PROPERTY "provides_${file}" SET)
    if(known)
        get_property(provided GLOBAL PROPERTY "provides_${file}")
        set(${out} "${provided}" PARENT_SCOPE)
        return()
    endif()
    # A cycle of includes ends at the file being read.
    set_property(GLOBAL PROPERTY "provides_${file}" "")
    velmora_resolve_includes("${file}" includes SEARCH ${search})
    set(provided "")
    foreach(include IN LISTS includes)
        string(REGEX REPLACE "\\|.*$" "" name "${include}")
        string(REGEX REPLACE "^[^|]*\\|" "" found "${include}")
        libraries_matching("${name}" HEADER named)
        list(APPEND provided ${named})
        if(found AND found MATCHES "^${ROOT}/")
            check_file("${found}" "${search}")
            provided_by("${found}" "${search}" more)
            list(APPEND provided ${more})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES provided)
    set_property(GLOBAL PROPERTY "provides_${file}" "${provided}")
    set(${out} "${provided}" PARENT_SCOPE)
endfunction()

function(check_file file search)
    get_property(seen GLOBAL PROPERTY "checked_${file}" SET)
    if(seen)
        return()
    endif()
    set_property(GLOBAL PROPERTY "checked_${file}" 1)
    set_property(GLOBAL APPEND PROPERTY checked_files "${file}")
    file(STRINGS "${file}" lines REGEX "(nlohmann|fmt|TEST|EXPECT_|ASSERT_|testing)")
    set(used "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "//.*$" "" line "${line}")
        libraries_matching("${line}" USE named)
        list(APPEND used ${named})
    endforeach()
    if(NOT used)
        return()
    endif()
    list(REMOVE_DUPLICATES used)
    provided_by("${file}" "${search}" provided)
    foreach(library IN LISTS used)
        if(NOT library IN_LIST provided)
            file(RELATIVE_PATH relative "${ROOT}" "${file}")
            set_property(GLOBAL APPEND PROPERTY problems "${relative}: uses ${library} but includes none of its headers")
        endif()
    endforeach()
endfunction()

file(GLOB target_lists "${TARGETS}/*.cmake")
foreach(list_file IN LISTS target_lists)
    include("${list_file}")
    foreach(source IN LISTS SOURCES)
        get_filename_component(source "${source}" REALPATH)
        if(source MATCHES "^${ROOT}/" AND source MATCHES "\\.(cpp|cc|cxx|h|hpp)$")
            check_file("${source}" "${SEARCH}")
        endif()
    endforeach()
endforeach()

get_property(checked GLOBAL PROPERTY checked_files)
get_property(problems GLOBAL PROPERTY problems)
list(LENGTH checked count)
list(SORT problems)
if(problems)
    list(LENGTH problems problem_count)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${problem_count} file(s) use a precompiled library naming none of its headers:\n  ${text}")
endif()
message(STATUS "check_precompiled_includes: ${count} files name the headers of what they use")
