# Renders the manual pages (docs/man/NAME.SECTION.md) as HTML into OUTPUT_DIR: one
# NAME.SECTION.html per page, in which the pages named are links, and index.html, which also
# names the functions that share a page. For the Windows archive's doc/ folder, from a build
# (tavro_add_html_manual in TavroManPages.cmake) or from a release script:
# cmake -DOUTPUT_DIR=... -DVERSION=... [-DPANDOC=...] -P RenderHtmlManual.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OUTPUT_DIR VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "RenderHtmlManual: ${var} not given")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/TavroManLinks.cmake)
set(source_dir ${CMAKE_CURRENT_LIST_DIR}/../docs/man)
set(filter ${CMAKE_CURRENT_LIST_DIR}/man-html-links.lua)
if(NOT PANDOC)
  find_program(PANDOC pandoc)
  if(NOT PANDOC)
    message(FATAL_ERROR "RenderHtmlManual: the HTML manual needs pandoc (Debian package pandoc)")
  endif()
endif()

function(render source title output)
  execute_process(
    COMMAND ${PANDOC} --standalone --from markdown-smart --to html5 --lua-filter ${filter}
            --metadata "man-links=${links}" --metadata "title=${title}" --output ${output}
            ${source}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "RenderHtmlManual: pandoc failed on ${source}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
list(JOIN TAVRO_MAN_LINKS " " links)
file(GLOB sources ${source_dir}/*.md)
list(SORT sources)
set(index "# TavroMgr ${VERSION} manual pages\n\n")
foreach(source IN LISTS sources)
  get_filename_component(page ${source} NAME_WLE)
  string(REGEX REPLACE "\\.([0-9])$" "(\\1)" title ${page})
  render(${source} ${title} ${OUTPUT_DIR}/${page}.html)
  # The page's one-line description, from its NAME section.
  file(READ ${source} text)
  set(what "")
  if(text MATCHES "# NAME\n\n[^\n]* - ([^\n]+)")
    set(what ": ${CMAKE_MATCH_1}")
  endif()
  string(APPEND index "- [${title}](${page}.html)${what}\n")
endforeach()
foreach(link IN LISTS TAVRO_MAN_LINKS)
  string(REPLACE "=" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 shared)
  string(REGEX REPLACE "\\.([0-9])$" "(\\1)" title ${name})
  string(REGEX REPLACE "\\.([0-9])$" "(\\1)" shared_title ${shared})
  string(APPEND index "- [${title}](${shared}.html): on the page of ${shared_title}\n")
endforeach()
set(index_source ${OUTPUT_DIR}/index.md)
file(WRITE ${index_source} "${index}")
render(${index_source} "TavroMgr ${VERSION}" ${OUTPUT_DIR}/index.html)
file(REMOVE ${index_source})
