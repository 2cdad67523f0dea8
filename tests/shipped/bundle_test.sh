#!/usr/bin/env bash
# The relocatable bundle: cpack -G TGZ, unpacked into a folder of its own. Every shared library
# that its programs load must resolve inside the bundle, but for the system's C and C++ runtime,
# libm and the loader; then the bundle's programs run the demo job on the bundle's demo data.
# Usage: bundle_test.sh CPACK BUILD_DIR SOURCE_DIR PROGRAM...
cpack_command=$1 build_dir=$2 source_dir=$3
shift 3
programs=("$@")
source "$(dirname "$0")/common.sh"

"$cpack_command" --config "$build_dir/CPackConfig.cmake" -G TGZ -B "$scratch/package" \
  > "$scratch/cpack.log" 2>&1 || fail "cpack -G TGZ: $(cat "$scratch/cpack.log")"
archives=("$scratch"/package/*.tar.gz)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || fail "no single .tar.gz in $scratch/package"
mkdir "$scratch/unpacked here"
tar -xzf "${archives[0]}" -C "$scratch/unpacked here"
bundles=("$scratch/unpacked here"/*)
bundle=${bundles[0]}
[ ${#bundles[@]} -eq 1 ] && [ -d "$bundle/bin" ] || fail "the archive holds no single folder with bin/"

# The system's own: glibc (libc, libm and the rest of it), libstdc++, libgcc_s and the loader.
runtime='^(linux-vdso\.so|ld-linux-x86-64\.so|libc\.so|libm\.so|libmvec\.so|libpthread\.so|libdl\.so|librt\.so|libstdc\+\+\.so|libgcc_s\.so)'
for program in "${programs[@]}"; do
  [ -x "$bundle/bin/$program" ] || fail "bin/$program is not in the bundle"
  linked_libraries "$bundle/bin/$program" > "$scratch/libraries.txt" || fail "ldd bin/$program"
  [ -s "$scratch/libraries.txt" ] || fail "ldd lists no library for bin/$program"
  while IFS=$'\t' read -r name path; do
    [ "$path" != "not found" ] || fail "bin/$program: $name is not found"
    if [[ "$name" =~ $runtime ]]; then continue; fi
    case "$(realpath "$path")" in
      "$(realpath "$bundle")"/*) ;;
      *) fail "bin/$program loads $name from $path, outside the bundle" ;;
    esac
  done < "$scratch/libraries.txt"
done

cd "$scratch"
run_demo "$bundle/bin" "$bundle/share/quorvi/demo" "$scratch/bundled"
run_demo "$build_dir" "$source_dir/demo" "$scratch/built"
expect_same_demo_outputs "$scratch/bundled" "$scratch/built"
echo "bundle $(basename "${archives[0]}"): OK"
