# Builds the release files once more from a copy of the sources, in other directories, and
# fails unless every file is byte for byte the one in REFERENCE and DEBUG_REFERENCE (the
# SHA256SUMS of an earlier build's archive and debug archive): no time stamps and no build
# paths in them. The copy has no history: the first build's commit and source date are given.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREFERENCE=... -DDEBUG_REFERENCE=... -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK_DIR REFERENCE DEBUG_REFERENCE)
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
get_filename_component(stage ${REFERENCE} DIRECTORY)
file(STRINGS ${stage}/BUILDINFO.txt commit REGEX "^commit: ")
file(STRINGS ${stage}/BUILDINFO.txt date REGEX "^source date: ")
string(REGEX REPLACE "^commit: " "" commit "${commit}")
string(REGEX REPLACE "^source date: " "" date "${date}")
execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVRO_SOURCE_COMMIT=${commit}
                        SOURCE_DATE_EPOCH=${epoch} --unset=TAVRO_SIGN_CERT --unset=TAVRO_SIGN_KEY
                        ${CMAKE_COMMAND} --build ${build} --target release_stage
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckReproducible: the second build failed")
endif()

file(STRINGS ${REFERENCE} first)
file(STRINGS ${build}/stage/SHA256SUMS second)
get_filename_component(debug_name ${DEBUG_REFERENCE} DIRECTORY)
get_filename_component(debug_name ${debug_name} NAME)
file(STRINGS ${DEBUG_REFERENCE} debug_first)
file(STRINGS ${build}/debug-stage/${debug_name}/SHA256SUMS debug_second)
foreach(line IN LISTS debug_first)
  list(APPEND first "${line} (debug)")
endforeach()
foreach(line IN LISTS debug_second)
  list(APPEND second "${line} (debug)")
endforeach()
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
