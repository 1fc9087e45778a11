# 32-bit x86 Linux, the host's own target: ELF shared objects for a 32-bit
# host process, built by the system compiler in its -m32 mode (g++-multilib).
# OvCompilerSettings.cmake adds -msse2 -mfpmath=sse for every 32-bit x86
# target, so float arithmetic is SSE arithmetic, never x87's wider one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries are looked up in the 32-bit multiarch folders. The build
# machine runs the 32-bit test programs directly.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config reads the i386 packages' files (libsndfile1-dev:i386 and the
# rest), not the build machine's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
