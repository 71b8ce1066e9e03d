# Install rules for the two install forms, as two install components of one build:
#   deb       Debian layout below /usr: programs in bin/, the demo script in lib/kavbid/, the
#             defaults in share/kavbid/, menu entry, icons, AppStream metainfo, man pages, bash
#             completion, the guide and copyright in share/doc/kavbid/
#   portable  one folder: the programs, the demo script, defaults.json, kavbid.png, kavbid.svg,
#             kavbid.desktop.in, doc/guide/
# CPack builds the .deb from the first and the .tar.gz from the second (see KavCPackConfig.cmake).
set(KAV_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KAV_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KAV_PKG_OUT})

# The menu entry template, compiled into kavcore for `kavbid --install-menu-entry`.
file(READ ${KAV_PKG_DIR}/kavbid.desktop.in KAV_DESKTOP_TEMPLATE)
configure_file(${KAV_PKG_DIR}/kavbid_desktop_template.h.in ${CMAKE_BINARY_DIR}/generated/kav_desktop_template.h @ONLY)

# The installed default settings of each form.
function(kav_write_defaults form out)
  set(json "{}")
  string(JSON json SET "${json}" install_form "\"${form}\"")
  set(settings "{}")
  foreach(pair update_root_url:KAV_UPDATE_ROOT_URL update_public_key:KAV_UPDATE_PUBLIC_KEY notice_host:KAV_NOTICE_HOST
               help_url:KAV_HELP_URL)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 var)
    if(NOT "${${var}}" STREQUAL "")
      string(JSON settings SET "${settings}" ${key} "\"${${var}}\"")
    endif()
  endforeach()
  if(NOT "${KAV_NOTICE_PORT}" STREQUAL "")
    if(NOT KAV_NOTICE_PORT MATCHES "^[0-9]+$")
      message(FATAL_ERROR "KAV_NOTICE_PORT must be a port number")
    endif()
    string(JSON settings SET "${settings}" notice_port "${KAV_NOTICE_PORT}")
  endif()
  if(NOT "${KAV_UPDATE_PUBLIC_KEY}" STREQUAL "" AND NOT KAV_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "KAV_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
  endif()
  string(JSON json SET "${json}" settings "${settings}")
  file(WRITE ${out} "${json}\n")
endfunction()
kav_write_defaults(deb ${KAV_PKG_OUT}/deb/defaults.json)
kav_write_defaults(portable ${KAV_PKG_OUT}/portable/defaults.json)

set(EXEC kavbid)
set(ICON kavbid)
configure_file(${KAV_PKG_DIR}/kavbid.desktop.in ${KAV_PKG_OUT}/deb/kavbid.desktop @ONLY)
string(TIMESTAMP KAV_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${KAV_PKG_DIR}/cn.kavelo.kavbid.metainfo.xml.in ${KAV_PKG_OUT}/cn.kavelo.kavbid.metainfo.xml @ONLY)

set(KAV_PROGRAMS kavbid kavbid-cli kavpatch kavsandbox)
foreach(t IN LISTS KAV_PROGRAMS)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION bin COMPONENT deb)
    install(TARGETS ${t} RUNTIME DESTINATION . COMPONENT portable)
  endif()
endforeach()
install(PROGRAMS ${KAV_PKG_DIR}/kavbid-demo DESTINATION lib/kavbid COMPONENT deb)
install(PROGRAMS ${KAV_PKG_DIR}/kavbid-demo DESTINATION . COMPONENT portable)
install(FILES ${KAV_PKG_OUT}/deb/defaults.json DESTINATION share/kavbid COMPONENT deb)
install(FILES ${KAV_PKG_OUT}/portable/defaults.json DESTINATION . COMPONENT portable)

# Menu entry, icons, metainfo.
install(FILES ${KAV_PKG_OUT}/deb/kavbid.desktop DESTINATION share/applications COMPONENT deb)
install(FILES ${KAV_PKG_OUT}/cn.kavelo.kavbid.metainfo.xml DESTINATION share/metainfo COMPONENT deb)
install(FILES ${KAV_PKG_DIR}/icons/kavbid.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT deb)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${KAV_PKG_DIR}/icons/kavbid-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME kavbid.png COMPONENT deb)
endforeach()
install(FILES ${KAV_PKG_DIR}/icons/kavbid.svg ${KAV_PKG_DIR}/kavbid.desktop.in DESTINATION . COMPONENT portable)
install(FILES ${KAV_PKG_DIR}/icons/kavbid-256.png DESTINATION . RENAME kavbid.png COMPONENT portable)

