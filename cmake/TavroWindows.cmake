# Windows builds (MinGW-w64, i686 or x86_64): reproducible output, the .def files of both
# widths, and the release treatment of every shipped file (version resource, debug
# information in a separate file). Included before the subdirectories; elsewhere the functions
# do nothing.
if(MINGW)
  include(${CMAKE_CURRENT_LIST_DIR}/TavroWindowsBuild.cmake)
endif()

# A .def file names __stdcall exports as Name@N, which 32-bit linking needs (with --kill-at
# for the plain export names). A 64-bit library has one calling convention and no
# decoration: its .def is the same list without the @N.
function(tavro_def_for_target out_var def)
  if(NOT TAVRO_WINDOWS_ARCH STREQUAL "x64")
    set(${out_var} ${def} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${def} NAME)
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/x64-${name})
  file(READ ${def} text)
  string(REGEX REPLACE "(\n[ \t]*[A-Za-z_][A-Za-z0-9_]*)@[0-9]+" "\\1" text "${text}")
  file(CONFIGURE OUTPUT ${plain} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set(${out_var} ${plain} PARENT_SCOPE)
endfunction()

# tavro_release_file(TARGET DESCRIPTION COMPONENT)
# A shipped DLL or program: a version resource from the project version (its description
# ends in the width), and its debug information apart from it. With clang and lld that is
# NAME.pdb, which the file's debug directory names without a folder; with GCC it is FILE.debug
# beside it, named in the stripped file's .gnu_debuglink section (with its checksum). The file
# is installed in COMPONENT (release: the library and the tool; kit: the virtual-token kit) and
# its debug file in COMPONENT-debug, for the release archive and its debug archive.
# Called in the target's own directory (post-build steps attach only there).
function(tavro_release_file target description component)
  if(NOT MINGW)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL SHARED_LIBRARY)
    set(TAVRO_RC_FILE_NAME ${output_name}.dll)
    set(TAVRO_RC_FILE_TYPE 2)  # a DLL
  else()
    set(TAVRO_RC_FILE_NAME ${output_name}.exe)
    set(TAVRO_RC_FILE_TYPE 1)  # a program
  endif()
  set(TAVRO_RC_DESCRIPTION "${description} (${TAVRO_WINDOWS_ARCH})")
  set(TAVRO_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(TAVRO_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

  if(TAVRO_WINDOWS_PDB)
    # The PDB beside the file; the file names it without the build's folder. The static
    # runtime libraries bring DWARF, which the linker keeps in the image: stripped after.
    target_link_options(${target} PRIVATE -Wl,--pdb= "-Wl,-Xlink=-pdbaltpath:%_PDB%")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${TAVRO_LLVM_OBJCOPY} --strip-debug $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
    set(debug_file $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
  else()
    # objcopy stamps the files it writes with the time unless SOURCE_DATE_EPOCH names one; 0
    # is what the linker writes with --no-insert-timestamp.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
              $<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
              $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
    set(debug_file $<TARGET_FILE:${target}>.debug)
  endif()
  install(FILES $<TARGET_FILE:${target}> DESTINATION . COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${debug_file} DESTINATION . COMPONENT ${component}-debug EXCLUDE_FROM_ALL)
  set_property(GLOBAL APPEND PROPERTY TAVRO_RELEASE_TARGETS ${target})
endfunction()

# One test per shipped file: machine, no debug sections, its debug file, system imports only,
# the version resource. Called at the end of the top level, once every target exists.
function(tavro_add_release_file_tests)
  if(NOT MINGW)
    return()
  endif()
  if(TAVRO_WINDOWS_ARCH STREQUAL "x64")
    set(format COFF-x86-64)
  else()
    set(format COFF-i386)
  endif()
  get_property(targets GLOBAL PROPERTY TAVRO_RELEASE_TARGETS)
  foreach(target IN LISTS targets)
    set(forbidden "")
    if(target STREQUAL tavromgr)
      # The library throws nothing and takes the system's lock: no unwinder, no thread library.
      set(forbidden -DNM=${CMAKE_NM} "-DFORBIDDEN=_Unwind_Resume|__gxx_personality|__cxa_throw|pthread_")
    endif()
    add_test(NAME release_file_${target}
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DREADOBJ=${TAVRO_READOBJ}
              -DFORMAT=${format} -DVERSION=${PROJECT_VERSION} ${forbidden}
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckReleaseFile.cmake)
    set_tests_properties(release_file_${target} PROPERTIES LABELS release TIMEOUT 60)
  endforeach()
endfunction()
