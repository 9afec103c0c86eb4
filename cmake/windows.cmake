# The Windows build (cross-built with mingw-w64, see mingw-w64.cmake): the
# Windows console and process services for the platform layer, the Windows
# HID API for the HID transport, one static executable, GoogleTest built
# from Debian's sources, and the zip handed to Windows users.

# Windows 10 (1809, for the tests' pseudo consoles) and later; the SDK
# headers without their rarely used half.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000006 WIN32_LEAN_AND_MEAN NOMINMAX)

# One zellora.exe that needs no DLL beyond those of Windows itself (the C++
# run-time and winpthreads linked in; without it the program dies silently
# for want of three mingw DLLs).
add_link_options(-static -static-libgcc -static-libstdc++)

set(ZELLORA_NATIVE_SOURCES platform/windows/native.cpp platform/windows/process.cpp platform/windows/digest.cpp)
set(ZELLORA_NATIVE_LIBS winmm bcrypt)  # timeBeginPeriod; SHA-1 and SHA-256 (platform/digest.h)
set(ZELLORA_HID_SOURCES hid/windows_transport.cpp)
set(ZELLORA_HID_LIBS setupapi hid)

# The test programs run under wine, where drive Z: is the Linux root: the
# paths compiled into them (the program, the scenario files) go through it.
set(ZELLORA_TEST_DRIVE "Z:")

# Test code bound to POSIX (fork, posix_spawn, shell scripts, pseudo-
# terminals, glibc's allocator) is left out where it stands (#ifndef
# _WIN32); these are its Windows counterparts and the Windows-only tests.
file(GLOB ZELLORA_PLATFORM_TEST_SOURCES CONFIGURE_DEPENDS tests/windows/*.cpp)
# Whole test programs of the Linux side: the terminal on a pseudo-terminal,
# and the uhid device side of the kernel stage.
set(ZELLORA_POSIX_ONLY_TESTS terminal_test uhid_device_test output_errors_test i2c_dev_test watch_terminal_test
    watch_outputs_test
    service_interrupt_test
    chart_browser_test)
# wine's own HID devices, which the HID tests open, last only the first
# seconds of a wine session: they run apart, first (scripts/windows-check.sh),
# and so do the real clock's tests, which that group runs without the retry
# the other tests get: a pause that ends early must not pass on a second try.
set(ZELLORA_FIRST_TESTS "WindowsHid.*:RealClock.*")
file(GLOB ZELLORA_PLATFORM_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/support/windows/*.cpp)

if(ZELLORA_TESTS)
  # GoogleTest from Debian's googletest sources, built with this compiler.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)  # its build gives them their GTest:: names
    target_compile_options(${lib} PRIVATE -Wno-error)  # not our code: its warnings are not ours to fix
  endforeach()
endif()

# Targets that need the layers: the zip for Windows users (zellora.exe, the
# plain-text guide, the scenario-file and JSON references, all three with
# CR LF line ends), the console tests' probe program and the Windows-device stage's
# device watch.
function(zellora_windows_targets)
  if(ZELLORA_TESTS)
    add_executable(zellora_console_probe tests/windows/probe/console_probe.cpp)
    target_link_libraries(zellora_console_probe PRIVATE zellora_platform)
    target_include_directories(zellora_console_probe PRIVATE ${CMAKE_SOURCE_DIR})
    add_dependencies(zellora_tests zellora_console_probe)
    # The Windows-device stage's watch on the devices wine's HID stack offers.
    add_executable(zellora_device_watch tests/windows/probe/device_watch.cpp)
    target_link_libraries(zellora_device_watch PRIVATE setupapi hid)
  endif()

  set(stage ${CMAKE_BINARY_DIR}/zip)
  set(zip ${CMAKE_BINARY_DIR}/zellora-windows-x64.zip)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zellora> ${stage}/zellora.exe
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/packaging/windows/README.txt -DOUT=${stage}/README.txt
      -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/docs/scenarios.md -DOUT=${stage}/scenarios.md
      -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/docs/json.md -DOUT=${stage}/json.md
      -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip zellora.exe README.txt
      scenarios.md json.md
    DEPENDS zellora ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_SOURCE_DIR}/docs/scenarios.md
      ${CMAKE_SOURCE_DIR}/docs/json.md ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    COMMENT "Packing zellora-windows-x64.zip"
    VERBATIM)
  add_custom_target(zellora_zip ALL DEPENDS ${zip})
endfunction()
