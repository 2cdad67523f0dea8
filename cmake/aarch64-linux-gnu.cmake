# Cross build for 64-bit ARM Linux with Debian's cross compiler (crossbuild-essential-arm64) and the
# target's libraries installed through multiarch (the arm64 packages, in /usr/lib/aarch64-linux-gnu).
# The target's programs run under user-mode emulation, named explicitly so that no binfmt handler
# need be registered: ctest runs the tests through it, and the tests start the programs through it.
# Usage: cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
# (scripts/cross-test aarch64 does all of it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Headers serve every architecture under /usr/include; packages' CMake files and libraries are
# taken from the target's multiarch folders, never the build machine's (whose libtorch, say, would
# otherwise be found and fail only at link time).
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
# The emulator's -L folder serves the cross compiler's loader, C library and libstdc++, while the
# arm64 packages bring the multiarch C library (/lib/aarch64-linux-gnu) of another Debian revision
# that the loader would otherwise find first; that loader with the other revision's libc.so.6 hangs
# in the first thread created. The programs look in the cross compiler's folder first, so that
# loader and libraries are of one build (on an arm64 machine the folder does not exist).
set(CMAKE_BUILD_RPATH /usr/aarch64-linux-gnu/lib)
# The emulator (qemu-user 7.2) maps the loader and libraries just above a position-independent
# program, which leaves its heap about 40 MB before they meet; build_views, which keeps blocks up
# to 32 MiB in the heap, then fails with std::bad_alloc from about 10,000 + 10,000 samples. A
# program at a fixed low address has the room a machine gives it. Position does not change a
# result.
set(CMAKE_EXE_LINKER_FLAGS_INIT -no-pie)
