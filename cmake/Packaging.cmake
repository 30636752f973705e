# The installed tree and the update package: a .tar.gz of that tree (CPack TGZ), which the updater unpacks
# beside an install and swaps in. The tree's top holds the executable, resources/ and the marker that
# tells the updater this folder is an install it may replace.

set(vostrel_marker ${CMAKE_BINARY_DIR}/install-marker/.vostrel-installed)
file(WRITE ${vostrel_marker} "${VOSTREL_INSTALLER_KIND}\n")

install(TARGETS vostrel-desktop RUNTIME DESTINATION .)
install(TARGETS vostrel_updater_module LIBRARY DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION resources)
install(FILES ${vostrel_marker} DESTINATION .)
# Test builds carry the command driver, so end-to-end tests can run the installed copy without a window.
if(VOSTREL_TEST_BUILD)
  install(PROGRAMS $<TARGET_FILE:vostrel-driver> DESTINATION .)
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME vostrel-desktop)
set(CPACK_PACKAGE_VENDOR Kelvaran)
set(CPACK_PACKAGE_VERSION ${VOSTREL_VERSION})
set(CPACK_PACKAGE_FILE_NAME vostrel-desktop-${VOSTREL_VERSION}-linux-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
