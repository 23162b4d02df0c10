# The files the program finds beside itself, installing, the desktop
# integration files and the portable archive.
#
# The program keeps its library (snipward.dat) in its own folder and reads
# credits.txt, score.wav and snipwarden-help.html there. The build folder and
# every installed copy therefore hold these files next to the executable: the
# install is "portable", one folder of the user's choosing with everything in it.
#
#   cmake --install BUILD --prefix ~/.local/opt/snipwarden
#   ~/.local/opt/snipwarden/install-desktop-entry.sh     (menu entry and icons, per user)
#   cmake --build BUILD --target package                 (snipwarden-VERSION-Linux.tar.gz)

set(SNIPWARD_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)
set(SNIPWARD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(SNIPWARD_BESIDE_FILES credits.txt score.wav snipwarden-help.html)
set(SNIPWARD_ICON_SIZES 16 24 32 48 64 128 256)

# A file dropped into resources/ later re-runs the configuration, so that it
# gets its copy rule without anybody having to remember to re-configure.
if(IS_DIRECTORY ${SNIPWARD_RESOURCE_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SNIPWARD_RESOURCE_DIR})
endif()

# --- Files beside the program in the build folder ---------------------------

set(_snip_beside_outputs)
foreach(_f IN LISTS SNIPWARD_BESIDE_FILES)
  set(_src ${SNIPWARD_RESOURCE_DIR}/${_f})
  if(EXISTS ${_src})
    add_custom_command(
      OUTPUT ${SNIPWARD_RUNTIME_DIR}/${_f}
      COMMAND ${CMAKE_COMMAND} -E copy ${_src} ${SNIPWARD_RUNTIME_DIR}/${_f}
      DEPENDS ${_src}
      COMMENT "Copying ${_f} beside the program"
      VERBATIM)
    list(APPEND _snip_beside_outputs ${SNIPWARD_RUNTIME_DIR}/${_f})
  else()
    message(STATUS "resources/${_f} does not exist yet: it is neither copied beside the program nor installed")
  endif()
endforeach()
add_custom_target(snipwarden_beside_files ALL DEPENDS ${_snip_beside_outputs})
if(TARGET snipwarden)
  add_dependencies(snipwarden snipwarden_beside_files)
endif()

# --- Installing --------------------------------------------------------------

# Installing into /usr/local would put the program at the top of /usr/local
# and its library where the user cannot write: without a prefix of its own,
# the program goes into a folder in the home folder of whoever configures.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt/snipwarden" CACHE PATH
      "Folder the program is installed into (it keeps its library there)" FORCE)
endif()

if(TARGET snipwarden)
  # The program links only the system's Qt and libraries: the installed copy
  # carries no RPATH.
  set_target_properties(snipwarden PROPERTIES
    INSTALL_RPATH ""
    INSTALL_RPATH_USE_LINK_PATH OFF)
  install(TARGETS snipwarden RUNTIME DESTINATION . COMPONENT Runtime)
endif()

foreach(_f IN LISTS SNIPWARD_BESIDE_FILES)
  # OPTIONAL: a file that is still missing leaves a gap, not a failed install.
  install(FILES ${SNIPWARD_RESOURCE_DIR}/${_f} DESTINATION . COMPONENT Runtime OPTIONAL)
endforeach()

# Desktop integration. The files sit in the installed folder under share/;
# install-desktop-entry.sh copies them into the user's data folder with the
# path of this copy filled in.
install(PROGRAMS ${SNIPWARD_PACKAGING_DIR}/install-desktop-entry.sh DESTINATION . COMPONENT Runtime)
install(FILES ${SNIPWARD_PACKAGING_DIR}/snipwarden.desktop
  DESTINATION share/applications COMPONENT Runtime)
install(FILES ${SNIPWARD_PACKAGING_DIR}/org.example.Snipwarden.metainfo.xml
  DESTINATION share/metainfo COMPONENT Runtime)
foreach(_size IN LISTS SNIPWARD_ICON_SIZES)
  install(FILES ${SNIPWARD_RESOURCE_DIR}/icons/snipwarden-${_size}.png
    DESTINATION share/icons/hicolor/${_size}x${_size}/apps
    RENAME snipwarden.png
    COMPONENT Runtime)
endforeach()
install(FILES ${SNIPWARD_RESOURCE_DIR}/icons/snipwarden.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT Runtime)

# --- Portable archive ----------------------------------------------------------

set(CPACK_PACKAGE_NAME snipwarden)
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a personal library of code snippets")
set(CPACK_PACKAGE_HOMEPAGE_URL ${SNIPWARD_AUTHOR_URL})
set(CPACK_GENERATOR TGZ)
# One folder, snipwarden-1.8.0.31-Linux/, with the program and its files.
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
# The source archive takes the tree without build folders and version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-src)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" _snip_src_re "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${_snip_src_re}/\\.git/" "^${_snip_src_re}/build[^/]*/" "~$")
include(CPack)
