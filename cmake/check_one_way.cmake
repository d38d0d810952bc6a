# cmake -DROOT=<tree> -DRULES=<rules file> [-DDIRS=<a;b;...>] [-DPATTERNS_ONLY=ON] -P check_one_way.cmake
#
# Small things are done one way, through a helper with a home of its own; this check keeps the
# hand-written form from coming back where it has no symbol of its own (a hand loop, an early
# return). A call of a function is held on the compiled objects instead (scripts/check-symbols.py,
# cmake/one_way/symbols.txt). The rules file (one per form, in cmake/one_way/) sets:
#   FORM_NAME      what the form is, for the failure lines
#   FORM_PATTERNS  regular expressions, each matching the hand-written form on a line
#   FORM_AFTER     optional pairs of a regular expression over the line of code before (blank and
#                  comment lines are passed over) and one over the line: a form written over two
#                  lines
#   FORM_USE       what to use instead
#   FORM_ALLOWED   pairs of a file (relative to ROOT) and the reason it may write the form: the
#                  helper's own file first, then the few that must. Only the lines of such a file
#                  that carry the marker "// one way:" (and the reason after it) may write the form:
#                  a new use in the same file is a use like any other.
#   FORM_DIRS      optional: the folders the form is kept out of, where they are not the
#                  production ones the tree's build names (cmake/TreeFolders.cmake): a form
#                  that only one kind of program writes
#   FORM_HOME      optional: folders (relative to ROOT) where the form is at home and that are not
#                  read (a type's own component, for a type kept out of the others)
#   FORM_FILES     optional pairs of a file (relative to ROOT) and the reason the whole file may
#                  write the form: for a name a file's signatures carry rather than one line's
#                  work. Fails when a listed file no longer writes it (the entry is then stale).
#   FORM_COUNTED   optional: how the failure counts what it found (default "hand-written
#                  <FORM_NAME>(s)")
# Every .cpp, .h, .hpp and .inc below the DIRS of ROOT is read, apart from tests (a `tests`
# folder); a line that starts as a comment is skipped and the rest of a line after // is left
# out. Fails with one line per use outside the allowed lines, and when an allowed file no longer
# writes the form on a marked line (the entry is then stale). PATTERNS_ONLY reads the patterns
# alone, for a fixture tree that holds none of the allowed files. CMake's regular expressions have
# no word boundary: a rules file writes "(^|[^A-Za-z0-9_])" in front of a name.
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT RULES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_one_way: ${var} is not set")
    endif()
endforeach()
get_filename_component(ROOT "${ROOT}" REALPATH)
set(FORM_AFTER "")
set(FORM_DIRS "")
set(FORM_HOME "")
set(FORM_FILES "")
set(FORM_COUNTED "")
include("${RULES}")
if(NOT DEFINED DIRS)
    set(DIRS ${FORM_DIRS})
    if(NOT DIRS)
        include("${CMAKE_CURRENT_LIST_DIR}/TreeFolders.cmake")
        velmora_tree_folders("${ROOT}" built_folders DIRS)
    endif()
