# The Windows half of the build (cross-compiled with cmake/mingw-w64.cmake): SQLite from the
# pinned amalgamation, the system's own libraries instead of libcurl and OpenSSL, one static
# korvanta.exe, and GoogleTest compiled from Debian's sources for the unit tests under Wine.
enable_language(C)

set(SQLITE_DIR ${CMAKE_BINARY_DIR}/third_party/sqlite)
if(NOT EXISTS ${SQLITE_DIR}/sqlite3.c OR NOT EXISTS ${SQLITE_DIR}/sqlite3.h)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-sqlite.sh ${SQLITE_DIR}
                  RESULT_VARIABLE sqlite_fetch_result)
  if(NOT sqlite_fetch_result EQUAL 0)
    message(FATAL_ERROR "The SQLite amalgamation pinned in third_party/sqlite.lock could not be fetched")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/third_party/sqlite.lock)

add_library(korvanta_sqlite3 STATIC ${SQLITE_DIR}/sqlite3.c)
target_include_directories(korvanta_sqlite3 SYSTEM PUBLIC ${SQLITE_DIR})
# Serialized threading as the Linux library has it; no extension loading, nothing we do not use.
target_compile_definitions(korvanta_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
                           SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_WIN32_NO_ANSI)
target_compile_options(korvanta_sqlite3 PRIVATE -w)

# Windows 10 and later: the calls of the platform half are all older than that.
# MinGW's own C99 printf family, so "%zu" and "%lld" format as on Linux.
target_compile_definitions(korvanta_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0A00 WINVER=0x0A00 __USE_MINGW_ANSI_STDIO=1)
target_link_libraries(korvanta_core PUBLIC Threads::Threads korvanta_sqlite3
                      ws2_32 winhttp crypt32 shell32 ole32 advapi32 user32)

# One executable without DLLs beside it: the C++ runtime and winpthread linked in.
function(korvanta_windows_program target)
  set_target_properties(${target} PROPERTIES SUFFIX ".exe")
  # A GUI-subsystem program: no console window opens when the user starts it.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -mwindows)
endfunction()

# The unit tests as one .exe, run under Wine by scripts/test-windows.sh (and by ctest through
# the toolchain's emulator). Test code written against POSIX calls gets their Windows forms
# from tests/unit/win_compat.h.
function(korvanta_windows_unit_tests)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(STATUS "No GoogleTest sources in /usr/src/googletest: Windows unit tests not built")
    return()
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB_RECURSE UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
  # Tests of the Linux half alone (mountinfo parsing, the OpenSSL key file); the Windows half
  # has its own in tests/unit/platform/windows_test.cpp.
  list(FILTER UNIT_TEST_SOURCES EXCLUDE REGEX "/platform/(drives|protect)_test\\.cpp$")
  add_executable(unit_tests ${UNIT_TEST_SOURCES})
  target_link_libraries(unit_tests PRIVATE korvanta_core gtest_main)
  target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  target_compile_options(unit_tests PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/unit/win_compat.h)
  target_link_options(unit_tests PRIVATE -static -static-libgcc -static-libstdc++)
  add_test(NAME unit_tests COMMAND unit_tests)
endfunction()
