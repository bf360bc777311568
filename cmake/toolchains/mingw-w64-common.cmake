# What both mingw-w64 toolchains share; QUORANT_MINGW_TRIPLE is set first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)
if(QUORANT_MINGW_TRIPLE MATCHES "^i686")
    set(CMAKE_SYSTEM_PROCESSOR x86)
else()
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

set(CMAKE_C_COMPILER ${QUORANT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORANT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORANT_MINGW_TRIPLE}-windres)

# The try-compile projects see the same Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORANT_QT_PREFIX)
if(NOT QUORANT_QT_PREFIX)
    message(FATAL_ERROR "Set QUORANT_QT_PREFIX to the Windows Qt that scripts/windows/build-deps.sh built.")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QUORANT_MINGW_TRIPLE} ${QUORANT_QT_PREFIX})
set(CMAKE_PREFIX_PATH ${QUORANT_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs Windows' own DLLs only: the C and C++ runtimes
# and the thread library are linked in, as Qt is.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
