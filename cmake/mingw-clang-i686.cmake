# 32-bit Windows with clang and lld over MinGW-w64 (see mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVRO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
