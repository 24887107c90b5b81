# MinGW-w64 builds (i686 or x86_64): the target's width and reproducible output.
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

# Debug information for every build: the shipped files carry none, it goes into FILE.debug
# beside each (see tavro_release_file).
add_compile_options(-g)

find_program(TAVRO_READOBJ NAMES llvm-readobj llvm-readobj-14 llvm-readobj-15 llvm-readobj-16 REQUIRED)
