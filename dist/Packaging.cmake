# Installing the program with its desktop integration, building it as a GUI application on macOS
# and Windows, and the Debian package. Included by the top-level CMakeLists.txt after the program
# target exists; TOVREL_APP_ID and the project version come from there.
include(GNUInstallDirs)

set(TOVREL_DIST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TOVREL_VENDOR "Tovrel Utility maintainers")
set(TOVREL_COPYRIGHT "Copyright 2026 ${TOVREL_VENDOR}")
set(TOVREL_PACKAGE_MAINTAINER "${TOVREL_VENDOR} <maintainers@users.noreply.c-seed-0c0aa034.example>"
    CACHE STRING "Maintainer field of the Debian package")

if(NOT APPLE AND NOT WIN32)
    include(${TOVREL_DIST_DIR}/DebianBuildFlags.cmake)
endif()

# The window icon where the desktop's theme has none.
qt_add_resources(tovrel-window tovrel-icons
    PREFIX /icons
    BASE ${TOVREL_DIST_DIR}/icons
    FILES ${TOVREL_DIST_DIR}/icons/${TOVREL_APP_ID}.png)

if(APPLE)
    set(TOVREL_ICNS ${TOVREL_DIST_DIR}/macos/${TOVREL_APP_ID}.icns)
    target_sources(tovrel-utility PRIVATE ${TOVREL_ICNS})
    set_source_files_properties(${TOVREL_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(tovrel-utility PROPERTIES
        MACOSX_BUNDLE ON
        MACOSX_BUNDLE_INFO_PLIST ${TOVREL_DIST_DIR}/macos/Info.plist.in
        MACOSX_BUNDLE_BUNDLE_NAME "Tovrel Utility"
        MACOSX_BUNDLE_GUI_IDENTIFIER ${TOVREL_APP_ID}
        MACOSX_BUNDLE_ICON_FILE ${TOVREL_APP_ID}.icns
        MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
        MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
        MACOSX_BUNDLE_COPYRIGHT "${TOVREL_COPYRIGHT}")
endif()

if(WIN32)
    set(TOVREL_ICO ${TOVREL_DIST_DIR}/windows/${TOVREL_APP_ID}.ico)
    configure_file(${TOVREL_DIST_DIR}/windows/tovrel-utility.rc.in
        ${CMAKE_CURRENT_BINARY_DIR}/tovrel-utility.rc @ONLY)
    # The window is the GUI program tovrel-utility.exe, which the Start menu and a double-click
    # open without a console window. The command line is the console program tovrel-utility.com
    # beside it, which cmd.exe and PowerShell run first for "tovrel-utility" (PATHEXT) and wait
    # for; with no command it starts the .exe.
    target_sources(tovrel-utility PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tovrel-utility.rc)
    target_sources(${TOVREL_WINDOW_PROGRAM} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tovrel-utility.rc)
    set_target_properties(tovrel-utility PROPERTIES SUFFIX .com)
    set_target_properties(${TOVREL_WINDOW_PROGRAM} PROPERTIES WIN32_EXECUTABLE ON OUTPUT_NAME tovrel-utility)
endif()

# Everything the package holds is in this one component, so an install rule added elsewhere
# (a tool, a test) cannot slip into it.
set(TOVREL_COMPONENT utility)
install(TARGETS tovrel-utility
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TOVREL_COMPONENT}
    BUNDLE DESTINATION . COMPONENT ${TOVREL_COMPONENT})
if(UNIX AND NOT APPLE)
    # Not on PATH: users start the window as `tovrel-utility`, which hands over to it.
    install(TARGETS ${TOVREL_WINDOW_PROGRAM}
        RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tovrel-utility COMPONENT ${TOVREL_COMPONENT})
endif()
# Everything the component's install rules take from the build: scripts/package builds this
# alone, so whatever a rule below installs from the build folder must be a dependency here.
add_custom_target(tovrel-package-files)
add_dependencies(tovrel-package-files tovrel-utility ${TOVREL_WINDOW_PROGRAM})

if(WIN32)
    # The folder the programs run from holds what Qt looks for relative to its Core DLL, as the kit
    # lays it out: bin/ (the programs, Qt's DLLs, the compiler's runtime DLLs), plugins/ and
    # translations/ beside it. Copied from the kit by name: there is no windeployqt for it.
    install(TARGETS ${TOVREL_WINDOW_PROGRAM} RUNTIME DESTINATION bin COMPONENT ${TOVREL_COMPONENT})
    set(TOVREL_QT_KIT ${QT6_INSTALL_PREFIX})
    foreach(dll Qt6Core Qt6Gui Qt6Widgets Qt6SerialPort libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
        install(FILES ${TOVREL_QT_KIT}/bin/${dll}.dll DESTINATION bin COMPONENT ${TOVREL_COMPONENT})
    endforeach()
    foreach(plugin platforms/qwindows styles/qwindowsvistastyle imageformats/qico imageformats/qgif)
        get_filename_component(plugin_dir ${plugin} DIRECTORY)
        install(FILES ${TOVREL_QT_KIT}/plugins/${plugin}.dll DESTINATION plugins/${plugin_dir}
                COMPONENT ${TOVREL_COMPONENT})
    endforeach()
    file(GLOB TOVREL_QT_TRANSLATIONS ${TOVREL_QT_KIT}/translations/qtbase_*.qm)
    install(FILES ${TOVREL_QT_TRANSLATIONS} DESTINATION translations COMPONENT ${TOVREL_COMPONENT})
    install(FILES ${TOVREL_DIST_DIR}/copyright DESTINATION . RENAME copyright.txt COMPONENT ${TOVREL_COMPONENT})
elseif(APPLE)
    # Copies the Qt libraries and plugins the program needs beside it (Qt 6.5 renamed the option).
    if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
        qt_generate_deploy_app_script(TARGET tovrel-utility OUTPUT_SCRIPT tovrel_deploy_script)
    else()
        qt_generate_deploy_app_script(TARGET tovrel-utility FILENAME_VARIABLE tovrel_deploy_script)
    endif()
    install(SCRIPT ${tovrel_deploy_script} COMPONENT ${TOVREL_COMPONENT})
else()
    # Installed beside the system's Qt, which the loader finds without a search path of our own.
    set_target_properties(tovrel-utility ${TOVREL_WINDOW_PROGRAM} PROPERTIES INSTALL_RPATH "")
    install(FILES ${TOVREL_DIST_DIR}/${TOVREL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${TOVREL_COMPONENT})
    install(FILES ${TOVREL_DIST_DIR}/${TOVREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${TOVREL_COMPONENT})
    install(FILES ${TOVREL_DIST_DIR}/icons/${TOVREL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT ${TOVREL_COMPONENT})
    install(FILES ${TOVREL_DIST_DIR}/icons/${TOVREL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT ${TOVREL_COMPONENT})
    install(FILES ${TOVREL_DIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrel-utility COMPONENT ${TOVREL_COMPONENT})

    # The user guide as the source holds it when the build is configured: the README and every
    # document of docs/ beside it, where the README's links find them.
    file(GLOB TOVREL_GUIDE_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrel-utility COMPONENT ${TOVREL_COMPONENT})
    if(TOVREL_GUIDE_PAGES)
        install(FILES ${TOVREL_GUIDE_PAGES}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrel-utility/docs COMPONENT ${TOVREL_COMPONENT})
    endif()
    # Loaded by bash-completion when the command is first completed.
    install(FILES ${TOVREL_DIST_DIR}/tovrel-utility.bash RENAME tovrel-utility
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${TOVREL_COMPONENT})

    # The package's own changelog; the package is native (no Debian revision), so it is changelog.gz.
    # gzip -n leaves out the name and time, so the same source makes the same file.
    set(TOVREL_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVREL_DIST_DIR}/changelog)
    execute_process(COMMAND gzip -9nc ${TOVREL_DIST_DIR}/changelog
        OUTPUT_FILE ${TOVREL_CHANGELOG_GZ} RESULT_VARIABLE tovrel_gzip_result)
    if(NOT tovrel_gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip of dist/changelog failed: ${tovrel_gzip_result}")
    endif()
    install(FILES ${TOVREL_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrel-utility COMPONENT ${TOVREL_COMPONENT})

    # A stripping install (CPack's, `cmake --install --strip`) strips the program as Debian's
    # dh_strip does: beyond the symbols, the compiler's .comment and the .note sections.
    foreach(tovrel_program IN ITEMS ${CMAKE_INSTALL_BINDIR}/tovrel-utility
            ${CMAKE_INSTALL_LIBEXECDIR}/tovrel-utility/${TOVREL_WINDOW_PROGRAM})
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${tovrel_program}\"
                    RESULT_VARIABLE tovrel_strip_result)
                if(NOT tovrel_strip_result EQUAL 0)
                    message(FATAL_ERROR \"strip of ${tovrel_program} failed: \${tovrel_strip_result}\")
                endif()
            endif()" COMPONENT ${TOVREL_COMPONENT})
    endforeach()

    # The manual page, compressed as Debian keeps manual pages.
    add_custom_command(OUTPUT tovrel-utility.1.gz DEPENDS ${TOVREL_DIST_DIR}/tovrel-utility.1
        COMMAND gzip -9nc ${TOVREL_DIST_DIR}/tovrel-utility.1 > tovrel-utility.1.gz)
    add_custom_target(tovrel-manual ALL DEPENDS tovrel-utility.1.gz)
    add_dependencies(tovrel-package-files tovrel-manual)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovrel-utility.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TOVREL_COMPONENT})
endif()

set(CPACK_PACKAGE_NAME tovrel-utility)
set(CPACK_PACKAGE_VENDOR "${TOVREL_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${TOVREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for Tovrel devices on a USB serial port")
# One paragraph, broken into lines as a Debian description is.
set(CPACK_PACKAGE_DESCRIPTION [=[
Tovrel Utility is a one-window desktop program that services a Tovrel device
attached through a USB serial adapter. It finds the device's serial port and
connects to it, sends an update file to the device line by line at the pace
the device asks for, and shows the lines of data the device sends.]=])
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${TOVREL_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps works out the Qt and C++ runtime packages from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts in the desktop's language: the program loads them at start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
if(TOVREL_OPENSSL AND NOT APPLE AND NOT WIN32)
    # libcrypto is opened at run time for a large file's digest, not linked, so dpkg-shlibdeps
    # cannot see it: the package that holds the library the build found is named here (Debian
    # 12's libssl3, later ones' libssl3t64).
    set(TOVREL_LIBCRYPTO_PACKAGE libssl3)
    find_program(TOVREL_DPKG_QUERY dpkg-query)
    if(TOVREL_DPKG_QUERY)
        execute_process(COMMAND ${TOVREL_DPKG_QUERY} -S "${TOVREL_LIBCRYPTO_FILE}"
                        OUTPUT_VARIABLE TOVREL_LIBCRYPTO_OWNER
                        ERROR_QUIET)
        if(TOVREL_LIBCRYPTO_OWNER MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
            set(TOVREL_LIBCRYPTO_PACKAGE "${CMAKE_MATCH_1}")
        endif()
    endif()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${TOVREL_LIBCRYPTO_PACKAGE}")
endif()
if(NOT APPLE AND NOT WIN32)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

if(WIN32)
    # An amd64 installer (NSIS makes a 32-bit one unless told) and the same files as a ZIP.
    set(CPACK_GENERATOR "NSIS;ZIP")
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_NSIS_DEFINES "Unicode true\nTarget amd64-unicode")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tovrel Utility")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_PACKAGE_NAME "Tovrel Utility")
    set(CPACK_NSIS_DISPLAY_NAME "Tovrel Utility")
    # The Start menu's entry opens the window program (bin\tovrel-utility.exe) with its icon.
    set(CPACK_PACKAGE_EXECUTABLES "tovrel-utility;Tovrel Utility")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\tovrel-utility.exe")
    set(CPACK_NSIS_MUI_ICON ${TOVREL_DIST_DIR}/windows/${TOVREL_APP_ID}.ico)
    set(CPACK_NSIS_MUI_UNIICON ${TOVREL_DIST_DIR}/windows/${TOVREL_APP_ID}.ico)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
endif()

include(CPack)
