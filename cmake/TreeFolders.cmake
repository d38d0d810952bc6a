# velmora_tree_folders(<root> <built out> <production out>)
#
# The top-level folders of a tree that its build reads, for the checks written in CMake, from the
# one list of what is built: every folder an add_subdirectory call of the tree's top-level
# CMakeLists.txt names, by its first part (`core/velmora-base` is `core`). The production folders
# are those apart from the test folders (tests, bench, fuzz). scripts/tree_folders.py reads the
# same list for the checks written in Python. A tree whose list cannot be read, or names no
# folder, ends the check: reading nothing would pass.
function(velmora_tree_folders root built_out production_out)
    set(listing "${root}/CMakeLists.txt")
    if(NOT EXISTS "${listing}")
        message(FATAL_ERROR "cannot tell the tree's folders: ${listing} does not exist")
    endif()
    file(STRINGS "${listing}" calls REGEX "^[ \t]*add_subdirectory\\(")
    set(built "")
    foreach(call IN LISTS calls)
        string(REGEX REPLACE "^[ \t]*add_subdirectory\\([ \t]*\"?([^ \t\")]+).*$" "\\1" named "${call}")
        string(REGEX REPLACE "^/*([^/]+).*$" "\\1" first "${named}")
        if(first MATCHES "^\\$")
            message(FATAL_ERROR "cannot tell the tree's folders: ${listing} names a folder through a variable (${named})")
        endif()
        list(APPEND built "${first}")
    endforeach()
    list(REMOVE_DUPLICATES built)
    if(NOT built)
        message(FATAL_ERROR "cannot tell the tree's folders: ${listing} names none")
    endif()
    set(production ${built})
    list(REMOVE_ITEM production tests bench fuzz)
    set(${built_out} "${built}" PARENT_SCOPE)
    set(${production_out} "${production}" PARENT_SCOPE)
endfunction()
