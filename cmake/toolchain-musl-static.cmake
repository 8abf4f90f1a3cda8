# A standalone, statically linked Linux executable built against musl, with
# no C++ runtime: the sources are compiled as C++ with exceptions and RTTI
# off and use only C library headers. gcc (not g++) drives it, so nothing of
# libstdc++ is linked; musl's specs file swaps in musl's headers, start files
# and libc (the compile flags reach the link too).
set(CMAKE_SYSTEM_NAME Linux)
set(TARRYRUN_MUSL_SPECS /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl/musl-gcc.specs)
set(CMAKE_CXX_COMPILER gcc)
set(CMAKE_CXX_FLAGS_INIT
    "-specs=${TARRYRUN_MUSL_SPECS} -fno-exceptions -fno-rtti -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -no-pie -s -Wl,--gc-sections")
set(TARRYRUN_STATIC ON CACHE BOOL "" FORCE)
