# The release's checks, run by the windows-release test preset after packaging: the guide
# against the archive, every shipped PE file, signing with a throwaway CA, and the example
# built from the archive alone and run under Wine against the archive's kit. Included by
# WindowsRelease.cmake.
enable_testing()
set(archive ${CMAKE_BINARY_DIR}/${archive_name}.zip)
set(python /usr/bin/python3)
set(release_tests ${PROJECT_SOURCE_DIR}/tests/release)

add_test(NAME release_readme
  COMMAND ${python} ${release_tests}/check_readme.py ${archive} ${debug_archive})
add_test(NAME release_pe_files
  COMMAND ${python} ${release_tests}/check_pe_files.py ${archive} ${debug_archive}
          ${PROJECT_VERSION})
add_test(NAME release_signing
  COMMAND ${release_tests}/check_signing.sh ${stage} ${CMAKE_BINARY_DIR}/signing-check
          ${PROJECT_SOURCE_DIR})
add_test(NAME release_example
  COMMAND ${release_tests}/run_example.sh ${archive} ${CMAKE_BINARY_DIR}/example-check
          ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(release_example PROPERTIES TIMEOUT 900
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
set_tests_properties(release_readme release_pe_files release_signing PROPERTIES TIMEOUT 300)

# Two builds of these sources in other directories give the same files, byte for byte,
# debug files included.
add_test(NAME release_reproducible
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/repro
          -DREFERENCE=${stage}/SHA256SUMS -DDEBUG_REFERENCE=${debug_stage}/SHA256SUMS
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckReproducible.cmake)
set_tests_properties(release_reproducible PROPERTIES TIMEOUT 2400 LABELS slow)
