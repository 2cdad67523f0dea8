# Installation and packages.
#
#   cmake --install BUILD --prefix P    programs in P/bin, demo data in P/share/quorvi/demo,
#                                       documents in P/share/doc/quorvi
#   cpack -G TGZ                        the same tree as a relocatable bundle that also carries
#                                       every shared library the programs load beyond the C and
#                                       C++ runtime, for a host application's own installer
#   cpack -G DEB                        the same tree under /usr, its dependencies computed from
#                                       the libraries the programs load

# Every program of ours, each installed and packaged; a name without its target is an error, so a
# renamed program cannot drop out of the packages unseen.
set(QUORVI_PROGRAMS label_cohort build_views check_resources view_report)
# Installing and packaging take the programs as built and never build them again: the shipped
# tests package the build tree while other tests run its programs, and a rebuild there (a new
# commit changes the version text) would relink a program under a running test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(quorvi_bundled_library_folder ${CMAKE_INSTALL_LIBDIR}/quorvi)
set(QUORVI_INSTALLED_PROGRAMS ${QUORVI_PROGRAMS})
# In the bundle, the programs find its libraries from their own folder wherever it is unpacked.
# An old-style RPATH (not RUNPATH) is used because the loader applies it to the libraries' own
# dependencies as well. The build tree's paths never reach an installed program.
set_target_properties(${QUORVI_INSTALLED_PROGRAMS} PROPERTIES
                      INSTALL_RPATH "$ORIGIN/../${quorvi_bundled_library_folder}")
foreach(program IN LISTS QUORVI_INSTALLED_PROGRAMS)
  target_link_options(${program} PRIVATE "LINKER:--disable-new-dtags")
endforeach()

install(TARGETS ${QUORVI_INSTALLED_PROGRAMS} RUNTIME_DEPENDENCY_SET quorvi_libraries
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Anything but the bundle (whose cpack run sets QUORVI_BUNDLE, see cpack_generator.cmake) takes
# every library from the system and so carries no run-time path at all.
foreach(program IN LISTS QUORVI_INSTALLED_PROGRAMS)
  set(installed_program
      "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
  install(CODE "if(NOT QUORVI_BUNDLE)
  file(RPATH_REMOVE FILE \"${installed_program}\")
endif()")
endforeach()
# Only the bundle carries libraries; a plain install and the Debian package use the system's.
install(RUNTIME_DEPENDENCY_SET quorvi_libraries
        # The C and C++ runtime, libm and the loader are those of the system the bundle runs on.
        PRE_EXCLUDE_REGEXES "^ld-linux" "^linux-vdso" "^libc\\.so" "^libm\\.so" "^libmvec\\.so"
                            "^libpthread\\.so" "^libdl\\.so" "^librt\\.so" "^libstdc\\+\\+\\.so"
                            "^libgcc_s\\.so"
        LIBRARY DESTINATION ${quorvi_bundled_library_folder} COMPONENT bundle EXCLUDE_FROM_ALL)

install(DIRECTORY demo/resources demo/user_data DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvi/demo
        PATTERN .gitkeep EXCLUDE)
install(FILES README.md LICENSE THIRD_PARTY_NOTICES CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# view_report inlines plotly.js into its pages and looks for it in ../share/quorvi/ from its own
# folder.
install(FILES ${QUORVI_PLOTLY_JS} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvi)

set(CPACK_PACKAGE_NAME quorvi)
set(CPACK_PACKAGE_VENDOR "Quorvi maintainers")
set(CPACK_PACKAGE_CONTACT "Quorvi maintainers <maintainers@quorvi.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "DLBCL genetic-cluster classifier and view-file generator (back end of a desktop application)")
set(CPACK_PACKAGE_DESCRIPTION
    "label_cohort assigns the samples of an alteration matrix to the five genetic clusters of
diffuse large B-cell lymphoma; build_views embeds one or two cohorts with UMAP and writes the
view files of the desktop application; view_report writes an offline HTML page of a comparison;
check_resources checks that a resources root agrees with itself. Demo data under
/usr/share/quorvi/demo.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME quorvi-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
# One archive holding the programs, the data and the carried libraries, in a folder of its own.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENTS_ALL quorvi bundle)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)
include(CPack)
