# Cross build of the POSIX launcher for another Linux architecture with
# Debian's cross compilers, for the triple in TARRYRUN_CROSS_TRIPLE and the
# Debian architecture in TARRYRUN_DEB_ARCH (the .deb's). The processor name
# is QEMU's (tools/foreign-run). Linked statically against the
# cross toolchain's C library: the very executable that the .deb ships runs
# under QEMU's user-mode emulator with no foreign sysroot, and on any Linux
# of that architecture. Exceptions, RTTI and unwind tables off, unused
# sections dropped: only the C library is linked in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARRYRUN_CROSS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${TARRYRUN_CROSS_TRIPLE}-g++)
set(CMAKE_CXX_FLAGS_INIT
    "-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s -Wl,--gc-sections")
set(CMAKE_FIND_ROOT_PATH /usr/${TARRYRUN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(TARRYRUN_STATIC ON CACHE BOOL "" FORCE)
set(TARRYRUN_DEB_ARCH ${TARRYRUN_DEB_ARCH} CACHE STRING "" FORCE)
