# Install step: copies the public headers, those that fmdb/fmdb.h reaches, from SOURCE_DIR to
# <prefix>/INCLUDEDIR with their paths. An internal header stays out as long as no public
# header includes it. Arguments: CXX, SOURCE_DIR, BINARY_DIR, INCLUDEDIR, SYSTEM_INCLUDES (a
# list).
set(flags -std=c++17 -I${SOURCE_DIR})
foreach(dir IN LISTS SYSTEM_INCLUDES)
    list(APPEND flags -isystem ${dir})
endforeach()
set(umbrella ${BINARY_DIR}/public_headers.cpp)
file(WRITE ${umbrella} "#include \"fmdb/fmdb.h\"\n")
execute_process(COMMAND ${CXX} ${flags} -MM -MT public ${umbrella}
                RESULT_VARIABLE rc OUTPUT_VARIABLE depends ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list the headers fmdb/fmdb.h includes: ${errors}")
endif()
string(REGEX REPLACE "[ \\\\\n]+" ";" depends "${depends}")
string(LENGTH "${SOURCE_DIR}/" prefix_length)
foreach(header IN LISTS depends)
    string(FIND "${header}" "${SOURCE_DIR}/fmdb/" at)
    if(NOT at EQUAL 0)
        continue()
    endif()
    string(SUBSTRING "${header}" ${prefix_length} -1 relative)
    get_filename_component(relative_dir "${relative}" DIRECTORY)
    file(INSTALL "${header}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${INCLUDEDIR}/${relative_dir}")
endforeach()
