# Cross-builds for Windows x86_64 with Debian's mingw-w64 (posix thread model) against a Qt built
# the same way (the kit): -DTOVREL_WINDOWS_QT=KIT -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake.
# scripts/windows passes both. Test programs run under Wine through tests/windows/wine-test-exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOVREL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVREL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVREL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVREL_MINGW}-windres)
set(CMAKE_AR /usr/bin/${TOVREL_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TOVREL_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile runs in a project of its own: it must see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVREL_WINDOWS_QT TOVREL_WINDOWS_GTEST)
if(NOT TOVREL_WINDOWS_QT)
    set(TOVREL_WINDOWS_QT $ENV{TOVREL_WINDOWS_QT})
endif()
if(NOT TOVREL_WINDOWS_QT OR NOT EXISTS ${TOVREL_WINDOWS_QT}/lib/cmake/Qt6)
    message(FATAL_ERROR "TOVREL_WINDOWS_QT must name the Windows Qt kit (the folder holding lib/cmake/Qt6)")
endif()

# Programs from the build host; libraries, headers and packages only from the target's roots.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVREL_MINGW} ${TOVREL_WINDOWS_QT} ${TOVREL_WINDOWS_GTEST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${TOVREL_WINDOWS_QT} ${TOVREL_WINDOWS_GTEST})
# moc, rcc and uic are the host's (the same Qt version).
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

if(NOT TOVREL_NO_WINE)
    find_program(TOVREL_WINE wine)
endif()
if(TOVREL_WINE)
    # The build's own prefix: scripts/windows keeps one Wine server up on it for the whole stage.
    set(TOVREL_WINEPREFIX ${CMAKE_BINARY_DIR}/cache/wine CACHE PATH "Wine prefix the test programs run in")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-test-exe ${TOVREL_WINDOWS_QT}
        ${TOVREL_WINEPREFIX})
endif()
