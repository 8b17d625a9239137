# The toolchain of builds for ESXi's C library (ZOG_GLIBC set to a version,
# as the bundled build is by default): zig's clang with its own libc++ and
# libunwind, linked statically, and glibc link stubs that know no symbol
# version newer than ZOG_GLIBC, so that a program links only against what
# that glibc exports (docs/ARCHITECTURE.md, "The daemon and ESXi's C
# library"). tools/esxi-toolchain/prepare installs the pinned zig and writes
# the programs (cc, c++, ar, ranlib) for the target.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOG_GLIBC)

execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/esxi-toolchain/prepare --glibc ${ZOG_GLIBC}
  OUTPUT_VARIABLE zog_toolchain_bin OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE zog_toolchain_result)
if(NOT zog_toolchain_result EQUAL 0)
  message(FATAL_ERROR "tools/esxi-toolchain/prepare --glibc ${ZOG_GLIBC} failed")
endif()

set(CMAKE_C_COMPILER ${zog_toolchain_bin}/cc)
set(CMAKE_CXX_COMPILER ${zog_toolchain_bin}/c++)
set(CMAKE_AR ${zog_toolchain_bin}/ar CACHE FILEPATH "Archiver" FORCE)
set(CMAKE_RANLIB ${zog_toolchain_bin}/ranlib CACHE FILEPATH "Archive indexer" FORCE)
# zig's own C library headers come first; Debian's folder is searched only
# for what they lack, the headers of libraries whose layouts the agent
# takes (libnvme-dev, libhbaapi-dev) but never links.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")
# Before glibc 2.33, the stat family's forwarders that every link takes
# (tools/esxi-toolchain/old_glibc.c says why). An object, so that its
# definitions are there before zig's archive, which comes after it on the
# link line, is searched. Its name carries its source's digest, and a
# change of the source configures the build again: every link then changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../tools/esxi-toolchain/old_glibc.c)
file(GLOB zog_old_glibc ${zog_toolchain_bin}/../lib/old_glibc-*.o)
if(zog_old_glibc)
  get_filename_component(zog_old_glibc ${zog_old_glibc} ABSOLUTE)
  set(CMAKE_C_STANDARD_LIBRARIES ${zog_old_glibc})
  set(CMAKE_CXX_STANDARD_LIBRARIES ${zog_old_glibc})
endif()
# zig always links its C++ runtime statically.
set(ZOG_STATIC_CXX_RUNTIME TRUE)
