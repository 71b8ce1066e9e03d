# Read by cpack once per generator: the .deb takes the "deb" install component below /usr, the
# portable .tar.gz the "portable" component in one top folder kavbid-VERSION-Linux/.
if(CPACK_GENERATOR STREQUAL "TGZ")
  string(REPLACE ";deb;" ";portable;" CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
