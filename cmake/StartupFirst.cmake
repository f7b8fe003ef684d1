# fmdb_startup_first(<list> <sources...>): moves the given sources (relative to the current
# source folder) to the front of the list. The linker lays out code in the order of its objects,
# so the code a program runs to open the pool and take a connection shares a few pages, and the
# pages of the rest of a library are not touched, nor mapped, until they are used.
function(fmdb_startup_first list)
    list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    foreach(file IN LISTS ARGN)
        cmake_path(NORMAL_PATH file)
        if(NOT file IN_LIST ${list})
            message(FATAL_ERROR "fmdb_startup_first: ${file} is not a source of ${list}")
        endif()
        list(APPEND first ${file})
    endforeach()
    set(sources ${first} ${${list}})
    list(REMOVE_DUPLICATES sources)
    set(${list} ${sources} PARENT_SCOPE)
endfunction()