endif()
foreach(var FORM_NAME FORM_PATTERNS FORM_USE FORM_ALLOWED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_one_way: ${RULES} does not set ${var}")
    endif()
endforeach()

# Pairs of a name and its value, each value required: the allowed files with their reasons, the
# file patterns with their line patterns.
function(one_way_pairs out_first out_second pairs what)
    list(LENGTH pairs length)
    math(EXPR odd "${length} % 2")
    if(odd)
        message(FATAL_ERROR "check_one_way: ${what} of ${RULES} is not pairs")
    endif()
    set(firsts "")
    set(seconds "")
    set(index 0)
    while(index LESS length)
        list(GET pairs ${index} first)
        math(EXPR second_index "${index} + 1")
        list(GET pairs ${second_index} second)
        if(second STREQUAL "")
            message(FATAL_ERROR "check_one_way: ${first} has an empty pair in ${what} of ${RULES}")
        endif()
        list(APPEND firsts "${first}")
        list(APPEND seconds "${second}")
        math(EXPR index "${index} + 2")
    endwhile()
    set(${out_first} "${firsts}" PARENT_SCOPE)
    set(${out_second} "${seconds}" PARENT_SCOPE)
endfunction()
one_way_pairs(allowed allowed_reasons "${FORM_ALLOWED}" FORM_ALLOWED)
one_way_pairs(before_patterns after_patterns "${FORM_AFTER}" FORM_AFTER)
one_way_pairs(whole_files whole_file_reasons "${FORM_FILES}" FORM_FILES)
if(PATTERNS_ONLY)
    set(allowed "")
    set(whole_files "")
endif()
if(FORM_COUNTED STREQUAL "")
    set(FORM_COUNTED "hand-written ${FORM_NAME}(s)")
endif()
# A file that matches none of the line patterns anywhere is not read line by line. Each is tried
# alone: CMake's regular expressions hold ten groups at most.
set(file_gates ${FORM_PATTERNS})
# A line's own start means nothing over a whole file.
foreach(pattern IN LISTS after_patterns)
    string(REGEX REPLACE "^\\^" "" pattern "${pattern}")
    list(APPEND file_gates "${pattern}")
endforeach()

set(globs "")
foreach(dir IN LISTS DIRS)
    list(APPEND globs "${ROOT}/${dir}/*.cpp" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.hpp" "${ROOT}/${dir}/*.inc")
endforeach()
file(GLOB_RECURSE found LIST_DIRECTORIES false ${globs})
set(sources "")
foreach(file IN LISTS found)
    file(RELATIVE_PATH shown "${ROOT}" "${file}")
    if(shown MATCHES "(^|/)tests/")
        continue()
    endif()
    set(at_home OFF)
    foreach(home IN LISTS FORM_HOME)
        string(FIND "${shown}" "${home}/" home_at)
        if(home_at EQUAL 0)
            set(at_home ON)
        endif()
    endforeach()
    if(NOT at_home)
        list(APPEND sources "${shown}")
    endif()
endforeach()
list(LENGTH sources checked)
set(violations "")
set(used_allowed "")
set(used_whole_files "")
foreach(shown IN LISTS sources)
    file(READ "${ROOT}/${shown}" text)
    # One list element a line: the characters CMake's lists treat specially stand in for
    # themselves until a line is shown. A gate may be written for either form of the text.
    set(listed "${text}")
    string(REPLACE ";" "<semicolon>" listed "${listed}")
    string(REPLACE "[" "<bracket>" listed "${listed}")
    string(REPLACE "]" "<end-bracket>" listed "${listed}")
    string(REPLACE "\\" "<backslash>" listed "${listed}")
    set(gated OFF)
    foreach(gate IN LISTS file_gates)
        if(text MATCHES "${gate}" OR listed MATCHES "${gate}")
            set(gated ON)
            break()
        endif()
    endforeach()
    if(NOT gated)
        continue()
    endif()
    set(patterns ${FORM_PATTERNS})
    string(REPLACE "\n" ";" lines "${listed}")
    list(FIND allowed "${shown}" allowed_at)
    list(FIND whole_files "${shown}" whole_file_at)
    set(number 0)
    set(current "")
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        # The line of code before this one, for the forms written over two lines.
        if(before_patterns AND NOT line MATCHES "^[ \t]*(//|\\*|/\\*|$)")
            set(previous "${current}")
            string(REGEX REPLACE "//.*$" "" current "${line}")
        endif()
        if(line MATCHES "^[ \t]*(//|\\*|/\\*)")
            continue()
        endif()
        string(REGEX REPLACE "//.*$" "" code "${line}")
        set(matched OFF)
        foreach(pattern IN LISTS patterns)
            if(code MATCHES "${pattern}")
                set(matched ON)
                break()
            endif()
        endforeach()
        set(index 0)
        foreach(before IN LISTS before_patterns)
            list(GET after_patterns ${index} after)
            if(NOT matched AND code MATCHES "${after}" AND previous MATCHES "${before}")
                set(matched ON)
            endif()
            math(EXPR index "${index} + 1")
        endforeach()
        if(matched)
            if(whole_file_at GREATER -1)
                list(APPEND used_whole_files "${shown}")
            elseif(allowed_at GREATER -1 AND line MATCHES "// one way: ")
                list(APPEND used_allowed "${shown}")
            else()
                string(STRIP "${line}" quoted)
                list(APPEND violations "${shown}:${number}: ${quoted}")
            endif()
        endif()
    endforeach()
endforeach()

foreach(file IN LISTS allowed)
    list(FIND used_allowed "${file}" used)
    if(used EQUAL -1)
        list(APPEND violations "${file}: allowed to write the ${FORM_NAME} by hand but no longer does on a line marked \"// one way:\" (take it off the list)")
    endif()
endforeach()

foreach(file IN LISTS whole_files)
    list(FIND used_whole_files "${file}" used)
    if(used EQUAL -1)
        list(APPEND violations "${file}: listed as writing the ${FORM_NAME} but no longer does (take it off the list)")
    endif()
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n  " listed)
    string(REPLACE "<semicolon>" ";" listed "${listed}")
    string(REPLACE "<bracket>" "[" listed "${listed}")
    string(REPLACE "<end-bracket>" "]" listed "${listed}")
    string(REPLACE "<backslash>" "\\" listed "${listed}")
    message(FATAL_ERROR "${count} ${FORM_COUNTED}; use ${FORM_USE}:\n  ${listed}")
endif()
message(STATUS "${FORM_NAME}: ${checked} files checked, one way")
