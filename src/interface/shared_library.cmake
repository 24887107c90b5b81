# The shipped library: TavroMgr.dll (32- or 64-bit Windows) or libtavromgr.so, exporting
# exactly the functions of include/tavromgr.h (the twenty and the five beyond them), with its
# import libraries and package files.
set(TAVRO_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/tavromgr.h)
set(TAVRO_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/interface/TavroMgr.def)

# The header's version macros and the project's version must agree: TavroVersion() reports the
# macros, packages and file resources the project's version.
file(READ ${TAVRO_PUBLIC_HEADER} tavro_header_text)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define TAVROMGR_VERSION_${part} ([0-9]+)" found "${tavro_header_text}")
  if(NOT found OR NOT CMAKE_MATCH_1 EQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "include/tavromgr.h: TAVROMGR_VERSION_${part} is not "
                        "${PROJECT_VERSION_${part}}, the project's version ${PROJECT_VERSION}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRO_PUBLIC_HEADER})
tavro_def_for_target(TAVRO_LINK_DEF_FILE ${TAVRO_DEF_FILE})

add_library(tavromgr SHARED $<TARGET_OBJECTS:tavro_objects>)
# The library throws nothing; without exception tables no unwinder is linked into the DLL.
target_compile_options(tavro_objects PRIVATE -fno-exceptions)
target_compile_options(tavromgr PRIVATE -fno-exceptions)
target_include_directories(tavromgr PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(tavromgr PROPERTIES EXPORT_NAME TavroMgr PUBLIC_HEADER ${TAVRO_PUBLIC_HEADER})

if(WIN32)
  target_sources(tavromgr PRIVATE interface/dll_main.cpp ${TAVRO_LINK_DEF_FILE})
  set_target_properties(tavromgr PROPERTIES OUTPUT_NAME TavroMgr PREFIX "" IMPORT_PREFIX lib)
  target_link_options(tavromgr PRIVATE -Wl,--kill-at)
  # The linker's own import library would name the plain exports; 32-bit callers of __stdcall
  # functions ask for Name@N, so rebuild it from the .def, mapping Name@N to Name. dlltool
  # names the archive's members and symbols after the output path as given: a bare file name
  # keeps the build directory out of them.
  add_custom_command(TARGET tavromgr POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${TAVRO_LINK_DEF_FILE} -D TavroMgr.dll
            -l $<TARGET_LINKER_FILE_NAME:tavromgr>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:tavromgr>
    VERBATIM)
  tavro_release_file(tavromgr "TavroMgr token library" release)
  # Import library for the other toolchain's linker.
  find_program(TAVRO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(TAVRO_DLLTOOL)
    set(TAVRO_MSVC_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/TavroMgr.lib)
    add_custom_command(OUTPUT ${TAVRO_MSVC_IMPORT_LIB}
      COMMAND ${TAVRO_DLLTOOL} -m ${TAVRO_LLVM_DLLTOOL_MACHINE} -k -d ${TAVRO_LINK_DEF_FILE}
              -D TavroMgr.dll -l ${TAVRO_MSVC_IMPORT_LIB}
      DEPENDS ${TAVRO_LINK_DEF_FILE} VERBATIM)
    add_custom_target(tavromgr_msvc_import_lib ALL DEPENDS ${TAVRO_MSVC_IMPORT_LIB})
  endif()
  install(FILES $<TARGET_LINKER_FILE:tavromgr> ${TAVRO_MSVC_IMPORT_LIB}
          DESTINATION . COMPONENT release EXCLUDE_FROM_ALL)
  set(TAVRO_EXPORT_LISTER ${CMAKE_OBJDUMP})
else()
  set_target_properties(tavromgr PROPERTIES OUTPUT_NAME tavromgr
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # Only the twenty functions are dynamic symbols, whatever the objects carry.
  set(TAVRO_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/tavromgr.map)
  file(WRITE ${TAVRO_VERSION_SCRIPT} "{\n  global: Tavro*;\n  local: *;\n};\n")
  target_link_options(tavromgr PRIVATE -Wl,--version-script=${TAVRO_VERSION_SCRIPT} -Wl,--no-undefined)
  set_property(TARGET tavromgr APPEND PROPERTY LINK_DEPENDS ${TAVRO_VERSION_SCRIPT})
  set(TAVRO_EXPORT_LISTER ${CMAKE_NM})
endif()

# The header, the .def file and the built library must name the same functions.
add_custom_command(TARGET tavromgr POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DHEADER=${TAVRO_PUBLIC_HEADER} -DDEF=${TAVRO_DEF_FILE}
          -DLIBRARY=$<TARGET_FILE:tavromgr> -DLISTER=${TAVRO_EXPORT_LISTER} -DWINDOWS=${WIN32}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake
  VERBATIM)

# Installation: header, libraries, pkg-config file and CMake package.
include(CMakePackageConfigHelpers)
# Components: runtime (what programs need to run) and dev (what building against it needs),
# one Linux package each.
install(TARGETS tavromgr EXPORT TavroMgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TAVRO_MSVC_IMPORT_LIB)
  install(FILES ${TAVRO_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${TAVRO_LINK_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME TavroMgr.def
          COMPONENT dev)
endif()

# The udev rule that lets users open the tokens' hidraw nodes. udev reads rules from
# /usr/lib, /usr/local/lib and /etc; lib/udev/rules.d under the prefix suits the first two.
if(NOT WIN32)
  set(TAVRO_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
      "Where the udev rule is installed (relative to the prefix, or absolute)")
  install(FILES ${PROJECT_SOURCE_DIR}/udev/70-tavromgr.rules DESTINATION ${TAVRO_UDEV_RULES_DIR}
          COMPONENT runtime)
  # The exchange lock's file made by root at boot, so that every account can open it.
  set(TAVRO_TMPFILES_DIR lib/tmpfiles.d CACHE STRING
      "Where the tmpfiles.d entry is installed (relative to the prefix, or absolute)")
  install(FILES ${PROJECT_SOURCE_DIR}/udev/tavromgr-tmpfiles.conf DESTINATION ${TAVRO_TMPFILES_DIR}
          RENAME tavromgr.conf COMPONENT runtime)
endif()

set(TAVRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavroMgr)
install(EXPORT TavroMgrTargets NAMESPACE TavroMgr:: DESTINATION ${TAVRO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavroMgrConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TavroMgrConfig.cmake INSTALL_DESTINATION ${TAVRO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TavroMgrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TavroMgrConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TavroMgrConfigVersion.cmake DESTINATION ${TAVRO_CMAKE_DIR}
  COMPONENT dev)

# The .pc file finds its prefix from where it lies, so the tree can be moved.
file(RELATIVE_PATH TAVRO_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
if(WIN32)
  set(TAVRO_PC_LIBNAME TavroMgr)
else()
  set(TAVRO_PC_LIBNAME tavromgr)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavromgr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavromgr.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavromgr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)
