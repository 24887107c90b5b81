# Writes the files every Debian package carries in /usr/share/doc/<package>/, into OUTPUT_DIR:
#   copyright            machine-readable, with the licence text of LICENSE
#   changelog.Debian.gz  this version's entry, made from its section of CHANGELOG.md
#   changelog.gz         CHANGELOG.md itself
# Compressed with gzip -9n (no name, no time), dated from EPOCH, so that two runs agree.
# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DSOURCE_PACKAGE=... -DVERSION=... -DDEB_VERSION=...
#       -DMAINTAINER=... -DEPOCH=... -DGZIP=... -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR OUTPUT_DIR SOURCE_PACKAGE VERSION DEB_VERSION MAINTAINER EPOCH GZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "DebianDocs: ${var} not given")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUTPUT_DIR})

function(compress input output)
  execute_process(COMMAND ${GZIP} -9nc INPUT_FILE ${input} OUTPUT_FILE ${output}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "DebianDocs: compressing ${input} failed")
  endif()
endfunction()

# copyright: a licence text in a control file has each line indented by one space and its
# empty lines written " .". The text is taken after LICENSE's copyright line.
file(READ ${SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([0-9]+), ([^\n]+)\n(.*)$")
  message(FATAL_ERROR "DebianDocs: no copyright line in LICENSE")
endif()
set(holder "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
string(STRIP "${CMAKE_MATCH_3}" license_body)
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REGEX REPLACE "\n" "\n " license_body " ${license_body}")
file(WRITE ${OUTPUT_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: TavroMgr\n\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: BSD-2-Clause\n"
  "${license_body}\n")

# changelog.Debian: the bullets of this version's section, each heading's ("Added", ...)
# as a bracketed group, as dch writes them.
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(in_version FALSE)
set(entries "")
set(group "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ")
    if(line MATCHES "^## ${VERSION}( |$)")
      set(in_version TRUE)
    else()
      set(in_version FALSE)
    endif()
    continue()
  endif()
  if(NOT in_version)
    continue()
  endif()
  if(line MATCHES "^### (.+)$")
    set(group "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^- (.+)$")
    if(NOT group STREQUAL "")
      string(APPEND entries "  [ ${group} ]\n")
      set(group "")
    endif()
    string(APPEND entries "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.+)$" AND NOT entries STREQUAL "")
    string(APPEND entries "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(entries STREQUAL "")
  set(entries "  * Version ${VERSION}.\n")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${OUTPUT_DIR}/changelog.Debian
  "${SOURCE_PACKAGE} (${DEB_VERSION}) unstable; urgency=medium\n\n"
  "${entries}\n"
  " -- ${MAINTAINER}  ${date}\n")
compress(${OUTPUT_DIR}/changelog.Debian ${OUTPUT_DIR}/changelog.Debian.gz)
file(REMOVE ${OUTPUT_DIR}/changelog.Debian)
compress(${SOURCE_DIR}/CHANGELOG.md ${OUTPUT_DIR}/changelog.gz)
