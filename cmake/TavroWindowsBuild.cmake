# MinGW-w64 builds (i686 or x86_64): the target's width, reproducible output and hardened
# files.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAVRO_WINDOWS_ARCH x64)
  set(TAVRO_LLVM_DLLTOOL_MACHINE i386:x86-64)
else()
  set(TAVRO_WINDOWS_ARCH x86)
  set(TAVRO_LLVM_DLLTOOL_MACHINE i386)
endif()

enable_language(RC)

# Reproducible: no build paths in objects or debug information (the build directory first,
# as it may lie inside the source tree and the last matching map wins), no link time stamp.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/tavromgr
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=/tavromgr-build)
add_link_options(-Wl,--no-insert-timestamp)

# Debug information for every build; the shipped files carry none. With clang and lld it is
# CodeView in a PDB beside each file, named from the file's debug directory; with GCC it is
# DWARF in FILE.debug (see tavro_release_file).
if(TAVRO_WINDOWS_PDB)
  add_compile_options(-g -gcodeview -fdebug-compilation-dir=/tavromgr-build)
  add_link_options(-Wl,-Xlink=-Brepro)
  find_program(TAVRO_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
else()
  add_compile_options(-g)
endif()

# The oldest Windows the files run on: Vista (6.0), for the slim reader/writer locks. The PE
# headers say so (newer calls, such as the library search flags, are tried with a fallback).
add_link_options(-Wl,--major-os-version=6,--minor-os-version=0
                 -Wl,--major-subsystem-version=6,--minor-subsystem-version=0)

# Hardening: ASLR (64-bit: high-entropy) and DEP; on x86 no structured exception handler may
# be called in these files (nothing here registers one); stack canaries from the static
# runtime, so no further DLL.
add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
if(TAVRO_WINDOWS_ARCH STREQUAL "x64")
  add_link_options(-Wl,--high-entropy-va)
else()
  add_link_options(-Wl,--no-seh)
endif()
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)  # links the static runtime's canary check

find_program(TAVRO_READOBJ NAMES llvm-readobj llvm-readobj-14 llvm-readobj-15 llvm-readobj-16 REQUIRED)
