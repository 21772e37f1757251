# The desktop program's Debian package, tavisk-update-desktop: the program and its manual page,
# its .desktop entry, its AppStream metadata and its hicolor icons (res/hicolor, drawn by
# res/make_icon.py as the Windows icon is). A package of its own, so that the command line's package does not pull in Qt;
# it depends on tavisk-update, which carries the udev rule that lets the user open the controller.
# Included by packaging/CMakeLists.txt once tavisk_debian_package() is known.
if(TARGET tavisk-update-desktop AND COMMAND tavisk_debian_package)
  set(TAVISK_DESKTOP_ID org.tavisk.TaviskUpdate)
  install(TARGETS tavisk-update-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavisk-update-desktop)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TAVISK_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT tavisk-update-desktop)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/${TAVISK_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT tavisk-update-desktop)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/hicolor/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor
          COMPONENT tavisk-update-desktop FILES_MATCHING PATTERN "*.png")

  tavisk_debian_package(
    NAME tavisk-update-desktop
    COMPONENT tavisk-update-desktop
    SECTION utils
    SUMMARY "firmware updater for the Tavisk game controller (desktop program)"
    DESCRIPTION
"Tavisk Update's window for a Linux desktop: hold LB + RB while plugging the
controller in, click USB_Update and choose the .dat firmware image; the window
shows the progress and the result, and a failed update says what failed, what
to do next and where its log is. Its logs are those of tavisk-update."
    DEPENDS "tavisk-update (= ${PROJECT_VERSION})"
    # Qt's own windows (the file dialog, the buttons) in the user's language; English without.
    RECOMMENDS qt6-translations-l10n
    MAN_PAGES ${CMAKE_CURRENT_LIST_DIR}/tavisk-update-desktop.1)
endif()
