# The Windows build (cmake/toolchains/x86_64-w64-mingw32.cmake): only what is
# platform-neutral or Win32. The GTK backend, the web view, the SSH install
# library and the program need libraries with no Windows build here (GTK,
# WebKit, libssh, Brotli, ICU), so they stay out.

# Wide-character (W) Win32 functions throughout.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

if(VELQUIST_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  # Listing a test program's tests means starting it under Wine: done when
  # the tests run, not at every build.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

find_package(Threads REQUIRED)

# nlohmann::json is header-only: its own headers (and only those, not the
# build machine's C library beside them in /usr/include) are offered to
# find_package(nlohmann_json) as a package of this build.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
     "    INTERFACE_INCLUDE_DIRECTORIES ${host_headers})\n"
     "endif()\n")
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages CACHE PATH "" FORCE)

add_subdirectory(common)
foreach(dir shell/platform shell/plugins/autostart shell/plugins/single_instance shell/plugins/window_state)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()

if(VELQUIST_BUILD_TESTS)
  foreach(dir tests/autostart tests/common tests/window_state)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/CMakeLists.txt)
    add_subdirectory(tests/windows)
  endif()
endif()
