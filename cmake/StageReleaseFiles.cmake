# The release's files beside the built ones: the guide for the archive's reader, the licence
# and changelog, the kit's guide, the example program, BUILDINFO.txt (the commit and source
# date it was built from) and, where the build trees made them, the Python wheels.
# The commit and date come from TAVRO_SOURCE_COMMIT and SOURCE_DATE_EPOCH when set (a copy of
# the sources without its history), else from git.
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSTAGE=... -DVERSION=... -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BUILD_DIR STAGE VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "StageReleaseFiles: ${var} not given")
  endif()
endforeach()

function(git out_var)
  execute_process(COMMAND git -C ${SOURCE_DIR} ${ARGN} OUTPUT_VARIABLE output
                  RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(output "")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

set(commit "$ENV{TAVRO_SOURCE_COMMIT}")
if(commit STREQUAL "")
  git(commit rev-parse HEAD)
  git(changes status --porcelain --untracked-files=no)
  if(commit STREQUAL "")
    message(FATAL_ERROR "StageReleaseFiles: no commit: not a git checkout and "
                        "TAVRO_SOURCE_COMMIT not set")
  endif()
  if(NOT changes STREQUAL "")
    string(APPEND commit " (with uncommitted changes)")
  endif()
endif()
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  git(epoch log -1 --format=%ct)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "StageReleaseFiles: no source date: set SOURCE_DATE_EPOCH")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP source_date "%Y-%m-%dT%H:%M:%SZ" UTC)

execute_process(COMMAND clang --version OUTPUT_VARIABLE compiler)
string(REGEX REPLACE "\n.*" "" compiler "${compiler}")
file(WRITE ${STAGE}/BUILDINFO.txt
  "TavroMgr ${VERSION} for Windows (x86 and x64)\n"
  "commit: ${commit}\n"
  "source date: ${source_date}\n"
  "compiler: ${compiler}, lld, MinGW-w64 headers and libraries (static runtime)\n")

foreach(pair "LICENSE=LICENSE" "CHANGELOG.md=CHANGELOG.md" "docs/windows-kit.md=kit/windows-kit.md"
             "examples/list_tokens.c=example/list_tokens.c"
             "examples/follow_token.c=example/follow_token.c"
             "examples/CMakeLists.txt=example/CMakeLists.txt")
  string(REGEX REPLACE "=.*" "" from "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" to "${pair}")
  configure_file(${SOURCE_DIR}/${from} ${STAGE}/${to} COPYONLY)
endforeach()

# The Python package's wheels, one per width, each with its DLL, where the build trees made
# them; the guide names them only then.
file(GLOB wheels ${BUILD_DIR}/x86/python/dist/*.whl ${BUILD_DIR}/x64/python/dist/*.whl)
set(TAVRO_PYTHON_LISTING "")
set(TAVRO_PYTHON_SECTION "")
if(wheels)
  set(names "")
  foreach(wheel IN LISTS wheels)
    file(COPY ${wheel} DESTINATION ${STAGE}/python)
    get_filename_component(name ${wheel} NAME)
    string(APPEND TAVRO_PYTHON_LISTING "  python/${name}\n")
    string(APPEND names "  python\\${name}\n")
  endforeach()
  set(TAVRO_PYTHON_SECTION "
9. Python
---------

python/ holds the tavromgr package as wheels, one per width, each with its TavroMgr.dll
(win32 for a 32-bit Python, win_amd64 for a 64-bit one). Install the one that suits yours:

  py -m pip install python\\<the wheel's file name>

The wheels:

${names}")
endif()

# The manual pages as HTML, the same pages the Linux packages carry.
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIR=${STAGE}/doc -DVERSION=${VERSION}
                        -P ${SOURCE_DIR}/cmake/RenderHtmlManual.cmake
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "StageReleaseFiles: the HTML manual was not rendered")
endif()
file(GLOB pages RELATIVE ${STAGE} ${STAGE}/doc/*.html)
list(SORT pages)
set(TAVRO_DOC_LISTING "")
foreach(page IN LISTS pages)
  if(page STREQUAL "doc/index.html")
    string(PREPEND TAVRO_DOC_LISTING
           "  doc/index.html                                      the manual: start here\n")
  else()
    string(APPEND TAVRO_DOC_LISTING "  ${page}\n")
  endif()
endforeach()

set(TAVRO_VERSION ${VERSION})
configure_file(${SOURCE_DIR}/docs/README-Windows.txt ${STAGE}/README-Windows.txt @ONLY)
