# Read by cpack once per generator. The Debian package leaves the libraries to the system, whose
# packages it depends on.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL quorvi)
endif()
