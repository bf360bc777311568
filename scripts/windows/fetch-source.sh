#!/bin/sh
# Fetches and unpacks a Debian source package with `apt-get source`, through a
# private apt configuration whose deb-src lines repeat the mirrors and suites
# that the machine's own apt sources name. The system's sources are never
# changed and no host is named here.
#
#   fetch-source.sh <package> <work folder>
#
# Prints the unpacked source folder on its last line.
set -eu
package=$1
work=$2
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"

sources=$apt_dir/sources.list
: >"$sources"
# One-line sources: every "deb" line becomes a "deb-src" line.
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$list" >>"$sources"
done
# deb822 sources: each stanza's URIs x Suites with its Components.
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    awk '
        function flush(   i, j, nu, ns, u, s) {
            if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
                nu = split(uris, u, " "); ns = split(suites, s, " ")
                for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
                    printf "deb-src %s%s %s %s\n", signed, u[i], s[j], components
            }
            types = uris = suites = components = signed = ""
        }
        /^[[:space:]]*$/ { flush(); next }
        /^#/ { next }
        /^Types:/      { sub(/^Types:[[:space:]]*/, "");      types = $0 }
        /^URIs:/       { sub(/^URIs:[[:space:]]*/, "");       uris = $0 }
        /^Suites:/     { sub(/^Suites:[[:space:]]*/, "");     suites = $0 }
        /^Components:/ { sub(/^Components:[[:space:]]*/, ""); components = $0 }
        /^Signed-By:/  { sub(/^Signed-By:[[:space:]]*/, "");  signed = "[signed-by=" $0 "] " }
        END { flush() }
    ' "$list" >>"$sources"
done
[ -s "$sources" ] || { echo "fetch-source.sh: the machine's apt sources name no Debian mirror" >&2; exit 1; }

apt_options="-o Dir::Etc::SourceList=$sources -o Dir::Etc::SourceParts=$apt_dir/parts
 -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache
 -o APT::Sandbox::User=root -o Debug::NoLocking=1"
# shellcheck disable=SC2086
apt-get $apt_options -q update >&2
cd "$work"
# shellcheck disable=SC2086
apt-get $apt_options -q source --download-only "$package" >&2
dsc=$(ls -t "$work"/"$package"_*.dsc | head -n 1)
version=$(sed -n 's/^Version:[[:space:]]*//p' "$dsc")
upstream=${version#*:}
upstream=${upstream%-*}
folder=$work/$package-$upstream
rm -rf "$folder"
dpkg-source --no-check -x "$dsc" "$folder" >&2
echo "$folder"
