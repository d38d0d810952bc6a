# velmora_discover_tests(<test target> [gtest_discover_tests options...])
#
# Lists the program's cases when ctest starts. A sanitizer build on a busy machine can take
# longer to list them than the module's default 5 s, and a listing that times out drops the
# whole program from the run, so it gets as long as a test does.
#
# A program labelled "gui" runs each of its tests on an X display of its own.
#
# A sanitized program runs several times slower and takes seconds only to start, so in such a
# build each test's TIMEOUT is five times the one given.
function(velmora_discover_tests target)
    cmake_parse_arguments(DISCOVER "" "" "PROPERTIES" ${ARGN})
    set(properties ${DISCOVER_PROPERTIES})
    list(FIND properties TIMEOUT at)
    if((VELMORA_SANITIZE OR VELMORA_TSAN) AND at GREATER_EQUAL 0)
        math(EXPR value_at "${at} + 1")
        list(GET properties ${value_at} seconds)
        math(EXPR seconds "${seconds} * 5")
        list(REMOVE_AT properties ${value_at})
        list(INSERT properties ${value_at} ${seconds})
    endif()
    # A program whose tests drive windows runs each test on an X display of its own, so that
    # they can run side by side (`ctest -j`) without moving each other's pointer.
    list(FIND properties LABELS labels_at)
    if(labels_at GREATER_EQUAL 0)
        math(EXPR value_at "${labels_at} + 1")
        list(GET properties ${value_at} labels)
        if(labels STREQUAL "gui")
            set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/own-display")
        endif()
    endif()
    if(properties)
        set(properties PROPERTIES ${properties})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        ${DISCOVER_UNPARSED_ARGUMENTS} ${properties})
endfunction()

# velmora_component(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...]
#                   [TEST_PROPERTIES <property> <value>...] [AREAS <folders>...])
#
# Builds the component in the current directory as the static library <name> from src/*.cpp,
# with include/ as its public interface, and, when tests are on, the test executable
# <name>-tests from tests/*.cpp, registered with CTest test by test. A component that holds
# several subsystems names one folder per subsystem in AREAS, lowest layer first; src/<area>/*.cpp
# and tests/<area>/*.cpp then belong to the library and the test executable as well, and a test
# checks that no area includes the headers of an area listed after it.
function(velmora_component name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_PROPERTIES;AREAS" ${ARGN})
    set(source_globs "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
    set(test_globs "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    foreach(area IN LISTS ARG_AREAS)
        list(APPEND source_globs "${CMAKE_CURRENT_SOURCE_DIR}/src/${area}/*.cpp")
        list(APPEND test_globs "${CMAKE_CURRENT_SOURCE_DIR}/tests/${area}/*.cpp")
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name}
            PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
            PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        # A component that is only headers so far.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    endif()

    velmora_include_scope(${name} ROOT include HEADERS include SOURCES src SEARCH src)

    # The areas form layers, lowest first in AREAS: an include against that order fails the run.
    if(VELMORA_TESTS AND ARG_AREAS)
        string(REGEX REPLACE "^velmora-" "velmora/" include_prefix "${name}")
        add_test(NAME ${name}.area_layers
            COMMAND "${CMAKE_COMMAND}" "-DDIR=${CMAKE_CURRENT_SOURCE_DIR}" "-DPREFIX=${include_prefix}"
                "-DAREAS=${ARG_AREAS}" -P "${PROJECT_SOURCE_DIR}/cmake/check_area_layers.cmake")
        set_tests_properties(${name}.area_layers PROPERTIES LABELS "${name}")
    endif()

    file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
    if(VELMORA_TESTS AND tests)
        add_executable(${name}-tests ${tests})
        target_include_directories(${name}-tests PRIVATE
            "${CMAKE_CURRENT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}/tests")
        target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
            velmora-test-support GTest::gtest GTest::gmock GTest::gtest_main)
        target_compile_definitions(${name}-tests PRIVATE
            VELMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
        velmora_discover_tests(${name}-tests
            PROPERTIES LABELS "${name}" TIMEOUT 120 ${ARG_TEST_PROPERTIES})
    endif()
endfunction()
# velmora_include_scope(<target> [ROOT <folder>] [HEADERS <folders>...] [SOURCES <folders>...]
#                       [SEARCH <folders>...])
#
# Names the folders, relative to the current source folder, whose includes may name only the
# components <target> links (cmake/check_component_includes.cmake, run by tests/component_includes/):
# ROOT is the folder its includers name its headers from, HEADERS those of its public headers,
# SOURCES those of its sources and private headers, SEARCH its private include folders. Every
# component names its include/ and src/; a library built beside a component from a sub-folder
# of it names that sub-folder.
function(velmora_include_scope target)
    cmake_parse_arguments(ARG "" "ROOT" "HEADERS;SOURCES;SEARCH" ${ARGN})
    file(RELATIVE_PATH here "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY VELMORA_INCLUDE_SCOPES ${target})
    foreach(kind ROOT HEADERS SOURCES SEARCH)
        set(folders "")
        foreach(folder IN LISTS ARG_${kind})
            list(APPEND folders "${here}/${folder}")
        endforeach()
        set_property(GLOBAL PROPERTY VELMORA_INCLUDE_SCOPE_${target}_${kind} "${folders}")
    endforeach()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/EmbedScripts.cmake")

# velmora_embed_text(<target> <input file> <namespace> <symbol>)
#
# Compiles the file's bytes into <target> as `char const <namespace>::<symbol>[]`, regenerated
# whenever the file changes.
function(velmora_embed_text target input namespace symbol)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp")
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DSYMBOL=${symbol}
                -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
        DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()

# velmora_targets_below(<dir> <out> <types>): the targets defined in dir and the folders below
# it whose TYPE matches the regular expression types.
function(velmora_targets_below dir out types)
    get_property(defined DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(targets "")
    foreach(target IN LISTS defined)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "${types}")
            list(APPEND targets ${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        velmora_targets_below("${sub}" below "${types}")
        list(APPEND targets ${below})
    endforeach()
    set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# In the test build the tests' own code compiles unoptimised: it is most of what that build
# compiles, faster so, and a test body runs once where the code under test it calls,
# optimised as before, does the work. Walks every target below dir.
function(velmora_unoptimised_test_code dir)
    velmora_targets_below("${dir}" targets "^(EXECUTABLE|STATIC_LIBRARY)$")
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        if(sources MATCHES "(^|;|/)tests/" OR source_dir MATCHES "/tests(/|$)")
            target_compile_options(${target} PRIVATE $<$<CONFIG:Test>:-O0>)
        endif()
    endforeach()
endfunction()

# velmora_test_unity_batches(<dir> <size>): the test executables below dir merge <size> of their
# sources to a unit. A test source is mostly the headers it shares with the others of its
# executable (GoogleTest, the fixtures, the component's interface), read once a unit, and its own
# code compiles unoptimised: fewer, larger units read them fewer times.
function(velmora_test_unity_batches dir size)
    velmora_targets_below("${dir}" targets "^EXECUTABLE$")
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        if(sources MATCHES "(^|;|/)tests/" OR source_dir MATCHES "/tests(/|$)")
            set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
        endif()
    endforeach()
endfunction()
