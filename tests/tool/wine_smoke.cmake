# cmake -DTOOL=tavro.exe -DRUNNER=wine-run.sh -DSTORE=dir -P wine_smoke.cmake
file(REMOVE_RECURSE ${STORE})

function(tavro expect)
  execute_process(COMMAND ${RUNNER} ${TOOL} --sim ${STORE} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tavro ${ARGN}: exit status ${status}\n${out}${err}")
  endif()
  if(NOT out MATCHES "${expect}")
    message(FATAL_ERROR "tavro ${ARGN}: expected '${expect}' in:\n${out}")
  endif()
  message(STATUS "tavro ${ARGN}: ok")
endfunction()

tavro("1 token" list)
tavro("application identifier set to \"wine\"" login --super --pin 12345678 appid set wine)
tavro("appid: wine" appid get)
tavro("wrote 5 bytes" file write 1 --text hello)
tavro("^68656c6c6f\r?\n$" file read 1 --count 5)
tavro("1 token plugged in" devices)
tavro("open: yes" uid devices)
tavro("\"changes\":0,\"ended\":\"timeout\"" --json watch --timeout 1)

execute_process(COMMAND ${RUNNER} ${TOOL} --sim ${STORE} login --super --pin wrong
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
if(status EQUAL 0 OR NOT err MATCHES "error 505")
  message(FATAL_ERROR "a wrong super PIN: exit status ${status}\n${err}")
endif()
file(REMOVE_RECURSE ${STORE})
