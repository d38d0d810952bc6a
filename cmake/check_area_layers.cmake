# cmake -DDIR=<component dir> -DPREFIX=<include prefix> -DAREAS=<a;b;...> [-DSRC=<source folder>]
#       -P check_area_layers.cmake
#
# The areas of a component form layers, lowest first in AREAS: a file of an area (its sources
# in <SRC>/<area>/, its headers in include/<prefix>/<area>/) may include headers of its own area
# and of the areas listed before it, never of one listed after it. SRC is the folder below DIR
# that holds the area folders ("src" unless given: the GTK binding's are in "src/gtk").
#
# An include is placed by the file it names, found as the compiler finds it: a quoted include
# first beside the including file, then below include/ and src/ (the component's own include
# folders); a file below <SRC>/<area>/ or include/<prefix>/<area>/ belongs to that area. An
# include naming include/<prefix>/<area>/ that does not exist still counts for that area.
# Fails with one line per include against the order. Tests are not checked: a test may build
# its fixture from any area.
cmake_minimum_required(VERSION 3.25)
foreach(var DIR PREFIX AREAS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_area_layers: ${var} is not set")
    endif()
endforeach()
if(NOT DEFINED SRC)
    set(SRC "src")
endif()
get_filename_component(DIR "${DIR}" REALPATH)
include("${CMAKE_CURRENT_LIST_DIR}/ResolveIncludes.cmake")

# The area of the file at `path` (absolute, normalised), or "" when it lies in none.
function(area_of path out)
    set(area "")
    foreach(root "${DIR}/${SRC}" "${DIR}/include/${PREFIX}")
        string(LENGTH "${root}/" root_length)
        string(SUBSTRING "${path}/" 0 ${root_length} head)
        if(head STREQUAL "${root}/")
            string(SUBSTRING "${path}" ${root_length} -1 rest)
            if(rest MATCHES "^([a-z0-9_]+)/")
                list(FIND AREAS "${CMAKE_MATCH_1}" found)
                if(found GREATER -1)
                    set(area "${CMAKE_MATCH_1}")
                    break()
                endif()
            endif()
        endif()
    endforeach()
    set(${out} "${area}" PARENT_SCOPE)
endfunction()

list(LENGTH AREAS area_count)
set(violations "")
set(checked 0)
set(index 0)
foreach(area IN LISTS AREAS)
    file(GLOB_RECURSE files LIST_DIRECTORIES false
        "${DIR}/${SRC}/${area}/*.cpp" "${DIR}/${SRC}/${area}/*.h" "${DIR}/include/${PREFIX}/${area}/*.h")
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        velmora_resolve_includes("${file}" includes SEARCH "${DIR}/include" "${DIR}/src")
        foreach(entry IN LISTS includes)
            string(REGEX REPLACE "\\|.*$" "" target "${entry}")
            string(REGEX REPLACE "^[^|]*\\|" "" found "${entry}")
            set(target_area "")
            if(found)
                area_of("${found}" target_area)
            elseif(target MATCHES "^${PREFIX}/([a-z0-9_]+)/")
                set(target_area "${CMAKE_MATCH_1}")
            endif()
            if(target_area STREQUAL "")
                continue()
            endif()
            list(FIND AREAS "${target_area}" target_index)
            if(target_index GREATER index)
                file(RELATIVE_PATH shown "${DIR}" "${file}")
                list(APPEND violations "${shown}: area '${area}' includes ${target} of the higher area '${target_area}'")
            endif()
        endforeach()
    endforeach()
    math(EXPR index "${index} + 1")
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n  " shown)
    message(FATAL_ERROR "${count} include(s) against the area order (${AREAS}):\n  ${shown}")
endif()
message(STATUS "${area_count} areas in layers, ${checked} files checked")
