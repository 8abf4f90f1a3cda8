# 32-bit ARM Linux, hard float (Debian armhf) with g++-arm-linux-gnueabihf.
set(TARRYRUN_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARRYRUN_CROSS_PROCESSOR arm)
set(TARRYRUN_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
