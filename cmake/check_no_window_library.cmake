# cmake -DPROGRAM=FILE -DFORBIDDEN=REGEX [-DOBJDUMP=TOOL -DDIRECTORIES=DIR;DIR] -P THIS
# Fails when PROGRAM loads, directly or through another library, a library whose name matches
# FORBIDDEN: ldd's question, answered from the import tables for a Windows program too.
if(PROGRAM MATCHES "\\.(exe|dll)$")
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${OBJDUMP})
endif()
get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
# The system's own DLLs stay unresolved on a Linux host; none of them is a window library of Qt.
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${PROGRAM}
     RESOLVED_DEPENDENCIES_VAR resolved
     UNRESOLVED_DEPENDENCIES_VAR unresolved
     DIRECTORIES ${program_dir} ${DIRECTORIES}
     PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-")
foreach(library ${resolved} ${unresolved})
    get_filename_component(name "${library}" NAME)
    if(name MATCHES "${FORBIDDEN}")
        message(SEND_ERROR "${PROGRAM} loads ${library}")
    endif()
endforeach()
