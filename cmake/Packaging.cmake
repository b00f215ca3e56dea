# The release archive of this build, made by CPack (cpack in the build folder;
# scripts/package runs it): KXPlugin-VERSION-windows-x64.zip from the Windows
# build, KXPlugin-VERSION-linux-x64.tar.gz from the Linux one. One folder of
# that name holds every install component, the tools stripped, and the
# archive component: README.txt, LICENSE, CHANGELOG.md, THIRD-PARTY-NOTICES,
# the guide and the C# binding. The archives are reproducible: every entry
# has the time of the last commit (or SOURCE_DATE_EPOCH), owner 0, and CPack
# adds them in name order, component by component, so two builds of one
# commit give the same bytes.
include(${CMAKE_CURRENT_LIST_DIR}/ThirdPartyNotices.cmake)

set(kx_archive COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES
  DESTINATION . ${kx_archive})
install(FILES ${PROJECT_SOURCE_DIR}/docs/integration-guide.md DESTINATION docs ${kx_archive})
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/KXPlugin.cs DESTINATION bindings/csharp ${kx_archive})
if(WIN32)
  set(kx_linux FALSE)
else()
  set(kx_linux TRUE)
endif()
install(CODE "
  set(LIBRARY \"$<TARGET_FILE:KXPlugin>\")
  set(OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(LINUX ${kx_linux})
  set(TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/README.txt\")
  set(OUTPUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/README.txt\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/PackageReadme.cmake\")" ${kx_archive})

set(CPACK_PACKAGE_NAME KXPlugin)
set(CPACK_PACKAGE_VENDOR "The KXPlugin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME KXPlugin-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME KXPlugin-${PROJECT_VERSION}-linux-x64)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Every component, the archive one included, into one archive of the
# package's name. (Component by component, CPack adds each one's files in
# name order; a single staged folder would go in directory order, which
# differs from one file system to the next.)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
list(APPEND CPACK_COMPONENTS_ALL archive)
list(REMOVE_DUPLICATES CPACK_COMPONENTS_ALL)
list(SORT CPACK_COMPONENTS_ALL)
set(CPACK_STRIP_FILES ON)
set(CPACK_KX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReproducibleStage.cmake)
include(CPack)
