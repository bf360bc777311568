#!/bin/sh
# The Windows sources cannot be built or run here, but they must keep
# compiling: check them with mingw's g++ against the Qt headers.
# Usage: check_windows_sources.sh <Qt include dirs, ':'-separated>
#        <generated form headers dir> <source>...
set -u
compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "missing $compiler (Debian package g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
qt_include_dirs=$1
forms_dir=$2
shift 2
if [ $# -eq 0 ]; then
    echo "no sources to check" >&2
    exit 1
fi

include_flags=""
old_ifs=$IFS
IFS=:
for dir in $qt_include_dirs; do
    # The Linux mkspec's platform header must not stand in for Windows'.
    case $dir in */mkspecs/*) continue ;; esac
    include_flags="$include_flags -I$dir"
done
IFS=$old_ifs

status=0
for source in "$@"; do
    source_dir=$(dirname "$source")
    # shellcheck disable=SC2086 # the include flags are meant to split
    if "$compiler" -std=c++17 -fsyntax-only -w \
        -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB \
        -I"$source_dir" -I"$source_dir/.." -I"$forms_dir" $include_flags "$source"; then
        echo "ok: $source"
    else
        echo "does not compile for Windows: $source" >&2
        status=1
    fi
done
exit $status
