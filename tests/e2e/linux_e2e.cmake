# On Linux: the customer's program linked against libtavromgr.so, and the tavro tool without
# --sim, against tavro-vtoken's FUSE tokens. Mounting needs root (CI) or fusermount3; a run
# that cannot mount fails and says why.
add_executable(tavro-e2e-app customer_app.c)
target_include_directories(tavro-e2e-app PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tavro-e2e-app PRIVATE tavromgr)

file(STRINGS ${PROJECT_SOURCE_DIR}/sim/token/software_token.h TAVRO_FACTORY_PIN_LINE
     REGEX "kFactorySuperPin\\[\\] = ")
string(REGEX REPLACE ".*= \"([^\"]*)\".*" "\\1" TAVRO_FACTORY_SUPER_PIN "${TAVRO_FACTORY_PIN_LINE}")
if(NOT TAVRO_FACTORY_PIN_LINE OR TAVRO_FACTORY_SUPER_PIN STREQUAL TAVRO_FACTORY_PIN_LINE)
  message(WARNING "e2e: the software token's factory super PIN was not found; e2e_linux_session will fail")
endif()

# The example that follows a token, built as a customer would build it.
add_executable(tavro-example-follow ${PROJECT_SOURCE_DIR}/examples/follow_token.c)
target_include_directories(tavro-example-follow PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tavro-example-follow PRIVATE tavromgr)

set(TAVRO_E2E_LINUX_SCENARIOS discovery session two-processes unplug timeout presence refresh
  errors example)
if(TARGET tavro)
  list(APPEND TAVRO_E2E_LINUX_SCENARIOS tool no-permission follow)
  set(TAVRO_E2E_TOOL $<TARGET_FILE:tavro>)
else()
  set(TAVRO_E2E_TOOL none)
endif()
foreach(scenario ${TAVRO_E2E_LINUX_SCENARIOS})
  add_test(NAME e2e_linux_${scenario}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_e2e_linux.sh ${scenario}
      ${CMAKE_CURRENT_BINARY_DIR}/linux-${scenario} "${TAVRO_FACTORY_SUPER_PIN}"
      $<TARGET_FILE:tavro-vtoken> $<TARGET_FILE:tavro-e2e-app> ${TAVRO_E2E_TOOL}
      $<TARGET_FILE:tavro-example-follow>)
  # One scenario at a time: their timings assume nobody else holds the exchange lock.
  set_tests_properties(e2e_linux_${scenario} PROPERTIES TIMEOUT 180 RESOURCE_LOCK tavro_e2e_linux
                       LABELS e2e)
endforeach()
