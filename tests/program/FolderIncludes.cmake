cmake_minimum_required(VERSION 3.21)
# The source folders' includes point one way: the engine (platform, link, update) knows no face,
# an update knows the link it runs over and the link knows nothing of updates,
# the faces (cli, ui) do not know each other, app/ starts the program and is included by nobody,
# and no folder reaches itself through the others. Run as `cmake -DROOT=SOURCE_DIR -P` this file.
set(folders platform link update program cli ui app)
set(forbidden
    platform:program platform:cli platform:ui platform:app
    link:program link:cli link:ui link:app link:update
    update:program update:cli update:ui update:app
    program:cli program:ui program:app
    cli:ui cli:app ui:cli ui:app)

set(problems "")
foreach(folder IN LISTS folders)
    set(reach_${folder} "")
    file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^#include \"[A-Za-z]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([A-Za-z]+)/.*" "\\1" target "${line}")
            if(target STREQUAL folder OR NOT target IN_LIST folders)
                continue()
            endif()
            list(APPEND reach_${folder} ${target})
            if("${folder}:${target}" IN_LIST forbidden)
                file(RELATIVE_PATH shown ${ROOT} ${source})
                list(APPEND problems "${shown}: ${line} (${folder}/ must not include ${target}/)")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES reach_${folder})
    set(direct_${folder} ${reach_${folder}})
endforeach()

# Everything each folder reaches, one more step each round; as many rounds as folders suffice.
foreach(round IN LISTS folders)
    foreach(folder IN LISTS folders)
        foreach(next IN LISTS reach_${folder})
            list(APPEND reach_${folder} ${direct_${next}})
        endforeach()
        list(REMOVE_DUPLICATES reach_${folder})
    endforeach()
endforeach()
foreach(folder IN LISTS folders)
    if(folder IN_LIST reach_${folder})
        list(JOIN direct_${folder} ", " through)
        list(APPEND problems "${folder}/ reaches itself through ${through}")
    endif()
endforeach()

if(problems)
    list(JOIN problems "\n" shown)
    message(FATAL_ERROR "Includes against the folders' order:\n${shown}")
endif()
message(STATUS "Folders' includes in order: ${folders}")
