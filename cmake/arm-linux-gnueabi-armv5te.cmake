# Cross build for the device: an ARMv5TE core without a floating-point unit (soft-float EABI).
# The program starts from the update disc on a system whose libraries are older than ours, so
# every executable is linked statically and carries its C and C++ libraries with it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# An ARMv5 core has no 64-bit exclusive load and store: 64-bit atomics (the simulator's shared
# clock values) are library calls. The device program uses none, so it links none of it.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
# Tests run on an emulated ARM926 (ARMv5TEJ): an instruction the device lacks stops them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;arm926)
