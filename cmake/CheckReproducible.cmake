# Builds the release files once more from a copy of the sources, in other directories, and
# fails unless every file is byte for byte the one in REFERENCE (a SHA256SUMS of an earlier
# build): no time stamps and no build paths in them.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREFERENCE=.../SHA256SUMS -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK_DIR REFERENCE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckReproducible: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS ${REFERENCE})
  message(FATAL_ERROR "CheckReproducible: ${REFERENCE} does not exist; build the release first")
endif()

# Other paths, of other lengths, than the first build's.
set(source ${WORK_DIR}/elsewhere/tavromgr-sources-copy)
set(build ${WORK_DIR}/elsewhere/second-build)
file(REMOVE_RECURSE ${WORK_DIR}/elsewhere)
file(COPY ${SOURCE_DIR}/ DESTINATION ${source}
     REGEX "^${SOURCE_DIR}/(build|\\.git|\\.cache)(/|$)" EXCLUDE)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
                        -DTAVRO_WINDOWS_RELEASE=ON
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckReproducible: configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target release_stage
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckReproducible: the second build failed")
endif()

file(STRINGS ${REFERENCE} first)
file(STRINGS ${build}/stage/SHA256SUMS second)
if(NOT first)
  message(FATAL_ERROR "CheckReproducible: ${REFERENCE} is empty")
endif()
set(differing "")
foreach(line IN LISTS first)
  if(NOT line IN_LIST second)
    string(REGEX REPLACE "^[0-9a-f]+  " "" file "${line}")
    list(APPEND differing ${file})
  endif()
endforeach()
list(LENGTH first first_count)
list(LENGTH second second_count)
if(differing OR NOT first_count EQUAL second_count)
  message(FATAL_ERROR "CheckReproducible: the second build differs: ${differing} "
                      "(${first_count} files, then ${second_count})")
endif()
message(STATUS "CheckReproducible: all ${first_count} files identical")
file(REMOVE_RECURSE ${WORK_DIR}/elsewhere)
