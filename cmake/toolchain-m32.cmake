# The 32-bit build on an x86_64 Debian machine (gcc -m32, Debian's multilib):
#
#   cmake -S . -B build-m32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-m32.cmake
#
# Its libraries install into lib32, where the biarch loader of the machine
# finds them; GoogleTest is built from Debian's sources (package googletest)
# as no 32-bit GoogleTest library is packaged for it.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_INSTALL_LIBDIR lib32 CACHE PATH "Object code libraries (lib32)")
set(VEKONFS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the tests")
