# The Windows release: TavroMgr-<version>-windows.zip, what ships, and
# TavroMgr-<version>-windows-debug.zip, the PDBs of its DLLs and programs. This tree is built
# twice (32- and 64-bit, clang and lld, release files only, no tests), the files staged, signed
# when TAVRO_SIGN_CERT and TAVRO_SIGN_KEY name a certificate chain and its key, checksummed,
# and CPack's ZIP generator run over the staged tree. Used instead of the normal build when
# TAVRO_WINDOWS_RELEASE is on (the windows-release presets).
set(archive_name TavroMgr-${PROJECT_VERSION}-windows)
set(stage ${CMAKE_BINARY_DIR}/stage)
set(debug_top ${CMAKE_BINARY_DIR}/debug-stage)
set(debug_stage ${debug_top}/${archive_name})
set(debug_archive ${CMAKE_BINARY_DIR}/${archive_name}-debug.zip)
set(scripts ${PROJECT_SOURCE_DIR}/cmake)

add_custom_target(release_stage ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSTAGE=${stage} -DDEBUG_STAGE=${debug_stage} -P ${scripts}/BuildReleaseTrees.cmake
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSTAGE=${stage} -DVERSION=${PROJECT_VERSION} -P ${scripts}/StageReleaseFiles.cmake
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -P ${scripts}/SignRelease.cmake
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -P ${scripts}/ReleaseChecksums.cmake
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${debug_stage} -P ${scripts}/ReleaseChecksums.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${debug_archive}
  COMMAND ${CMAKE_COMMAND} -E chdir ${debug_top}
          ${CMAKE_COMMAND} -E tar cf ${debug_archive} --format=zip "--mtime=2000-01-01 00:00:00 UTC"
          ${archive_name}
  BYPRODUCTS ${debug_archive}
  USES_TERMINAL
  VERBATIM)

install(DIRECTORY ${stage}/ DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TavroMgr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${archive_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

include(${scripts}/WindowsReleaseTests.cmake)
