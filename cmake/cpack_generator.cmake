# Read by cpack once per generator. Only the bundle carries libraries, and only its programs look
# for them in the bundle; the Debian package leaves the libraries to the system, whose packages it
# depends on.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_CUSTOM_INSTALL_VARIABLES QUORVI_BUNDLE=ON)
else()
  set(CPACK_COMPONENTS_ALL quorvi)
endif()
