#!/usr/bin/env bash
# The Debian package: cpack -G DEB. Its Depends must name only packages that own a library the
# programs load (and so never the tensor library); unpacked with dpkg -x, its programs carry no
# run-time library path and answer --version as the build's do.
# Usage: deb_test.sh CPACK BUILD_DIR PROGRAM...
cpack_command=$1 build_dir=$2
shift 2
programs=("$@")
source "$(dirname "$0")/common.sh"

"$cpack_command" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/package" \
  > "$scratch/cpack.log" 2>&1 || fail "cpack -G DEB: $(cat "$scratch/cpack.log")"
packages=("$scratch"/package/quorvi_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single quorvi_*.deb in $scratch/package"
deb=${packages[0]}

# The Debian packages that own the libraries the programs load. A library is registered under the
# path its package installed, which with the merged /usr may be the link or its target.
owner_of() {
  { dpkg -S "$1" || dpkg -S "$(realpath "$1")"; } 2> /dev/null | head -n1 | cut -d: -f1
}
loaded=()
for program in "${programs[@]}"; do
  while IFS=$'\t' read -r _ path; do
    loaded+=("$(owner_of "$path" || true)")
  done < <(linked_libraries "$build_dir/$program")
done
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends"
case "$depends" in *torch*) fail "the package depends on the tensor library: $depends" ;; esac
IFS=',' read -ra items <<< "$depends"
for item in "${items[@]}"; do
  name=$(echo "$item" | sed -E 's/^ *//; s/[ (].*$//')
  printf '%s\n' "${loaded[@]}" | grep -qx "$name" ||
    fail "Depends names $name, which owns no library that the programs load ($depends)"
done

dpkg -x "$deb" "$scratch/root"
for program in "${programs[@]}"; do
  [ -x "$scratch/root/usr/bin/$program" ] || fail "usr/bin/$program is not in the package"
  paths=$(readelf -d "$scratch/root/usr/bin/$program" | grep -E 'R(UN)?PATH' || true)
  [ -z "$paths" ] || fail "usr/bin/$program has a run-time library path: $paths"
  got=$("$scratch/root/usr/bin/$program" --version) || fail "usr/bin/$program --version"
  want=$("$build_dir/$program" --version)
  [ "$got" = "$want" ] || fail "usr/bin/$program --version says '$got', the build '$want'"
done
[ -f "$scratch/root/usr/share/quorvi/demo/user_data/files/dataset_log.json" ] ||
  fail "the package holds no demo data"
echo "package $(basename "$deb"), Depends: $depends: OK"
