# Installs the build to a fresh prefix, then builds examples/list_tokens.c from the installed
# files twice (CMake package, pkg-config) and runs both builds: with no token present each must
# say so and succeed.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR C_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} not given")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_check: failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_no_token program)
  run(${program})
  if(NOT last_output MATCHES "no token found")
    message(FATAL_ERROR "install_check: ${program} said:\n${last_output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/tavromgr.h lib/pkgconfig/tavromgr.pc lib/cmake/TavroMgr/TavroMgrConfig.cmake
                  lib/udev/rules.d/70-tavromgr.rules)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "install_check: ${installed} was not installed")
  endif()
endforeach()

# The CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
expect_no_token(${WORK_DIR}/with-cmake/list_tokens)

# pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${PKG_CONFIG} --cflags --libs tavromgr)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS}")
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${extra} ${SOURCE_DIR}/examples/list_tokens.c
    ${flags} -o ${WORK_DIR}/list_tokens_pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
expect_no_token(${WORK_DIR}/list_tokens_pc)
