# A release build on Debian builds the program with the flags Debian builds its own packages with,
# as dpkg-buildflags gives them with every hardening feature on: fortified C library calls, stack
# protector, format checks, relocations read-only and bound at start. The build type keeps deciding
# the optimisation and the debug information. Sanitizer and fuzz builds are left as they are.
option(TOVREL_DEBIAN_BUILDFLAGS "Release builds: the program with Debian's hardening build flags" ON)
find_program(TOVREL_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(TOVREL_DPKG_BUILDFLAGS)

function(tovrel_dpkg_buildflags name out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TOVREL_DPKG_BUILDFLAGS} --get ${name}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${name} failed: ${result}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(TOVREL_DEBIAN_BUILDFLAGS AND TOVREL_DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release"
   AND NOT TOVREL_SANITIZE AND NOT TOVREL_FUZZ)
    tovrel_dpkg_buildflags(CPPFLAGS tovrel_cppflags)
    tovrel_dpkg_buildflags(CXXFLAGS tovrel_cxxflags)
    tovrel_dpkg_buildflags(LDFLAGS tovrel_ldflags)
    # The libraries hold all of the program's own code; the tests that also link them are not shipped.
    foreach(target tovrel-engine tovrel-window tovrel-cli tovrel-utility ${TOVREL_WINDOW_PROGRAM})
        target_compile_options(${target} PRIVATE ${tovrel_cppflags} ${tovrel_cxxflags})
    endforeach()
    target_link_options(tovrel-utility PRIVATE ${tovrel_ldflags})
    target_link_options(${TOVREL_WINDOW_PROGRAM} PRIVATE ${tovrel_ldflags})
    string(JOIN " " tovrel_flags ${tovrel_cppflags} ${tovrel_cxxflags} ${tovrel_ldflags})
    message(STATUS "Debian build flags for the program: ${tovrel_flags}")
endif()
