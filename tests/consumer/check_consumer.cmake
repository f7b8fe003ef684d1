# Installs the build tree into a scratch prefix and builds tests/consumer against it, with the
# CMake package and with pkg-config; checks that only public headers and the tool are installed.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build
                        -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer build failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer run failed: ${rc}")
endif()
message(STATUS "consumer ran: ${out}")

# The install holds the public headers only: the umbrella header compiles on its own, and the
# library's internal headers (trace macro, INI reader, wipe helpers, engine drivers) are absent.
set(include_dir ${WORK_DIR}/prefix/include)
file(WRITE ${WORK_DIR}/umbrella.cpp "#include <fmdb/fmdb.h>\n")
execute_process(COMMAND ${CXX} -std=c++17 -I${include_dir} -fsyntax-only ${WORK_DIR}/umbrella.cpp
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed fmdb/fmdb.h does not compile on its own: ${rc}")
endif()
foreach(internal common/FMDBTrace.h platform/host/HostConfig.h platform/sqlapi/SecretWipe.h
                 platform/host/ConnPool.h platform/host/CipherModule.h FMDBTools/SqlNames.h
                 platform/sqlapi/drivers/sqlite/connection.h)
    if(EXISTS ${include_dir}/fmdb/${internal})
        message(FATAL_ERROR "the internal header fmdb/${internal} was installed")
    endif()
endforeach()

# A consumer built with pkg-config works as the CMake one does.
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${WORK_DIR}/prefix/lib/pkgconfig
                        ${PKG_CONFIG} --cflags --libs fmdb
                RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know the installed fmdb: ${rc}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -std=c++17 ${SOURCE_DIR}/tests/consumer/main.cpp ${flags}
                        -Wl,-rpath,${WORK_DIR}/prefix/lib -o ${WORK_DIR}/consumer_pkgconfig
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer build with pkg-config failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/consumer_pkgconfig RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer built with pkg-config failed to run: ${rc}")
endif()

# The tool is installed and runs from the prefix.
execute_process(COMMAND ${WORK_DIR}/prefix/bin/fmdbctl --version RESULT_VARIABLE rc
                OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed fmdbctl does not run: ${rc}")
endif()
message(STATUS "consumer with pkg-config ran; ${version}")
