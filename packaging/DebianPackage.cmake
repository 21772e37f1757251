# tavisk_debian_package(): declares one Debian package of the build, made by CPack (`cpack -G DEB`,
# `./dev package`), with what Debian's policy and lintian ask of every package:
#
#   tavisk_debian_package(NAME <package>
#       SUMMARY <synopsis>          # the Description's first line: lower case, no full stop
#       DESCRIPTION <text>          # the extended description; lines of at most 79 columns
#       SECTION <section>
#       [COMPONENT <component>]     # the install component whose files it holds (default: NAME)
#       [DEPENDS <package> ...]     # beside those computed from the libraries its programs link
#       [RECOMMENDS <package> ...]  # installed with it by default, but not needed to run it
#       [CONTROL_EXTRA <file> ...]  # maintainer scripts (postinst, ...), mode 755 in the source
#       [MAN_PAGES <file> ...]      # manual pages, installed gzipped into man/man<section>
#       [DOCS <file> ...])          # into share/doc/<package>, gzipped
#
# Every package also gets share/doc/<package>/copyright (packaging/copyright, machine-readable)
# and changelog.gz (packaging/changelog: the project is its own upstream, a native package, so
# its changelog's newest version must be the project's version). Call it once per package in
# packaging/CMakeLists.txt, before include(CPack). A program's install() names its package's
# component (install(TARGETS x COMPONENT <component> ...)); what names none goes to tavisk-update.
find_program(GZIP gzip REQUIRED)
set(TAVISK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_COMPONENTS_ALL "")

# Compresses SOURCE as Debian does (gzip -9n: no name, no time stamp, the same bytes at every
# build) into OUTPUT_DIR at build time; the .gz file's path goes into the variable OUT.
function(tavisk_gzip_file OUT SOURCE OUTPUT_DIR)
  get_filename_component(name ${SOURCE} NAME)
  set(copy ${OUTPUT_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${OUTPUT_DIR}
                     COMMAND ${CMAKE_COMMAND} -E copy ${SOURCE} ${copy}
                     COMMAND ${GZIP} -n -9 -f ${copy}
                     DEPENDS ${SOURCE}
                     COMMENT "Compressing ${name} for the package"
                     VERBATIM)
  set(${OUT} ${copy}.gz PARENT_SCOPE)
endfunction()

function(tavisk_debian_package)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SUMMARY;DESCRIPTION;SECTION;COMPONENT"
                        "DEPENDS;RECOMMENDS;CONTROL_EXTRA;MAN_PAGES;DOCS")
  foreach(required NAME SUMMARY DESCRIPTION SECTION)
    if(NOT arg_${required})
      message(FATAL_ERROR "tavisk_debian_package: ${required} is missing")
    endif()
  endforeach()
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT ${arg_NAME})
  endif()

  # Debian's form: a synopsis of one line, then lines a 80-column terminal shows whole (the
  # control file indents each by one space).
  string(LENGTH "${arg_SUMMARY}" length)
  if(length GREATER 79 OR arg_SUMMARY MATCHES "[\n.]$|\n")
    message(FATAL_ERROR "tavisk_debian_package(${arg_NAME}): the summary is one line of at most "
                        "79 columns, without a full stop: '${arg_SUMMARY}'")
  endif()
  string(REPLACE "\n" ";" lines "${arg_DESCRIPTION}")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER 79)
      message(FATAL_ERROR "tavisk_debian_package(${arg_NAME}): a description line is longer than "
                          "79 columns: '${line}'")
    endif()
  endforeach()

  # Files in share/doc/<package> and the manual pages, compressed at build time.
  set(staging ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME})
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME})
  tavisk_gzip_file(changelog ${TAVISK_PACKAGING_DIR}/changelog ${staging}/doc)
  set(outputs ${changelog})
  set(docs "")
  foreach(doc IN LISTS arg_DOCS)
    tavisk_gzip_file(gz ${doc} ${staging}/doc)
    list(APPEND docs ${gz})
  endforeach()
  install(FILES ${TAVISK_PACKAGING_DIR}/copyright ${changelog} ${docs}
          DESTINATION ${docdir} COMPONENT ${arg_COMPONENT})
  list(APPEND outputs ${docs})
  foreach(page IN LISTS arg_MAN_PAGES)
    get_filename_component(extension ${page} LAST_EXT)
    string(SUBSTRING "${extension}" 1 1 section)
    tavisk_gzip_file(gz ${page} ${staging}/man${section})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
    list(APPEND outputs ${gz})
  endforeach()
  add_custom_target(${arg_NAME}-package-files ALL DEPENDS ${outputs})

  # Stripped as Debian strips its programs: CPack's strip leaves the compilers' ident strings
  # (.comment). Runs after the programs are installed (this folder's install code comes last).
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB programs \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*\")
        foreach(program IN LISTS programs)
          file(READ \"\${program}\" magic LIMIT 4 HEX)
          if(magic STREQUAL \"7f454c46\")
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${program}\"
                            COMMAND_ERROR_IS_FATAL ANY)
          endif()
        endforeach()
      endif()" COMPONENT ${arg_COMPONENT})
  endif()

  # CPack's settings for this component's package (its variables name the component in capitals).
  string(TOUPPER ${arg_COMPONENT} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${arg_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_FILE_NAME DEB-DEFAULT PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
  if(arg_DEPENDS)
    list(JOIN arg_DEPENDS ", " depends)
    set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  endif()
  if(arg_RECOMMENDS)
    list(JOIN arg_RECOMMENDS ", " recommends)
    set(CPACK_DEBIAN_${c}_PACKAGE_RECOMMENDS "${recommends}" PARENT_SCOPE)
  endif()
  if(arg_CONTROL_EXTRA)
    set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${arg_CONTROL_EXTRA} PARENT_SCOPE)
  endif()
  if(NOT arg_NAME STREQUAL "tavisk-update")
    # One source, several packages: the changelog is the source's.
    set(CPACK_DEBIAN_${c}_PACKAGE_SOURCE tavisk-update PARENT_SCOPE)
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${arg_COMPONENT} PARENT_SCOPE)
endfunction()
