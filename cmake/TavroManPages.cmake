# The manual pages, written once in Markdown (docs/man/NAME.SECTION.md) and rendered with
# pandoc: roff, compressed as Debian wants it (gzip -9n), for Linux; HTML for the Windows
# archive. Functions documented on another's page get a link to it.
#
#   tavro_add_manual_pages()          target tavro_man: build/man/manN/*.N.gz, installed into
#                                     share/man (the section-3 pages in component dev, tavro(1)
#                                     in tool, tavro-vtoken(1) in kit)
#   tavro_add_html_manual(TARGET DIR) target TARGET: DIR/NAME.SECTION.html for every page, and
#                                     DIR/index.html, which also names the functions that
#                                     share a page; pages named in the text are links
include_guard(GLOBAL)

set(TAVRO_MAN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../docs/man)
cmake_path(NORMAL_PATH TAVRO_MAN_SOURCE_DIR)
include(${CMAKE_CURRENT_LIST_DIR}/TavroManLinks.cmake)
# The pages' footer and header lines.
set(TAVRO_MAN_FOOTER "TavroMgr ${PROJECT_VERSION}")
set(TAVRO_MAN_HEADER "TavroMgr Manual")

# pandoc: markdown without typographic quotes and dashes, so that options stay "--name".
set(TAVRO_PANDOC_READER markdown-smart)
set(TAVRO_MAN_FILTER ${CMAKE_CURRENT_LIST_DIR}/man-compact-lists.lua)
set(TAVRO_MAN_HTML_FILTER ${CMAKE_CURRENT_LIST_DIR}/man-html-links.lua)

# The date on the pages: the build's SOURCE_DATE_EPOCH when it names one, so that two builds
# give the same pages; else none.
function(tavro_manual_date out_var)
  set(date "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP date "%Y-%m-%d" UTC)
  endif()
  set(${out_var} "${date}" PARENT_SCOPE)
endfunction()

function(tavro_manual_sources out_var)
  file(GLOB sources CONFIGURE_DEPENDS ${TAVRO_MAN_SOURCE_DIR}/*.md)
  list(SORT sources)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

function(tavro_find_pandoc)
  find_program(TAVRO_PANDOC pandoc)
  if(NOT TAVRO_PANDOC)
    message(FATAL_ERROR "The manual pages need pandoc (Debian package pandoc)")
  endif()
endfunction()

# Installs one rendered page into the component its subject ships in.
function(tavro_install_manual_page file section name)
  if(section STREQUAL "3")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
  elseif(name STREQUAL "tavro-vtoken")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kit EXCLUDE_FROM_ALL)
  else()
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tool)
  endif()
endfunction()

# Every function the header declares has a page or a link to one.
function(tavro_check_manual_covers_header sources)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/tavromgr.h declarations REGEX "TAVRO_CALL Tavro")
  set(names "")
  foreach(source IN LISTS sources)
    get_filename_component(page ${source} NAME_WLE)
    list(APPEND names ${page})
  endforeach()
  foreach(link IN LISTS TAVRO_MAN_LINKS)
    string(REGEX REPLACE "=.*$" "" name ${link})
    list(APPEND names ${name})
  endforeach()
  foreach(line IN LISTS declarations)
    string(REGEX MATCH "TAVRO_CALL (Tavro[A-Za-z0-9_]*)\\(" matched "${line}")
    if(matched AND NOT "${CMAKE_MATCH_1}.3" IN_LIST names)
      message(FATAL_ERROR "include/tavromgr.h declares ${CMAKE_MATCH_1}, which has no manual "
                          "page: add docs/man/${CMAKE_MATCH_1}.3.md or a link in TAVRO_MAN_LINKS")
    endif()
  endforeach()
endfunction()

function(tavro_add_manual_pages)
  tavro_find_pandoc()
  find_program(TAVRO_GZIP gzip REQUIRED)
  tavro_manual_sources(sources)
  tavro_check_manual_covers_header("${sources}")
  tavro_manual_date(date)
  set(out_root ${CMAKE_BINARY_DIR}/man)
  set(outputs "")
  foreach(source IN LISTS sources)
    get_filename_component(page ${source} NAME_WLE)  # NAME.SECTION
    string(REGEX MATCH "^(.+)\\.([0-9])$" matched ${page})
    if(NOT matched)
      message(FATAL_ERROR "${source}: a manual page's source is named NAME.SECTION.md")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(section ${CMAKE_MATCH_2})
    set(roff ${out_root}/man${section}/${page})
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_root}/man${section}
      COMMAND ${TAVRO_PANDOC} --standalone --from ${TAVRO_PANDOC_READER} --to man
              --lua-filter ${TAVRO_MAN_FILTER}
              --metadata title=${name} --metadata section=${section}
              --metadata "date=${date}" --metadata "footer=${TAVRO_MAN_FOOTER}"
              --metadata "header=${TAVRO_MAN_HEADER}" --output ${roff} ${source}
      COMMAND ${TAVRO_GZIP} -9nf ${roff}
      DEPENDS ${source} ${TAVRO_MAN_FILTER}
      COMMENT "Manual page ${page}"
      VERBATIM)
    list(APPEND outputs ${roff}.gz)
    tavro_install_manual_page(${roff}.gz ${section} ${name})
  endforeach()
  foreach(link IN LISTS TAVRO_MAN_LINKS)
    string(REPLACE "=" ";" parts ${link})
    list(GET parts 0 name)
    list(GET parts 1 shared)
    string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
    set(file ${out_root}/man${section}/${name}.gz)
    add_custom_command(OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${shared}.gz ${file}
      DEPENDS ${out_root}/man${section}/${shared}.gz
      VERBATIM)
    list(APPEND outputs ${file})
    tavro_install_manual_page(${file} ${section} ${name})
  endforeach()
  add_custom_target(tavro_man ALL DEPENDS ${outputs})
endfunction()

function(tavro_add_html_manual target dir)
  tavro_find_pandoc()
  tavro_manual_sources(sources)
  set(outputs ${dir}/index.html)
  foreach(source IN LISTS sources)
    get_filename_component(page ${source} NAME_WLE)
    list(APPEND outputs ${dir}/${page}.html)
  endforeach()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RenderHtmlManual.cmake)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIR=${dir} -DVERSION=${PROJECT_VERSION}
            -DPANDOC=${TAVRO_PANDOC} -P ${script}
    DEPENDS ${sources} ${script} ${TAVRO_MAN_HTML_FILTER}
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TavroManLinks.cmake
    COMMENT "HTML manual in ${dir}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
