# Authenticode-signs every DLL and program under STAGE in place (SHA-256, no time stamp: the
# build has no network) when TAVRO_SIGN_CERT (a PEM certificate chain) and TAVRO_SIGN_KEY (its
# PEM private key) are set, in the environment or as -D; otherwise changes nothing.
# cmake -DSTAGE=... [-DTAVRO_SIGN_CERT=... -DTAVRO_SIGN_KEY=...] -P this
cmake_minimum_required(VERSION 3.25)
foreach(var TAVRO_SIGN_CERT TAVRO_SIGN_KEY)
  if(NOT DEFINED ${var} AND DEFINED ENV{${var}})
    set(${var} "$ENV{${var}}")
  endif()
endforeach()
if(NOT TAVRO_SIGN_CERT AND NOT TAVRO_SIGN_KEY)
  message(STATUS "SignRelease: TAVRO_SIGN_CERT and TAVRO_SIGN_KEY not set, files left unsigned")
  return()
endif()
foreach(var TAVRO_SIGN_CERT TAVRO_SIGN_KEY)
  if(NOT ${var} OR NOT EXISTS "${${var}}")
    message(FATAL_ERROR "SignRelease: ${var} must name a readable PEM file (is '${${var}}')")
  endif()
endforeach()
find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "SignRelease: signing asked for, but osslsigncode is not installed")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false ${STAGE}/*.dll ${STAGE}/*.exe)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "SignRelease: nothing to sign under ${STAGE}")
endif()
foreach(file IN LISTS files)
  set(signed ${file}.signing)
  file(REMOVE ${signed})
  execute_process(
    COMMAND ${OSSLSIGNCODE} sign -certs ${TAVRO_SIGN_CERT} -key ${TAVRO_SIGN_KEY} -h sha256
            -n TavroMgr -in ${file} -out ${signed}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${signed})
    message(FATAL_ERROR "SignRelease: signing ${file} failed:\n${output}")
  endif()
  file(RENAME ${signed} ${file})
endforeach()
list(LENGTH files count)
message(STATUS "SignRelease: ${count} files signed")
