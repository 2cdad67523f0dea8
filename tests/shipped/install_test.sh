#!/usr/bin/env bash
# cmake --install into a staging prefix: the tree it lays out, no run-time library path (so none
# into the build), and the demo job run by the installed programs on a copy of the installed demo
# data, which must give the same files as the build tree's programs on the repository's demo data.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR PROGRAM...
cmake_command=$1 build_dir=$2 source_dir=$3
shift 3
programs=("$@")
source "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" > "$scratch/install.log" ||
  fail "cmake --install: $(cat "$scratch/install.log")"

for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  # Only the bundle looks for libraries of its own; an installed program takes the system's.
  paths=$(readelf -d "$prefix/bin/$program" | grep -E 'R(UN)?PATH' || true)
  [ -z "$paths" ] || fail "bin/$program has a run-time library path: $paths"
  "$prefix/bin/$program" --version > /dev/null || fail "installed $program --version"
  "$prefix/bin/$program" --help > /dev/null || fail "installed $program --help"
done
for file in README.md LICENSE THIRD_PARTY_NOTICES CHANGELOG.md; do
  [ -s "$prefix/share/doc/quorvi/$file" ] || fail "share/doc/quorvi/$file is not installed"
done
[ -d "$prefix/share/quorvi/demo/user_data/files/plots" ] ||
  fail "the empty output folders of the demo user-data root are not installed"

# From a folder that is neither the build nor the source tree.
cd "$scratch"
run_demo "$prefix/bin" "$prefix/share/quorvi/demo" "$scratch/installed"
run_demo "$build_dir" "$source_dir/demo" "$scratch/built"
expect_same_demo_outputs "$scratch/installed" "$scratch/built"
echo "installed programs and demo data: OK"
