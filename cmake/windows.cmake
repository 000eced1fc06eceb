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

add_subdirectory(common)
foreach(dir shell/platform)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()

if(VELQUIST_BUILD_TESTS)
  add_subdirectory(tests/common)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/CMakeLists.txt)
    add_subdirectory(tests/windows)
  endif()
endif()
