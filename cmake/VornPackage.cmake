# The library as one package: `vorn`, a single static archive made of the
# objects of every core library (each static library under src/ but the Qt
# layer, record sets included), with the C++20
# requirement, the include folders and the system libraries as its usage
# requirements; the install and export rules, the CMake package `VORN`
# (find_package(VORN), target VORN::vorn, VORN_VERSION) and the pkg-config
# module `vorn`.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every vorn_* static library reachable from `roots` (in `libs_out`) and every
# other linked name: imported system targets and plain flags (in `system_out`).
function(_vorn_link_closure libs_out system_out)
  set(pending ${ARGN})
  set(libs "")
  set(system "")
  while(pending)
    list(POP_FRONT pending name)
    if(name IN_LIST libs OR name IN_LIST system)
      continue()
    endif()
    if(name MATCHES "^vorn" AND TARGET ${name})
      if(name STREQUAL "vorn_warnings" OR name STREQUAL "vorn_sanitize")
        continue()
      endif()
      get_target_property(type ${name} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND libs ${name})
      endif()
      _vorn_linked_names(${name} deps)
      list(APPEND pending ${deps})
    else()
      list(APPEND system ${name})
    endif()
  endwhile()
  set(${libs_out} ${libs} PARENT_SCOPE)
  set(${system_out} ${system} PARENT_SCOPE)
endfunction()

# Installs the public headers under include/vorn and, under include/vorn/detail,
# every project header they reach through quoted includes (the implementation
# headers their declarations need; they keep their src-relative paths). The
# closure is taken at install time, so a header that gains an include is
# installed with it.
function(_vorn_install_headers)
  install(FILES ${PROJECT_SOURCE_DIR}/include/vorn/vorn.h ${PROJECT_BINARY_DIR}/include/vorn/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn)
  install(CODE "
    set(VORN_HEADER_ROOT \"${PROJECT_SOURCE_DIR}/include/vorn/vorn.h\")
    set(VORN_HEADER_SOURCE \"${PROJECT_SOURCE_DIR}/src\")
    set(VORN_HEADER_DEST \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/vorn/detail\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/VornInstallHeaders.cmake\")")
endfunction()

function(vorn_define_package)
  # Every static library under src/ but the Qt layer, and what they link.
  _vorn_targets_below(${PROJECT_SOURCE_DIR}/src candidates)
  set(roots "")
  foreach(target IN LISTS candidates)
    get_target_property(type ${target} TYPE)
    _vorn_layer_of(${target} layer)
    if(type STREQUAL "STATIC_LIBRARY" AND target MATCHES "^vorn_" AND NOT layer STREQUAL "ui")
      list(APPEND roots ${target})
    endif()
  endforeach()
  _vorn_link_closure(libs system ${roots})
  set(objects "")
  foreach(lib IN LISTS libs)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()

  add_library(vorn STATIC ${objects})
  add_library(VORN::vorn ALIAS vorn)
  set_target_properties(vorn PROPERTIES EXPORT_NAME vorn)
  target_compile_features(vorn PUBLIC cxx_std_20)
  target_include_directories(vorn PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vorn/detail>)
  # The objects were built for these; a sanitized build's archive needs the
  # sanitizer runtime in whatever links it, in the tree and installed.
  target_link_libraries(vorn PUBLIC ${system} $<BUILD_INTERFACE:vorn_sanitize>)
  if(VORN_SANITIZE_LINK_FLAGS)
    target_link_options(vorn INTERFACE $<INSTALL_INTERFACE:${VORN_SANITIZE_LINK_FLAGS}>)
  endif()
  # The archive is built from the libraries' objects, not linked to them.
  add_dependencies(vorn ${libs})

  install(TARGETS vorn EXPORT VORNTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT VORNTargets NAMESPACE VORN:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VORN)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VORNConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VORNConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VORN)
  # 0.x: a minor release may break the interface.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VORNConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VORNConfig.cmake ${PROJECT_BINARY_DIR}/VORNConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VORN)

  set(VORN_PC_LIBS_EXTRA "-pthread")
  if(VORN_SANITIZE_LINK_FLAGS)
    list(JOIN VORN_SANITIZE_LINK_FLAGS " " flags)
    string(APPEND VORN_PC_LIBS_EXTRA " ${flags}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn.pc.in ${PROJECT_BINARY_DIR}/vorn.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  _vorn_install_headers()
endfunction()
