# Where everything goes when installed, and the packages made from that:
#   Debian (script/package): vostrel-terminal (the terminal, its launcher entry, icons,
#   AppStream metadata, manual page, a sample deployment file) and vostrel-exchange (the
#   exchange's SQL and install.sh, whatever exchange/ holds, and its documentation);
#   Windows: one installer of the terminal (WiX, see packaging/windows/BUILD.md).
# Included from the top-level CMakeLists.txt; the version is the project's.
include(GNUInstallDirs)

set(VOSTREL_PACKAGE_MAINTAINER "Vostrel for OTC developers <dev@vostrel.uz>"
    CACHE STRING "Maintainer named in the packages")
set(VOSTREL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VOSTREL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# The drawing of app/AppIcon as files: PNGs for the desktop, an .ico for Windows.
add_executable(vostrel_icons ${VOSTREL_PACKAGING_DIR}/IconExport.cpp)
target_link_libraries(vostrel_icons PRIVATE vostrel_core)

# The commit date dates the changelog and the manual page, so that two builds of one commit
# make the same package.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
  OUTPUT_VARIABLE VOSTREL_SOURCE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VOSTREL_SOURCE_EPOCH)
  string(TIMESTAMP VOSTREL_SOURCE_EPOCH "%s" UTC)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${VOSTREL_SOURCE_EPOCH})
string(TIMESTAMP VOSTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP VOSTREL_MANPAGE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VOSTREL_COPYRIGHT_YEAR "%Y" UTC)
unset(ENV{SOURCE_DATE_EPOCH})

if(WIN32)
  # ---- Windows: the terminal in its own folder under Program Files -------------------------
  # A GUI program: no console window of its own.
  set_target_properties(vostrel PROPERTIES WIN32_EXECUTABLE ON)
  # The DLLs it links (libpq, libgsf and theirs) beside it; the system's own stay out.
  install(TARGETS vostrel
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^Qt6"
      POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*"
      DIRECTORIES $ENV{PATH}
    RUNTIME DESTINATION . COMPONENT terminal)
  # The Qt libraries and plugins (windeployqt). FILENAME_VARIABLE is Qt 6.4's name of the
  # argument (later versions also take it).
  qt_generate_deploy_app_script(TARGET vostrel FILENAME_VARIABLE vostrel_deploy_script
    NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT ${vostrel_deploy_script} COMPONENT terminal)
  install(FILES ${VOSTREL_PACKAGING_DIR}/linux/vostrel.deploy.sample
    DESTINATION . RENAME vostrel.deploy.sample COMPONENT terminal)
  set(VOSTREL_ICO ${VOSTREL_PACKAGING_OUT}/vostrel.ico)
  add_custom_command(OUTPUT ${VOSTREL_ICO}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:vostrel_icons> ico ${VOSTREL_ICO}
    DEPENDS vostrel_icons VERBATIM)
  add_custom_target(vostrel_desktop_files ALL DEPENDS ${VOSTREL_ICO})

  set(CPACK_GENERATOR WIX)
  set(CPACK_PACKAGE_NAME "Vostrel for OTC")
  set(CPACK_PACKAGE_VENDOR "Vostrel for OTC")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vostrel for OTC")
  set(CPACK_PACKAGE_EXECUTABLES "vostrel" "Vostrel for OTC")
  set(CPACK_CREATE_DESKTOP_LINKS "vostrel")
  set(VOSTREL_VERSION ${PROJECT_VERSION})
  configure_file(${VOSTREL_PACKAGING_DIR}/windows/license.txt.in ${VOSTREL_PACKAGING_OUT}/license.txt @ONLY)
  set(CPACK_RESOURCE_FILE_LICENSE ${VOSTREL_PACKAGING_OUT}/license.txt)
  # Never change: Windows Installer recognises an older installed version by this code and
  # replaces it instead of installing beside it.
  set(CPACK_WIX_UPGRADE_GUID "6C2D6F0E-3B8A-4E55-9A5B-2F0C4D8E7A11")
  set(CPACK_WIX_PRODUCT_ICON ${VOSTREL_ICO})
  set(CPACK_WIX_PROGRAM_MENU_FOLDER "Vostrel for OTC")
  # Per-machine installation into Program Files (CMake 3.29 and newer ask for it by name; older
  # ones install per machine anyway). The folder is read-only for traders, which is why the
  # packaged build keeps the user's settings in %LOCALAPPDATA% (VOSTREL_PACKAGED).
  set(CPACK_WIX_INSTALL_SCOPE perMachine)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  include(CPack)
  return()
endif()

if(APPLE OR NOT UNIX)
  return()
endif()

# ---- Debian --------------------------------------------------------------------------------
set(VOSTREL_TERMINAL_DOC ${CMAKE_INSTALL_DATADIR}/doc/vostrel-terminal)
set(VOSTREL_EXCHANGE_DOC ${CMAKE_INSTALL_DATADIR}/doc/vostrel-exchange)
set(VOSTREL_EXCHANGE_DIR ${CMAKE_INSTALL_DATADIR}/vostrel-exchange)

# Generated files: desktop entry, AppStream metadata, manual page, changelog, icons.
set(VOSTREL_VERSION ${PROJECT_VERSION})
configure_file(${VOSTREL_PACKAGING_DIR}/linux/vostrel.desktop.in
  ${VOSTREL_PACKAGING_OUT}/${VOSTREL_APP_ID}.desktop @ONLY)
configure_file(${VOSTREL_PACKAGING_DIR}/linux/vostrel.metainfo.xml.in
  ${VOSTREL_PACKAGING_OUT}/${VOSTREL_APP_ID}.metainfo.xml @ONLY)
