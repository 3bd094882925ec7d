# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs are linked statically, so that each .exe runs on a bare Windows without MinGW's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SF11_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex, which the batch's workers use.
set(CMAKE_C_COMPILER ${SF11_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SF11_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SF11_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SF11_MINGW_PREFIX})
# The libraries that windows/libraries.sh built for Windows (libpng and segyio, for sf11look), searched as
# the MinGW-w64 root is.
if(SF11_WINDOWS_LIBRARIES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SF11_WINDOWS_LIBRARIES})
endif()
# zlib's static library, not the import library of zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The programs' version resources and application manifests.
set(CMAKE_PROJECT_sf11segy_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-resources.cmake)
# Tests and tools are started through Wine when CMake or CTest needs to run them (a start that Wine fails to
# make at all is tried once more).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-start.sh)
