# cmake -DROOT=<source tree> -DDIRS=<a;b;...> -P check_json_and_threads.cmake
#
# Small things are done one way: JSON text is read through the project's readers (with their
# nesting limit) and threads start through base::Thread or base::run_async (with a name). This
# check fails when a hand-written form appears in a production source (any .cpp or .h below the DIRS of ROOT,
# tests/ folders excepted) outside the helper's own file and the short list below.
#
# Each rule is "name|regex"; each allowed entry is "file|rule name|reason", the file relative
# to ROOT. A line is checked with comments after // left out. CMake's regular expressions have
# no word boundary: "(^|[^A-Za-z0-9_])" stands in front of a name.
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT DIRS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_one_way: ${var} is not set")
    endif()
endforeach()
get_filename_component(ROOT "${ROOT}" REALPATH)

set(B "(^|[^A-Za-z0-9_])")
set(RULES
    # nlohmann's reader by any of its names; its (callback, allow_exceptions) form whatever
    # the receiver is called.
    "raw JSON parse|nlohmann::(ordered_)?json::parse[ \t]*\\("
    "raw JSON parse|${B}(Value|Json|Ordered)::parse[ \t]*\\("
    "raw JSON parse|::parse[ \t]*\\(.*,[ \t]*nullptr[ \t]*,[ \t]*(false|true)[ \t]*\\)"
    # `json::parse` is the project's reader, except where `json` names nlohmann's type.
    "raw JSON parse in a file that aliases json to nlohmann|${B}json::parse[ \t]*\\("
    "raw thread|${B}std::j?thread[ \t]*[({&*,]"
    "raw thread|${B}std::j?thread[ \t]+[A-Za-z_]"
    "raw thread|${B}std::j?thread[ \t]*>"
    "raw thread|${B}std::j?thread[ \t]*\\(\\)"
    "raw thread|${B}pthread_create[ \t]*\\("
    # std::async's threads carry no name: base::run_async starts a named one.
    "raw thread|${B}std::async[ \t]*\\("
)
set(ALLOWED
    "core/velmora-json/src/parse.cpp|raw JSON parse|the project's readers: nlohmann's reader held to the nesting limit"
    "core/velmora-base/src/thread.cpp|raw thread|base::Thread itself"
)

include("${CMAKE_CURRENT_LIST_DIR}/one_way_sources.cmake")
one_way_sources(sources "${ROOT}" "${DIRS}")
list(LENGTH sources checked)
set(violations "")
foreach(shown IN LISTS sources)
    file(READ "${ROOT}/${shown}" text)
    # Most files name neither: they are not read line by line.
    if(NOT text MATCHES "parse|thread|async")
        continue()
    endif()
    set(aliases_json FALSE)
    if(text MATCHES "using[ \t]+json[ \t]*=[ \t]*(::)?nlohmann::" OR text MATCHES "using[ \t]+nlohmann::json[ \t]*;")
        set(aliases_json TRUE)
    endif()
    # One list element a line: the characters CMake's lists treat specially stand in for
    # themselves until a line is shown.
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<bracket>" text "${text}")
    string(REPLACE "]" "<end-bracket>" text "${text}")
    string(REPLACE "\\" "<backslash>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(NOT line MATCHES "parse|thread|async")
            continue()
        endif()
        string(REGEX REPLACE "//.*$" "" code "${line}")
        foreach(rule IN LISTS RULES)
            # Split at the first bar: the pattern has bars of its own.
            string(FIND "${rule}" "|" bar)
            string(SUBSTRING "${rule}" 0 ${bar} name)
            math(EXPR bar "${bar} + 1")
            string(SUBSTRING "${rule}" ${bar} -1 pattern)
            if(NOT code MATCHES "${pattern}")
                continue()
            endif()
            if(name MATCHES "aliases json")
                if(NOT aliases_json OR code MATCHES "velmora::json::parse")
                    continue()
                endif()
                set(name "raw JSON parse")
            endif()
            if(name STREQUAL "raw thread" AND code MATCHES "std::thread::(id|hardware_concurrency)")
                continue()
            endif()
            set(allowed FALSE)
            foreach(entry IN LISTS ALLOWED)
                string(REPLACE "|" ";" fields "${entry}")
                list(GET fields 0 allowed_file)
                list(GET fields 1 allowed_rule)
                if(shown STREQUAL allowed_file AND name STREQUAL allowed_rule)
                    set(allowed TRUE)
                endif()
            endforeach()
            if(NOT allowed)
                string(STRIP "${line}" quoted)
                list(APPEND violations "${shown}:${number}: ${name}: ${quoted}")
            endif()
            break()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n  " listed)
    string(REPLACE "<semicolon>" ";" listed "${listed}")
    string(REPLACE "<bracket>" "[" listed "${listed}")
    string(REPLACE "<end-bracket>" "]" listed "${listed}")
    string(REPLACE "<backslash>" "\\" listed "${listed}")
    message(FATAL_ERROR "${count} hand-written form(s) where the tree has one way (the JSON readers of "
        "<velmora/json/text.h> and <velmora/json/lenient.h>, base::Thread of <velmora/base/thread.h> and "
        "base::run_async of <velmora/base/async.h>):\n  ${listed}")
endif()
message(STATUS "one way: ${checked} files checked")
