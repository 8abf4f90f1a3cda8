# 64-bit ARM Linux (Debian arm64) with g++-aarch64-linux-gnu.
set(TARRYRUN_CROSS_TRIPLE aarch64-linux-gnu)
set(TARRYRUN_CROSS_PROCESSOR aarch64)
set(TARRYRUN_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
