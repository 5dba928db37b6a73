# The Debian package: what an install to /usr holds, with the dependencies
# dpkg-shlibdeps finds in the binaries, the copyright and changelog Debian
# asks for, manual pages compressed and binaries stripped.
#   cd build && cpack -G DEB      (scripts/package does that after a build)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VENDOR "Quillmoor")
set(CPACK_PACKAGE_CONTACT "Quillmoor maintainers <maintainers@users.noreply.c-seed-d36abdd7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillmoor visits the newsgroups you choose on a news server, looks at every\n"
    "article that is new since the last visit, and saves the pictures attached to\n"
    "those whose size and subject pass your filters. It decodes uuencode and yEnc,\n"
    "assembles pictures posted in several parts, remembers what it saved so that a\n"
    "known picture is never fetched twice, and talks to providers with a login\n"
    "over TLS or STARTTLS.\n"
    "\n"
    "The package holds the window, quillmoor-batch for a pass without one, and a\n"
    "systemd user timer that runs a pass every hour.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install step sees the final prefix (/usr), not the staging folder:
# the service names the batch by its installed path.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening a picture or the folder goes through the desktop's opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# Ours alone: the package is built from this tree, not from a Debian source.
set(CPACK_DEBIAN_PACKAGE_RELEASE "")

# What Debian asks of every package's documentation folder, and compressed
# manual pages, done in the staging tree before it is packed.
set(QUILLMOOR_PACKAGE_DOCS ${PROJECT_BINARY_DIR}/package)
string(SUBSTRING ${QUILLMOOR_RELEASE_DATE} 0 4 QUILLMOOR_COPYRIGHT_YEAR)
execute_process(COMMAND date -u -R -d ${QUILLMOOR_RELEASE_DATE}
                OUTPUT_VARIABLE QUILLMOOR_RELEASE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${QUILLMOOR_DATA}/debian/copyright.in ${QUILLMOOR_PACKAGE_DOCS}/copyright @ONLY)
configure_file(${QUILLMOOR_DATA}/debian/changelog.in ${QUILLMOOR_PACKAGE_DOCS}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageStaging.cmake.in
               ${QUILLMOOR_PACKAGE_DOCS}/PackageStaging.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${QUILLMOOR_PACKAGE_DOCS}/PackageStaging.cmake)

include(CPack)
