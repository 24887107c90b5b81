# The Debian packages (the linux-release presets), one per install component, with CPack's
# DEB generator:
#   libtavromgr1     runtime  the shared library, its udev rule and tmpfiles.d entry
#   libtavromgr-dev  dev      header, .so link, pkg-config and CMake package files, pages (3)
#   tavro            tool     the command-line tool and its page
#   tavro-vtoken     kit      the Linux virtual-token kit and its page
# Included at the top level before the subdirectories (it sets their compile options) and
# finished by tavro_debian_packages() after them.
include_guard(GLOBAL)

set(TAVRO_DEB_MAINTAINER "The TavroMgr authors <maintainers@tavromgr.example>" CACHE STRING
    "Maintainer field of the Debian packages")
set(TAVRO_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")

# Hardened as Debian builds its own packages; build paths left out of the binaries.
add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
add_link_options(-Wl,-z,relro -Wl,-z,now)

# The time stamp of everything the packages hold: SOURCE_DATE_EPOCH when the build names one,
# else the last commit's time, so that two builds of one commit give the same packages.
function(tavro_source_date_epoch out_var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out_var} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(${out_var} ${epoch} PARENT_SCOPE)
      return()
    endif()
  endif()
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md epoch "%s" UTC)
  set(${out_var} ${epoch} PARENT_SCOPE)
endfunction()

tavro_source_date_epoch(TAVRO_SOURCE_DATE_EPOCH)
# The manual pages are dated from it too.
set(ENV{SOURCE_DATE_EPOCH} ${TAVRO_SOURCE_DATE_EPOCH})

set(TAVRO_DEB_COMPONENTS runtime dev tool kit)
set(TAVRO_DEB_NAME_runtime libtavromgr1)
set(TAVRO_DEB_NAME_dev libtavromgr-dev)
set(TAVRO_DEB_NAME_tool tavro)
set(TAVRO_DEB_NAME_kit tavro-vtoken)

function(tavro_debian_packages)
  find_program(TAVRO_GZIP gzip REQUIRED)
  set(deb_version ${PROJECT_VERSION}-${TAVRO_DEB_RELEASE})
  set(docs ${CMAKE_BINARY_DIR}/debian-docs)
  set(script ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
  add_custom_command(OUTPUT ${docs}/copyright ${docs}/changelog.Debian.gz ${docs}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${docs}
            -DSOURCE_PACKAGE=tavromgr -DVERSION=${PROJECT_VERSION} -DDEB_VERSION=${deb_version}
            "-DMAINTAINER=${TAVRO_DEB_MAINTAINER}" -DEPOCH=${TAVRO_SOURCE_DATE_EPOCH}
            -DGZIP=${TAVRO_GZIP} -P ${script}
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    COMMENT "Debian copyright and changelogs"
    VERBATIM)
  add_custom_target(tavro_debian_docs ALL
    DEPENDS ${docs}/copyright ${docs}/changelog.Debian.gz ${docs}/changelog.gz)
  foreach(component IN LISTS TAVRO_DEB_COMPONENTS)
    set(package ${TAVRO_DEB_NAME_${component}})
    install(FILES ${docs}/copyright ${docs}/changelog.Debian.gz ${docs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  endforeach()

  set(CPACK_GENERATOR DEB PARENT_SCOPE)
  set(CPACK_DEB_COMPONENT_INSTALL ON PARENT_SCOPE)
  set(CPACK_COMPONENTS_ALL ${TAVRO_DEB_COMPONENTS} PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME tavromgr PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION} PARENT_SCOPE)
  set(CPACK_PACKAGE_VENDOR "The TavroMgr authors" PARENT_SCOPE)
  set(CPACK_PACKAGE_CONTACT ${TAVRO_DEB_MAINTAINER} PARENT_SCOPE)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR} PARENT_SCOPE)
  set(CPACK_STRIP_FILES ON PARENT_SCOPE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRO_DEB_RELEASE} PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRO_DEB_MAINTAINER} PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON PARENT_SCOPE)
  # A shlibs file for the package that holds a shared library (libtavromgr1): programs built
  # against this version need at least it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=" PARENT_SCOPE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "" PARENT_SCOPE)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON PARENT_SCOPE)
  # Control files and maintainer scripts owned by root with the modes Debian wants.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/TavroCPackDate.cmake PARENT_SCOPE)
  file(WRITE ${CMAKE_BINARY_DIR}/TavroCPackDate.cmake
    "# Written by the configure step: the packages' time stamps, unless the packaging run\n"
    "# names its own.\n"
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
    "  set(ENV{SOURCE_DATE_EPOCH} ${TAVRO_SOURCE_DATE_EPOCH})\n"
    "endif()\n")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs PARENT_SCOPE)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${packaging}/postinst ${packaging}/postrm ${packaging}/triggers PARENT_SCOPE)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "USB security tokens of the Tavro family: shared library
TavroMgr is the library through which applications use the USB security
tokens of the Tavro family over the kernel's hidraw devices: discovery, the
token's identifier and indicator, PIN login and PIN changes, the application
identifier, data files, the memory area and the token's Triple-DES service.
.
This package holds the shared library, a udev rule that gives the local
session and the plugdev group access to the tokens, and the tmpfiles.d entry
that makes the library's exchange lock usable by every account." PARENT_SCOPE)

  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel PARENT_SCOPE)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime PARENT_SCOPE)
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "USB security tokens of the Tavro family: development files
TavroMgr is the library through which applications use the USB security
tokens of the Tavro family.
.
This package holds the C header, the link to the shared library, the
pkg-config and CMake package files, and a manual page for every function
and one for the library as a whole, tavromgr(3)." PARENT_SCOPE)

  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS ${TAVRO_DEB_NAME_runtime} PARENT_SCOPE)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION
      "command-line tool for USB security tokens of the Tavro family
tavro lists the Tavro tokens plugged in, follows them being plugged and
pulled, and runs the token's services from the shell: the identifier, the
indicator, logins and PIN changes, the application identifier, data files,
the memory area and the token's cipher. Its --sim option works on simulated
tokens kept in a folder instead." PARENT_SCOPE)

  set(CPACK_DEBIAN_KIT_PACKAGE_SECTION devel PARENT_SCOPE)
  set(CPACK_DEBIAN_KIT_PACKAGE_DEPENDS fuse3 PARENT_SCOPE)
  set(CPACK_DEBIAN_KIT_PACKAGE_SUGGESTS ${TAVRO_DEB_NAME_tool} PARENT_SCOPE)
  set(CPACK_DEBIAN_KIT_DESCRIPTION
      "virtual Tavro security tokens for testing without hardware
tavro-vtoken serves software tokens as hidraw devices through FUSE, so that
programs using the TavroMgr library, unchanged, run against them: for
development without hardware, for automated tests, and for trying faults
(a token that stops answering, answers late, or is pulled out)." PARENT_SCOPE)
endfunction()
