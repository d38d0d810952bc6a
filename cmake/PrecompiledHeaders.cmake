# velmora_precompiled_headers(<dir>)
#
# Every merged unit of the test build read JSON, fmt, (in the tests) GoogleTest and the parts of
# the standard library most sources use anew: a fifth of a test unit's compile, and the build has
# some four hundred units. Those headers are compiled once instead, into a precompiled header that
# the targets reuse. GCC takes a precompiled header only where what it was made with and what
# the unit is compiled with agree on the macros it reads (the optimisation level, fmt's
# shared-library macro, GoogleTest's, `-pthread`'s) and reads the headers again, with a warning,
# where they do not, so the targets are grouped by those flags and each group reuses the header
# of a target of its own with the same flags: one compile of the headers per group.
#
# The headers come ahead of a unit's own includes, so a source that forgot one would still
# compile here: tests/precompiled_includes reads the sources of every target given the header for
# a use of one of the libraries that names none of its headers, and the builds without merged
# units (release, benchmarks) use none, each source compiling with only what it includes. Walks
# every target below dir; a source opts out with the source property SKIP_PRECOMPILE_HEADERS.
set(VELMORA_PCH_LIBRARY_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <deque> <expected> <filesystem>
    <fstream> <functional> <future> <map> <memory> <mutex> <optional> <random> <regex> <set> <span> <sstream>
    <string> <string_view> <thread> <unordered_map> <variant> <vector> <nlohmann/json.hpp> <fmt/format.h>)
set(VELMORA_PCH_TEST_HEADERS ${VELMORA_PCH_LIBRARY_HEADERS} <gtest/gtest.h>)

# The compile side of what <target> links: the definitions and options its linked targets hand
# on, followed through their interfaces (a static library's private links reach only its link).
function(velmora_pch_usage_requirements target out)
    set(seen "")
    set(flags "")
    get_target_property(pending ${target} LINK_LIBRARIES)
    if(NOT pending)
        set(pending "")
    endif()
    while(pending)
        list(POP_FRONT pending item)
        if(item MATCHES "^\\$<LINK_ONLY:" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${item}")
        # A module's imported target lives in the folder that looked the module up; the flags
        # it hands on are kept in the cache, under a prefix that another folder may reuse for
        # other modules, whose flags then stand for these (GCC warns of the header not used).
        if(NOT TARGET "${item}")
            if(item MATCHES "^PkgConfig::(.+)$")
                list(APPEND flags $CACHE{${CMAKE_MATCH_1}_CFLAGS_OTHER})
            endif()
            continue()
        endif()
        get_target_property(aliased "${item}" ALIASED_TARGET)
        if(aliased)
            set(item "${aliased}")
        endif()
        foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
            get_target_property(values "${item}" ${property})
            if(values)
                list(APPEND flags ${values})
            endif()
        endforeach()
        get_target_property(next "${item}" INTERFACE_LINK_LIBRARIES)
        if(next)
            list(APPEND pending ${next})
        endif()
    endwhile()
    set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# The number of compiles of <target>'s sources: one a merged unit, one each source compiled alone.
function(velmora_pch_compiles target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    set(alone 0)
    set(merged 0)
    if(disabled)
        set(sources "")
    endif()
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.(cpp|cxx|cc)$" OR source MATCHES "^\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
        get_source_file_property(header_only "${source}" TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
        get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(header_only)
            continue()
        elseif(unity AND NOT skip)
            math(EXPR merged "${merged} + 1")
        else()
            math(EXPR alone "${alone} + 1")
        endif()
    endforeach()
    if(merged GREATER 0 AND batch GREATER 0)
        math(EXPR merged "(${merged} + ${batch} - 1) / ${batch}")
    endif()
    math(EXPR compiles "${alone} + ${merged}")
    set(${out} ${compiles} PARENT_SCOPE)
endfunction()

function(velmora_precompiled_headers dir)
    velmora_targets_below("${dir}" targets "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
    # First the groups and how many compiles each would serve: the header takes as long to make
    # as some three units take to read it, so a group of fewer compiles reads the headers itself.
    set(groups "")
    foreach(target IN LISTS targets)
        get_target_property(options ${target} COMPILE_OPTIONS)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        velmora_pch_usage_requirements(${target} inherited)
        # The flags that decide whether GCC takes the header: those the headers read.
        set(key "")
        foreach(flag IN LISTS options definitions inherited)
            if(flag MATCHES "^(-pthread|-O[0-3gs]|\\$<\\$<CONFIG:[A-Za-z]+>:-O[0-3gs]>|-f(no-)?(exceptions|rtti|sanitize.*)|(-D)?(FMT|GTEST|JSON|NLOHMANN)_[A-Za-z0-9_]*(=.*)?)$")
                list(APPEND key "${flag}")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES key)
        list(SORT key)
        set(headers ${VELMORA_PCH_LIBRARY_HEADERS})
        if(key MATCHES "GTEST_")
            set(headers ${VELMORA_PCH_TEST_HEADERS})
        endif()
        string(MD5 group "${key};${headers}")
        string(SUBSTRING "${group}" 0 8 group)
        set(group_of_${target} ${group})
        set(key_of_${target} "${key}")
        set(headers_of_${target} "${headers}")
        velmora_pch_compiles(${target} compiles)
        if(NOT group IN_LIST groups)
            list(APPEND groups ${group})
            set(compiles_of_${group} 0)
        endif()
        math(EXPR compiles_of_${group} "${compiles_of_${group}} + ${compiles}")
    endforeach()

    foreach(target IN LISTS targets)
        set(group ${group_of_${target}})
        set(key "${key_of_${target}}")
        set(headers "${headers_of_${target}}")
        set(donor velmora-pch-${group})
        if(compiles_of_${group} LESS 4)
            # Too few compiles for the header to pay: the sources read what they include.
        elseif(NOT TARGET ${donor})
            # A target of no sources of its own but an empty one, made only for the header, so
            # that the group's units wait for nothing else.
            set(empty "${PROJECT_BINARY_DIR}/pch/empty.cpp")
            if(NOT EXISTS "${empty}")
                file(WRITE "${empty}" "")
            endif()
            add_library(${donor} OBJECT "${empty}")
            set(donor_definitions "")
            set(donor_options "")
            foreach(flag IN LISTS key)
                if(flag MATCHES "^-D(.*)$")
                    list(APPEND donor_definitions "${CMAKE_MATCH_1}")
                elseif(flag MATCHES "^(-|\\$<)")
                    list(APPEND donor_options "${flag}")
                else()
                    list(APPEND donor_definitions "${flag}")
                endif()
            endforeach()
            target_compile_definitions(${donor} PRIVATE ${donor_definitions})
            target_compile_options(${donor} PRIVATE ${donor_options})
            target_precompile_headers(${donor} PRIVATE ${headers})
        endif()
        if(TARGET ${donor})
            target_precompile_headers(${target} REUSE_FROM ${donor})
        endif()

        # The sources and include folders of the target, for the check that each source names
        # the headers of what it uses (cmake/check_precompiled_includes.cmake).
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set(own_sources "")
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
            cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" generated)
            if(NOT generated)
                list(APPEND own_sources "${source}")
            endif()
        endforeach()
        file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/pch/targets/${target}.cmake"
            CONTENT "set(SOURCES \"${own_sources}\")\nset(SEARCH \"$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>\")\n")
    endforeach()
endfunction()
