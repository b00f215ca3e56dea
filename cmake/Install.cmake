# cmake --install, in four components (cmake --install --component NAME):
#   library      libKXPlugin.so.1 / KXPlugin.dll
#   development  the header, the link libraries, a CMake package
#                (find_package(KXPlugin), target KXPlugin::KXPlugin) and a
#                pkg-config file; on Windows also the DLL's .def and an import
#                library for MSVC's linker (KXPlugin.lib, made by llvm-dlltool
#                from the .def in the short import format that MSVC's own
#                tools write, naming only KXPlugin.dll: the mingw dlltool would
#                put the build folder into its member and symbol names); mingw
#                consumers link KXPlugin.dll.a
#   tools        kxsim and kxmonitor, when built
#   rules        Linux: the udev rules for the bike's adapters
# and one more that only the release archives carry (cmake/Packaging.cmake):
#   archive      README.txt, LICENSE, CHANGELOG.md, THIRD-PARTY-NOTICES, the
#                guide and the C# binding.
# The layout is fixed (bin, lib, include) so that the files inside stay
# relocatable: the package and the .pc find the rest relative to themselves.
include(CMakePackageConfigHelpers)

set_target_properties(KXPlugin PROPERTIES PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/KXPlugin.h)
install(TARGETS KXPlugin EXPORT KXPluginTargets
  RUNTIME DESTINATION bin COMPONENT library
  LIBRARY DESTINATION lib COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION lib COMPONENT development
  PUBLIC_HEADER DESTINATION include COMPONENT development
  INCLUDES DESTINATION include)
install(EXPORT KXPluginTargets NAMESPACE KXPlugin:: DESTINATION lib/cmake/KXPlugin COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KXPluginConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KXPluginConfig.cmake INSTALL_DESTINATION lib/cmake/KXPlugin)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KXPluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KXPluginConfig.cmake ${PROJECT_BINARY_DIR}/KXPluginConfigVersion.cmake
  DESTINATION lib/cmake/KXPlugin COMPONENT development)

configure_file(${PROJECT_SOURCE_DIR}/cmake/kxplugin.pc.in ${PROJECT_BINARY_DIR}/kxplugin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kxplugin.pc DESTINATION lib/pkgconfig COMPONENT development)

if(WIN32)
  # (Debian: llvm-14; scripts/setup installs it.)
  find_program(KX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16 REQUIRED)
  set(KX_DEF ${PROJECT_BINARY_DIR}/KXPlugin.def)
  set(KX_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/KXPlugin.lib)
  target_link_options(KXPlugin PRIVATE -Wl,--output-def,${KX_DEF})
  add_custom_command(TARGET KXPlugin POST_BUILD
    COMMAND ${KX_LLVM_DLLTOOL} -m i386:x86-64 -d ${KX_DEF} -D KXPlugin.dll -l ${KX_MSVC_IMPLIB}
    BYPRODUCTS ${KX_DEF} ${KX_MSVC_IMPLIB}
    COMMENT "KXPlugin.def and the MSVC import library KXPlugin.lib")
  install(FILES ${KX_DEF} ${KX_MSVC_IMPLIB} DESTINATION lib COMPONENT development)
endif()

foreach(tool kxsim kxmonitor)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin COMPONENT tools)
  endif()
endforeach()
if(TARGET kxmonitor AND NOT WIN32)
  # kxmonitor loads the library from its own folder by default.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tools-link)
  file(CREATE_LINK ../lib/libKXPlugin.so.${PROJECT_VERSION_MAJOR} ${PROJECT_BINARY_DIR}/tools-link/libKXPlugin.so SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/tools-link/libKXPlugin.so DESTINATION bin COMPONENT tools)
endif()

if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-kxplugin.rules DESTINATION lib/udev/rules.d COMPONENT rules)
endif()
