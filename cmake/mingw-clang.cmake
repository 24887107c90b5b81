# Cross compiling for Windows with clang and lld aimed at the MinGW-w64 targets, over the
# MinGW-w64 headers and libraries and GCC's libstdc++ (posix thread model). Included by the
# per-width files after they set TAVRO_MINGW_TRIPLE. The release archive is built this way:
# the compiler writes CodeView and the linker a PDB that the Windows debuggers read.
set(CMAKE_SYSTEM_NAME Windows)

set(triple ${TAVRO_MINGW_TRIPLE})
# GCC's own folder for the target (Debian: /usr/lib/gcc/<triple>/<version>-posix).
execute_process(COMMAND ${triple}-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${libgcc}")
  message(FATAL_ERROR "mingw-clang: ${triple}-gcc-posix is needed for its C++ library")
endif()
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_DLLTOOL ${triple}-dlltool)
set(CMAKE_OBJDUMP ${triple}-objdump)
set(CMAKE_SYSROOT /usr/${triple})

# clang does not find GCC's C++ headers and libraries under Debian's "12-posix" folder.
set(cxx_headers ${gcc_dir}/include/c++)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${cxx_headers} -isystem ${cxx_headers}/${triple}")
string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${cxx_headers}/backward")
# The static thread library and stack-protector runtime: the files import system DLLs only.
set(link_init "-fuse-ld=lld -L${gcc_dir} -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_init}")
set(CMAKE_C_STANDARD_LIBRARIES "-lssp -lpthread")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lssp -lpthread")
set(TAVRO_WINDOWS_PDB ON)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
