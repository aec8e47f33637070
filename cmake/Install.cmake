# `cmake --install <build> --prefix DIR` makes DIR the program folder: the
# executables, LibAV/, the data and the empty Output/, Snapshot/ and Merge/
# folders. A desktop entry and icon are written for the desktop's menu, and
# Uninstall.txt lists everything so that Uninstall can remove it again.

install(TARGETS flvframewell flvframewell-cli Uninstall RUNTIME DESTINATION .)
if(TARGET Upgrade)
  install(TARGETS Upgrade RUNTIME DESTINATION .)
endif()
install(FILES ${FFW_PROGRAM_DIR}/format.dat ${FFW_PROGRAM_DIR}/Complete.wav DESTINATION .)
# LibAV holds links to the system's media libraries; they stay links.
install(DIRECTORY ${FFW_PROGRAM_DIR}/LibAV/ DESTINATION LibAV PATTERN ".linked" EXCLUDE)
install(DIRECTORY ${FFW_PROGRAM_DIR}/data/ DESTINATION data)
install(DIRECTORY ${FFW_PROGRAM_DIR}/Help/ DESTINATION Help)
# Conversions, snapshots and merge temporaries made in the build folder are
# the developer's, not part of the installation.
install(DIRECTORY DESTINATION Output)
install(DIRECTORY DESTINATION Snapshot)
install(DIRECTORY DESTINATION Merge)

install(CODE "set(FFW_ICON_SOURCE \"${CMAKE_SOURCE_DIR}/src/app/icons/flvframewell-pro.svg\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/WriteUninstallList.cmake)
