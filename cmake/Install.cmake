# Where an install puts what a desktop needs besides the two programs (their
# own rules are beside their targets): the menu entry, the icon at the sizes
# desktops ask for, the software centre's metadata, the manual pages and the
# systemd user units of the timer. `cmake --install build --prefix P` puts
# them under P; scripts/package makes a Debian package of the same files
# (cmake/Package.cmake).
include(GNUInstallDirs)
# An install (and so the package) takes what was built; building everything
# first would build the tests and benchmarks too, which nothing installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# One name for the menu entry, the metadata and the icon: desktops find each
# from the others by it.
set(QUILLMOOR_APP_ID org.quillmoor.Quillmoor)
set(QUILLMOOR_DATA ${PROJECT_SOURCE_DIR}/data)
set(QUILLMOOR_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Where the systemd user units go, under the prefix")
set(QUILLMOOR_SCREENSHOT_URL ${PROJECT_HOMEPAGE_URL}/screenshots/main-window.png)

set(generated ${PROJECT_BINARY_DIR}/data)

# Menu entry and metadata: only the window has them.
if(QUILLMOOR_GUI)
  install(FILES ${QUILLMOOR_DATA}/${QUILLMOOR_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${QUILLMOOR_DATA}/${QUILLMOOR_APP_ID}.metainfo.xml.in
                 ${generated}/${QUILLMOOR_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${generated}/${QUILLMOOR_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icon.png DESTINATION ${icons}/48x48/apps
          RENAME ${QUILLMOOR_APP_ID}.png)
  foreach(size 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icon-${size}.png DESTINATION ${icons}/${size}x${size}/apps
            RENAME ${QUILLMOOR_APP_ID}.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icon.svg DESTINATION ${icons}/scalable/apps
          RENAME ${QUILLMOOR_APP_ID}.svg)
endif()

# The manual pages share their profile and files sections.
file(READ ${QUILLMOOR_DATA}/man/profile.man QUILLMOOR_MAN_PROFILE)
file(READ ${QUILLMOOR_DATA}/man/files.man QUILLMOOR_MAN_FILES)
string(STRIP "${QUILLMOOR_MAN_PROFILE}" QUILLMOOR_MAN_PROFILE)
string(STRIP "${QUILLMOOR_MAN_FILES}" QUILLMOOR_MAN_FILES)
set(pages quillmoor-batch.1)
if(QUILLMOOR_GUI)
  list(APPEND pages quillmoor.1)
endif()
foreach(page ${pages})
  configure_file(${QUILLMOOR_DATA}/man/${page}.in ${generated}/${page} @ONLY)
  install(FILES ${generated}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The service names the batch by its installed path, which is known only
# when installing: `cmake --install --prefix` chooses it then.
set(units ${QUILLMOOR_SYSTEMD_USER_UNIT_DIR})
install(CODE "
  set(QUILLMOOR_BATCH_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmoor-batch\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${units}/quillmoor-batch.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${QUILLMOOR_DATA}/quillmoor-batch.service.in\" \"\${unit}\" @ONLY)
  file(CHMOD \"\${unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
install(FILES ${QUILLMOOR_DATA}/quillmoor-batch.timer DESTINATION ${units})

# What an install to a scratch prefix holds, checked with the validators
# desktops and Debian use.
add_test(NAME InstallTest
         COMMAND ${PROJECT_SOURCE_DIR}/tests/InstallTest.sh ${PROJECT_BINARY_DIR} ${QUILLMOOR_APP_ID})
set_tests_properties(InstallTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
