# velmora_tree_folders(<root> <built out> <production out>)
#
# The top-level folders of a tree that its build reads, for the checks written in CMake, from the
# one list of what is built, as scripts/tree_folders.py reads it for the checks written in Python
# (every folder an add_subdirectory call of the tree's lists names, by its first part, and every
# top-level folder those lists compile a source from). One reader for both: two would read the
# lists differently. The production folders are those apart from the test folders (tests, bench,
# fuzz). A tree whose lists cannot be read, or name no folder, ends the check: reading less would
# pass.
set(VELMORA_TREE_FOLDERS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/tree_folders.py")

function(velmora_tree_folders root built_out production_out)
    find_program(VELMORA_TREE_FOLDERS_PYTHON NAMES python3 REQUIRED)
    execute_process(COMMAND "${VELMORA_TREE_FOLDERS_PYTHON}" "${VELMORA_TREE_FOLDERS_SCRIPT}" "${root}"
        RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE refused)
    if(NOT status EQUAL 0)
        # Its own words on a line of their own: an error's words are wrapped.
        string(STRIP "${refused}" refused)
        message(NOTICE "${refused}")
        message(FATAL_ERROR "the check cannot tell which folders to read")
    endif()
    string(STRIP "${listed}" listed)
    string(REPLACE "\n" ";" built "${listed}")
    set(production ${built})
    list(REMOVE_ITEM production tests bench fuzz)
    set(${built_out} "${built}" PARENT_SCOPE)
    set(${production_out} "${production}" PARENT_SCOPE)
endfunction()
