# cmake -DDIR=<component dir> -DPREFIX=<include prefix> -DAREAS=<a;b;...> -P check_area_layers.cmake
#
# The areas of a component form layers, lowest first in AREAS: a file of an area (its sources
# in src/<area>/, its headers in include/<prefix>/<area>/) may include headers of its own area
# and of the areas listed before it, never of one listed after it. Fails with one line per
# include against the order. Tests are not checked: a test may build its fixture from any area.
cmake_minimum_required(VERSION 3.25)
foreach(var DIR PREFIX AREAS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_area_layers: ${var} is not set")
    endif()
endforeach()

list(LENGTH AREAS area_count)
set(violations "")
set(checked 0)
set(index 0)
foreach(area IN LISTS AREAS)
    file(GLOB_RECURSE files LIST_DIRECTORIES false
        "${DIR}/src/${area}/*.cpp" "${DIR}/src/${area}/*.h" "${DIR}/include/${PREFIX}/${area}/*.h")
    foreach(file IN LISTS files)
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" target "${line}")
            set(target_area "")
            if(target MATCHES "^${PREFIX}/([a-z0-9_]+)/")
                set(target_area "${CMAKE_MATCH_1}")
            elseif(target MATCHES "^([a-z0-9_]+)/" AND EXISTS "${DIR}/src/${target}")
                # A private header of another area, by its path below src/.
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
