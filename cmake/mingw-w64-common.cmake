# Shared by the MinGW-w64 toolchain files; QNAGENT_MINGW_TRIPLE names the
# target. The "-posix" compilers are used because only their C++ runtime has
# std::mutex and std::call_once; everything is linked statically, so the DLL
# imports nothing but system DLLs.
set(CMAKE_C_COMPILER ${QNAGENT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QNAGENT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QNAGENT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QNAGENT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