configure_file(${VOSTREL_PACKAGING_DIR}/linux/vostrel.1.in ${VOSTREL_PACKAGING_OUT}/vostrel.1 @ONLY)
configure_file(${VOSTREL_PACKAGING_DIR}/linux/changelog.in ${VOSTREL_PACKAGING_OUT}/changelog @ONLY)
configure_file(${VOSTREL_PACKAGING_DIR}/linux/copyright.in ${VOSTREL_PACKAGING_OUT}/copyright @ONLY)
file(WRITE ${VOSTREL_PACKAGING_OUT}/VERSION.tmp "${PROJECT_VERSION}\n")
configure_file(${VOSTREL_PACKAGING_OUT}/VERSION.tmp ${VOSTREL_PACKAGING_OUT}/VERSION COPYONLY)

set(VOSTREL_ICON_DIR ${VOSTREL_PACKAGING_OUT}/icons)
set(VOSTREL_ICON_STAMP ${VOSTREL_ICON_DIR}/hicolor/256x256/apps/${VOSTREL_APP_ID}.png)
add_custom_command(OUTPUT ${VOSTREL_ICON_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:vostrel_icons> hicolor ${VOSTREL_ICON_DIR} ${VOSTREL_APP_ID}
  DEPENDS vostrel_icons
  COMMENT "Icons of the launcher entry" VERBATIM)
# gzip -n: no name or time stamp inside, so the compressed file depends on the text alone.
add_custom_command(OUTPUT ${VOSTREL_PACKAGING_OUT}/vostrel.1.gz ${VOSTREL_PACKAGING_OUT}/changelog.gz
  COMMAND gzip -9nf -k ${VOSTREL_PACKAGING_OUT}/vostrel.1 ${VOSTREL_PACKAGING_OUT}/changelog
  DEPENDS ${VOSTREL_PACKAGING_OUT}/vostrel.1 ${VOSTREL_PACKAGING_OUT}/changelog VERBATIM)
add_custom_target(vostrel_desktop_files ALL DEPENDS
  ${VOSTREL_ICON_STAMP} ${VOSTREL_PACKAGING_OUT}/vostrel.1.gz ${VOSTREL_PACKAGING_OUT}/changelog.gz)

# vostrel-terminal. The stand-in token library stays out: a real deployment installs its own
# libMirtal_DLL.so where the dynamic loader finds it (README, "Install").
install(TARGETS vostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT terminal)
install(FILES ${VOSTREL_PACKAGING_OUT}/${VOSTREL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT terminal)
install(FILES ${VOSTREL_PACKAGING_OUT}/${VOSTREL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT terminal)
install(DIRECTORY ${VOSTREL_ICON_DIR}/hicolor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT terminal)
install(FILES ${VOSTREL_PACKAGING_OUT}/vostrel.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT terminal)
install(FILES ${VOSTREL_PACKAGING_OUT}/copyright ${VOSTREL_PACKAGING_OUT}/changelog.gz
  DESTINATION ${VOSTREL_TERMINAL_DOC} COMPONENT terminal)
install(FILES ${VOSTREL_PACKAGING_DIR}/linux/vostrel.deploy.sample
  DESTINATION ${VOSTREL_TERMINAL_DOC}/examples RENAME vostrel.deploy COMPONENT terminal)

# vostrel-exchange: the folder exchange/ as it stands (new SQL files and templates come
# along without an edit here), its documentation under /usr/share/doc.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/exchange/
  DESTINATION ${VOSTREL_EXCHANGE_DIR} COMPONENT exchange
  USE_SOURCE_PERMISSIONS
  PATTERN "*.md" EXCLUDE)
install(FILES ${VOSTREL_PACKAGING_OUT}/VERSION DESTINATION ${VOSTREL_EXCHANGE_DIR} COMPONENT exchange)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/exchange/
  DESTINATION ${VOSTREL_EXCHANGE_DOC} COMPONENT exchange
  FILES_MATCHING PATTERN "*.md")
install(FILES ${VOSTREL_PACKAGING_OUT}/copyright ${VOSTREL_PACKAGING_OUT}/changelog.gz
  DESTINATION ${VOSTREL_EXCHANGE_DOC} COMPONENT exchange)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VOSTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL terminal exchange)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's own first line (synopsis) instead of the project's description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)

set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME vostrel-terminal)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_SECTION misc)
# Depends from the shared libraries the executable links (dpkg-shlibdeps), plus what it
# loads at run time: the toolkit's platform plugins. The network check runs ping.
set(CPACK_DEBIAN_TERMINAL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TERMINAL_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_TERMINAL_PACKAGE_RECOMMENDS "iputils-ping, qt6-translations-l10n")
set(CPACK_DEBIAN_TERMINAL_DESCRIPTION
"trading terminal of an OTC interbank currency market
Vostrel for OTC is the desktop terminal of an over-the-counter interbank
currency market. Traders of participant banks post preliminary bids, answer
them with firm offers and conclude deals; regulators watch the market and
open the trading day. The terminal talks straight to the exchange database.")

set(CPACK_DEBIAN_EXCHANGE_PACKAGE_NAME vostrel-exchange)
set(CPACK_DEBIAN_EXCHANGE_PACKAGE_SECTION database)
set(CPACK_DEBIAN_EXCHANGE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_EXCHANGE_PACKAGE_DEPENDS "postgresql-15, postgresql-15-orafce")
set(CPACK_DEBIAN_EXCHANGE_DESCRIPTION
"exchange database of the Vostrel for OTC currency market
The exchange's server for the Vostrel for OTC terminals: PostgreSQL schema,
code tables, the login and trading packages as PL/pgSQL procedures, roles,
the operators' administration functions and demo data, with install.sh,
which installs them into a database or upgrades a database that an earlier
release installed.")

include(CPack)