# The user guide with the pictures it shows (guide/index.html shows ../screenshots/NAME.png, as in
# docs/).
set(KAV_GUIDE_DIR ${CMAKE_SOURCE_DIR}/docs/guide)
if(EXISTS ${KAV_GUIDE_DIR}/index.html)
  file(STRINGS ${KAV_GUIDE_DIR}/index.html guide_lines REGEX "screenshots/[a-z0-9_]+\\.png")
  set(guide_pictures "")
  foreach(line IN LISTS guide_lines)
    string(REGEX MATCHALL "screenshots/[a-z0-9_]+\\.png" found "${line}")
    list(APPEND guide_pictures ${found})
  endforeach()
  list(REMOVE_DUPLICATES guide_pictures)
  list(TRANSFORM guide_pictures PREPEND ${CMAKE_SOURCE_DIR}/docs/)
  install(FILES ${KAV_GUIDE_DIR}/index.html ${KAV_GUIDE_DIR}/guide.css DESTINATION share/doc/kavbid/guide COMPONENT deb)
  install(FILES ${guide_pictures} DESTINATION share/doc/kavbid/screenshots COMPONENT deb)
  install(FILES ${KAV_GUIDE_DIR}/index.html ${KAV_GUIDE_DIR}/guide.css DESTINATION doc/guide COMPONENT portable)
  install(FILES ${guide_pictures} DESTINATION doc/screenshots COMPONENT portable)
endif()
install(FILES ${KAV_PKG_DIR}/copyright DESTINATION share/doc/kavbid COMPONENT deb)
install(FILES ${KAV_PKG_DIR}/copyright DESTINATION doc COMPONENT portable)
install(FILES ${KAV_PKG_DIR}/kavbid-cli.bash-completion DESTINATION share/bash-completion/completions
        RENAME kavbid-cli COMPONENT deb)
install(FILES ${KAV_PKG_DIR}/kavbid-cli.bash-completion DESTINATION . RENAME kavbid-cli.bash-completion
        COMPONENT portable)

# Debian's changelog, compressed as policy asks.
string(TIMESTAMP KAV_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${KAV_PKG_DIR}/changelog.in ${KAV_PKG_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${KAV_PKG_OUT}/changelog.gz
                   COMMAND gzip -9n -c ${KAV_PKG_OUT}/changelog > ${KAV_PKG_OUT}/changelog.gz
                   DEPENDS ${KAV_PKG_OUT}/changelog VERBATIM)

# Man pages from the programs' own help (help2man), when it is there.
find_program(HELP2MAN help2man)
set(KAV_DOC_OUTPUTS ${KAV_PKG_OUT}/changelog.gz)
if(HELP2MAN)
  set(man_kavbid-cli "manage 360 search ads accounts from the command line")
  set(man_kavbid "desktop client of Kavelo 360, a bid manager for 360 search ads")
  set(man_kavpatch "updater of the Kavelo 360 portable folder")
  set(man_kavsandbox "simulated 360 search ads platform on loopback")
  foreach(t IN LISTS KAV_PROGRAMS)
    if(TARGET ${t})
      add_custom_command(
        OUTPUT ${KAV_PKG_OUT}/${t}.1.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${man_${t}} --output=${KAV_PKG_OUT}/${t}.1
                $<TARGET_FILE:${t}>
        COMMAND gzip -9n -f ${KAV_PKG_OUT}/${t}.1
        DEPENDS ${t} VERBATIM)
      list(APPEND KAV_DOC_OUTPUTS ${KAV_PKG_OUT}/${t}.1.gz)
      install(FILES ${KAV_PKG_OUT}/${t}.1.gz DESTINATION share/man/man1 COMPONENT deb)
    endif()
  endforeach()
endif()
install(FILES ${KAV_PKG_OUT}/changelog.gz DESTINATION share/doc/kavbid COMPONENT deb)
# Built with the packages (scripts/package builds this target before cpack).
add_custom_target(kav_package_docs DEPENDS ${KAV_DOC_OUTPUTS})

# ---------------------------------------------------------------------------------------------
# CPack: kavbid_VERSION_amd64.deb and kavbid-VERSION-Linux.tar.gz
set(CPACK_PACKAGE_NAME kavbid)
set(CPACK_PACKAGE_VENDOR "Kavelo")
set(CPACK_PACKAGE_CONTACT "Kavelo <support@kavelo.cn>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bid manager for 360 search ads (Kavelo 360)")
set(CPACK_PACKAGE_DESCRIPTION
    "Kavelo 360 signs in to a 360 search ads account, downloads its plans, groups
and keywords, queries live ranks and holds keywords at the rank they want for
the least money. The package holds the desktop client kavbid, the command-line
program kavbid-cli, the simulated ads platform kavsandbox used by the demo,
and kavpatch, the updater of the portable folder.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.kavelo.cn/")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opens addresses and files; pkexec installs updates.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec, fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_FILE_NAME "kavbid-${PROJECT_VERSION}-Linux")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/KavCPackConfig.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kavbid;deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
