# Cross-builds the Windows program with Debian's mingw-w64 (x86_64, POSIX
# threads) against the static Qt that scripts/windows/build-deps.sh makes.
# QUORANT_QT_PREFIX names that Qt; scripts/build.sh windows passes it.
set(QUORANT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
