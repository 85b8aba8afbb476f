# The Windows build, made on Linux with mingw-w64: the DLLs a program needs are read from its
# import tables with objdump, and programs built here run under Wine (tests included).
enable_language(RC)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})

# Where the DLLs of Qt, OpenSSL, libmosquitto and the compiler's runtime are.
get_filename_component(ZAVO_QT_PREFIX "${QT6_INSTALL_PREFIX}" ABSOLUTE)
set(ZAVO_WINDOWS_DLL_DIRS ${ZAVO_QT_PREFIX}/bin)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dll_dir "${dll_path}" DIRECTORY)
    get_filename_component(dll_dir "${dll_dir}" REALPATH)
    list(APPEND ZAVO_WINDOWS_DLL_DIRS ${dll_dir})
endforeach()
list(REMOVE_DUPLICATES ZAVO_WINDOWS_DLL_DIRS)

if(CMAKE_CROSSCOMPILING)
    find_program(ZAVO_WINE wine REQUIRED)
    # A Wine prefix of the build's own; the DLLs found on WINEPATH, the plugins beside Qt's.
    set(ZAVO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    list(TRANSFORM ZAVO_WINDOWS_DLL_DIRS PREPEND Z: OUTPUT_VARIABLE wine_path)
    list(JOIN wine_path ";" ZAVO_WINE_PATH)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
