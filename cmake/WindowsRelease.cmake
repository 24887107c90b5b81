# The Windows release archive, TavroMgr-<version>-windows.zip: this tree built twice (32- and
# 64-bit, release files only, no tests), each build's release files staged, and CPack's ZIP
# generator over the staged tree. Used instead of the normal build when
# TAVRO_WINDOWS_RELEASE is on (the windows-release presets).
include(ExternalProject)

set(stage ${CMAKE_BINARY_DIR}/stage)
set(archive_name TavroMgr-${PROJECT_VERSION}-windows)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(arch_builds "")
foreach(arch x86 x64)
  if(arch STREQUAL x86)
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake)
  else()
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake)
  endif()
  set(build ${CMAKE_BINARY_DIR}/${arch})
  ExternalProject_Add(release_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${build}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
               -DTAVRO_BUILD_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${cores}
    INSTALL_COMMAND
      ${CMAKE_COMMAND} --install ${build} --component release --prefix ${stage}/${arch}
      COMMAND ${CMAKE_COMMAND} --install ${build} --component kit --prefix ${stage}/kit/${arch}
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  list(APPEND arch_builds release_${arch})
endforeach()

# The parts both widths share, and the checksums of everything in the archive.
add_custom_target(release_stage ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/include
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/include/tavromgr.h
          ${stage}/include/tavromgr.h
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/docs/windows-kit.md
          ${stage}/kit/windows-kit.md
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md -DOUTPUT=${stage}/README-Windows.txt
          -DMODE=extract -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseText.cmake
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${stage} -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseChecksums.cmake
  DEPENDS ${arch_builds}
  VERBATIM)

install(DIRECTORY ${stage}/ DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TavroMgr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${archive_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

# The archive holds what the README's listing promises, no more and no less.
enable_testing()
add_test(NAME release_archive_listing
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DARCHIVE=${CMAKE_BINARY_DIR}/${archive_name}.zip -DTOP=${archive_name}
          -DMODE=listing -P ${PROJECT_SOURCE_DIR}/cmake/ReleaseText.cmake)

# Two builds of these sources in other directories give the same files, byte for byte.
add_test(NAME release_reproducible
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/repro
          -DREFERENCE=${stage}/SHA256SUMS -P ${PROJECT_SOURCE_DIR}/cmake/CheckReproducible.cmake)
set_tests_properties(release_reproducible PROPERTIES TIMEOUT 2400 LABELS slow)
