# CPack settings for Kumoneri's Debian package; `cpack -G DEB` in the build folder makes
# kumoneri_<version>_<arch>.deb from the install rules.

set(KUMONERI_PACKAGE_MAINTAINER "Kumoneri developers <kumoneri@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and an e-mail address")

set(CPACK_PACKAGE_NAME kumoneri)
set(CPACK_PACKAGE_VENDOR "Kumoneri developers")
# The version people see, with its leading zeros; CMake's project version cannot hold them.
set(CPACK_PACKAGE_VERSION ${KUMONERI_VERSION_TEXT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "moves or copies the folders of at most a set size")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kumoneri is a small desktop utility that tidies folders by size. Folders\n"
    "dropped onto its window whose total size is at most a chosen limit are\n"
    "moved or copied into one destination folder; a folder whose name is taken\n"
    "there gets a free numbered name. The window is in Japanese.")
set(CPACK_PACKAGE_CONTACT ${KUMONERI_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

if(NOT CPACK_GENERATOR)
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KUMONERI_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the program links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Japanese glyphs for the window, Qt's own translated texts (the standard dialog buttons), and
# Qt's Wayland platform, so that the window runs natively on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "/\\\\.cache/")

include(CPack)
