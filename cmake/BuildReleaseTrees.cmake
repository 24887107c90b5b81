# Builds the release files of both widths and installs them into the release's staging folders:
#   STAGE/<arch>/        the library's install tree (bin, lib with the CMake package, include)
#   STAGE/kit/<arch>/    the virtual-token kit's files
#   DEBUG_STAGE/...      the PDB of every shipped file, at the same place as the file
# The compiler and the linker write the paths they were run at into the PDBs, and the files
# name their PDB by its hash; so both trees are configured and built through links at fixed
# paths (FIXED_ROOT/src, FIXED_ROOT/<arch>), one release build at a time on the machine.
# The build honours CMAKE_BUILD_PARALLEL_LEVEL.
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSTAGE=... -DDEBUG_STAGE=... [-DFIXED_ROOT=...] -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BUILD_DIR STAGE DEBUG_STAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildReleaseTrees: ${var} not given")
  endif()
endforeach()
if(NOT DEFINED FIXED_ROOT)
  set(FIXED_ROOT /tmp/tavromgr-release-tree)
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BuildReleaseTrees: ${what} failed")
  endif()
endfunction()

# Points FIXED_ROOT/name at target, replacing what was there.
function(fixed_link name target)
  file(REMOVE ${FIXED_ROOT}/${name})
  file(CREATE_LINK ${target} ${FIXED_ROOT}/${name} SYMBOLIC RESULT rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BuildReleaseTrees: cannot link ${FIXED_ROOT}/${name}: ${rc}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${FIXED_ROOT})
file(LOCK ${FIXED_ROOT}.lock GUARD PROCESS TIMEOUT 7200 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "BuildReleaseTrees: ${FIXED_ROOT}.lock: ${locked}")
endif()
fixed_link(src ${SOURCE_DIR})
file(REMOVE_RECURSE ${STAGE} ${DEBUG_STAGE})

foreach(arch x86 x64)
  if(arch STREQUAL x86)
    set(toolchain mingw-clang-i686.cmake)
  else()
    set(toolchain mingw-clang-x86_64.cmake)
  endif()
  file(MAKE_DIRECTORY ${BUILD_DIR}/${arch})
  fixed_link(${arch} ${BUILD_DIR}/${arch})
  set(tree ${FIXED_ROOT}/${arch})
  # Tools that ask the system for the current folder get the fixed path too.
  set(in_tree ${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E env PWD=${tree})
  run("configuring the ${arch} tree"
      ${in_tree} ${CMAKE_COMMAND} -S ${FIXED_ROOT}/src -B ${tree} -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${FIXED_ROOT}/src/cmake/${toolchain} -DCMAKE_BUILD_TYPE=Release
      -DTAVRO_BUILD_TESTS=OFF)
  run("building the ${arch} tree" ${in_tree} ${CMAKE_COMMAND} --build ${tree})
  # The Python wheel of this width, where the tree knows how to make one.
  file(STRINGS ${tree}/build.ninja wheel_rule REGEX "^build python-wheel:")
  if(wheel_rule)
    run("building the ${arch} Python wheel"
        ${in_tree} ${CMAKE_COMMAND} --build ${tree} --target python-wheel)
  endif()
  run("installing the ${arch} library" ${CMAKE_COMMAND} --install ${tree} --prefix ${STAGE}/${arch})
  foreach(part release kit)
    if(part STREQUAL release)
      set(files ${STAGE}/${arch}/bin)
      set(debug ${DEBUG_STAGE}/${arch}/bin)
    else()
      set(files ${STAGE}/kit/${arch})
      set(debug ${DEBUG_STAGE}/kit/${arch})
    endif()
    if(part STREQUAL kit)
      run("installing the ${arch} kit"
          ${CMAKE_COMMAND} --install ${tree} --component kit --prefix ${files})
    endif()
    run("installing the ${arch} ${part} debug files"
        ${CMAKE_COMMAND} --install ${tree} --component ${part}-debug --prefix ${debug})
  endforeach()
endforeach()
file(LOCK ${FIXED_ROOT}.lock RELEASE)
