# `cpack -G DEB` in the build directory: a Debian package of the installation under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Morvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rank tracker for web sites and keywords")
set(CPACK_PACKAGE_DESCRIPTION
  "Morvane asks the search engines you choose how many pages of each of your web sites\n"
  "they have indexed, how many links to the site they report and where the site ranks\n"
  "for each of its keywords, and keeps every measurement as a history shown as a table\n"
  "and a line chart. Search engines are described by URL templates and regular\n"
  "expressions. morvane-cli runs collections without a window, e.g. from a timer.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are those of the libraries the programs link, found by dpkg-shlibdeps
# (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to those: the program's texts are Chinese, and a desktop without a CJK font shows
# them as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
# Qt's own buttons and dialogs in Chinese.
if(TARGET morvane)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()

include(CPack)
