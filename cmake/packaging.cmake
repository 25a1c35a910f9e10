# The Debian package: install rules for the program, its desktop entry, icons and man page,
# and CPack's DEB settings. `cpack` in the build folder writes korvanta_<version>_amd64.deb.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)
set(KORVANTA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KORVANTA_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${KORVANTA_PACKAGE_FILES})

# The icon sizes are whatever ui/favicon.ico holds: its entries are PNG images, copied out byte
# for byte, so the desktop shows the same pixels as the page's tab.
function(korvanta_icons_from_ico ico out_dir out_sizes)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ico})
  file(READ ${ico} header LIMIT 6 HEX)
  string(SUBSTRING "${header}" 8 4 count_le)
  string(SUBSTRING "${count_le}" 0 2 low)
  string(SUBSTRING "${count_le}" 2 2 high)
  math(EXPR count "0x${high}${low}")
  if(count LESS 1)
    message(FATAL_ERROR "${ico} holds no images")
  endif()
  set(sizes)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    math(EXPR entry_offset "6 + 16 * ${i}")
    file(READ ${ico} entry OFFSET ${entry_offset} LIMIT 16 HEX)
    string(SUBSTRING "${entry}" 0 2 width_hex)
    math(EXPR width "0x${width_hex}")
    if(width EQUAL 0)
      set(width 256)
    endif()
    # little-endian 32-bit size at byte 8 and offset at byte 12 of the entry
    foreach(field size:16 offset:24)
      string(REPLACE ":" ";" field "${field}")
      list(GET field 0 name)
      list(GET field 1 at)
      set(value "")
      foreach(byte 3 2 1 0)
        math(EXPR pos "${at} + 2 * ${byte}")
        string(SUBSTRING "${entry}" ${pos} 2 part)
        string(APPEND value "${part}")
      endforeach()
      math(EXPR ${name} "0x${value}")
    endforeach()
    file(READ ${ico} signature OFFSET ${offset} LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
      message(FATAL_ERROR "${ico}: the ${width} px image is not a PNG; re-render it with scripts/render-artwork.sh")
    endif()
    set(png ${out_dir}/${width}x${width}/korvanta.png)
    get_filename_component(png_dir ${png} DIRECTORY)
    file(MAKE_DIRECTORY ${png_dir})
    execute_process(
      COMMAND dd if=${ico} of=${png} bs=1 skip=${offset} count=${size} status=none
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Could not copy the ${width} px icon out of ${ico}")
    endif()
    list(APPEND sizes ${width})
  endforeach()
  set(${out_sizes} ${sizes} PARENT_SCOPE)
endfunction()

korvanta_icons_from_ico(${CMAKE_SOURCE_DIR}/ui/favicon.ico ${KORVANTA_PACKAGE_FILES}/icons KORVANTA_ICON_SIZES)
foreach(size IN LISTS KORVANTA_ICON_SIZES)
  install(FILES ${KORVANTA_PACKAGE_FILES}/icons/${size}x${size}/korvanta.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian keeps man pages and changelogs gzipped; -n leaves the time out, so rebuilds are identical.
function(korvanta_gzip source target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not gzip ${source}")
  endif()
endfunction()

set(KORVANTA_PACKAGE_MAINTAINER "Korvanta developers <korvanta@korvanta.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

configure_file(${KORVANTA_PACKAGING_DIR}/korvanta.1.in ${KORVANTA_PACKAGE_FILES}/korvanta.1 @ONLY)
korvanta_gzip(${KORVANTA_PACKAGE_FILES}/korvanta.1 ${KORVANTA_PACKAGE_FILES}/korvanta.1.gz)
configure_file(${KORVANTA_PACKAGING_DIR}/changelog.in ${KORVANTA_PACKAGE_FILES}/changelog @ONLY)
korvanta_gzip(${KORVANTA_PACKAGE_FILES}/changelog ${KORVANTA_PACKAGE_FILES}/changelog.gz)

install(TARGETS korvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVANTA_PACKAGING_DIR}/korvanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KORVANTA_PACKAGE_FILES}/korvanta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVANTA_PACKAGING_DIR}/copyright ${KORVANTA_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvanta)


set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta)
set(CPACK_PACKAGE_VENDOR "Korvanta")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "catalogue of a private vinyl record collection
Korvanta keeps a catalogue of vinyl records: artist, album, label, storage
place, condition, purchase data, market value, tracklist and cover. It
completes records from the Discogs database, makes automatic backups (also to
a second place such as a USB disk), finds duplicates, reads barcodes, shows
statistics and writes an inventory list as a PDF file. German and English.

The program serves its page on 127.0.0.1 and shows it in Chromium's
application mode or in the default browser. The collection lives in
~/Documents/Korvanta.")
# The libraries the program links (libc6, libstdc++6, libsqlite3-0, libcurl4, libssl3 and so
# on) are found by dpkg-shlibdeps, with the least versions their symbols need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | www-browser, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
