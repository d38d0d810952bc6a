# cmake -DROOT=<tree> -DRULES=<rules file> [-DDIRS=<a;b;...>] -P check_one_way.cmake
#
# Small things are done one way, through a helper with a home of its own; this check keeps the
# hand-written form from coming back. The rules file (one per form, in cmake/one_way/) sets:
#   FORM_NAME     what the form is, for the failure line
#   FORM_PATTERN  a regular expression matching the hand-written form on a line
#   FORM_USE      what to use instead
#   FORM_ALLOWED  pairs of a file (relative to ROOT) and the reason it may write the form: the
#                 helper's own file first, then the few that must
# Every .cpp and .h below the DIRS of ROOT is read, apart from tests (a `tests` folder), and a
# line that starts as a comment is skipped. Fails with one line per use outside the allowed
# files, and when an allowed file no longer writes the form (the entry is then stale).
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT RULES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_one_way: ${var} is not set")
    endif()
endforeach()
if(NOT DEFINED DIRS)
    set(DIRS app ui core product airkan pelidu velmora-cloud-client)
endif()
get_filename_component(ROOT "${ROOT}" REALPATH)
include("${RULES}")
foreach(var FORM_NAME FORM_PATTERN FORM_USE FORM_ALLOWED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_one_way: ${RULES} does not set ${var}")
    endif()
endforeach()

list(LENGTH FORM_ALLOWED allowed_length)
math(EXPR odd "${allowed_length} % 2")
if(odd)
    message(FATAL_ERROR "check_one_way: FORM_ALLOWED of ${RULES} is not pairs of a file and its reason")
endif()
set(allowed "")
set(index 0)
while(index LESS allowed_length)
    list(GET FORM_ALLOWED ${index} file)
    math(EXPR reason_index "${index} + 1")
    list(GET FORM_ALLOWED ${reason_index} reason)
    if(reason STREQUAL "")
        message(FATAL_ERROR "check_one_way: ${file} is allowed with no reason in ${RULES}")
    endif()
    list(APPEND allowed "${file}")
    math(EXPR index "${index} + 2")
endwhile()

include("${CMAKE_CURRENT_LIST_DIR}/one_way_sources.cmake")
one_way_sources(sources "${ROOT}" "${DIRS}")
list(LENGTH sources checked)
set(violations "")
set(used_allowed "")
foreach(shown IN LISTS sources)
    file(STRINGS "${ROOT}/${shown}" lines REGEX "${FORM_PATTERN}")
    set(found FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(//|\\*|/\\*)")
            continue()
        endif()
        set(found TRUE)
        list(FIND allowed "${shown}" allowed_at)
        if(allowed_at EQUAL -1)
            string(REGEX MATCH "${FORM_PATTERN}" form "${line}")
            list(APPEND violations "${shown}: ${form}")
        endif()
    endforeach()
    if(found)
        list(APPEND used_allowed "${shown}")
    endif()
endforeach()

foreach(file IN LISTS allowed)
    list(FIND used_allowed "${file}" used)
    if(used EQUAL -1)
        list(APPEND violations "${file}: allowed to write the ${FORM_NAME} by hand but no longer does (take it off the list)")
    endif()
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n  " shown)
    message(FATAL_ERROR "${count} hand-written ${FORM_NAME}(s); use ${FORM_USE}:\n  ${shown}")
endif()
message(STATUS "${FORM_NAME}: ${checked} files checked, one way")
