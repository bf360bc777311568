# Cross-builds the Windows program with Debian's mingw-w64 (i686, POSIX
# threads) against the static Qt that scripts/windows/build-deps.sh makes.
# QUORANT_QT_PREFIX names that Qt; scripts/build.sh windows passes it.
set(QUORANT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
