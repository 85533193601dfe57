# Compile rules shared by every target.

find_program(KILN_CCACHE ccache)
if(KILN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KILN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KILN_CCACHE})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
# Asserts stay on in the default build.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELWITHDEBINFO}")

# Guest float arithmetic must not be contracted into FMA or reordered, anywhere.
set(KILN_C_CXX_FLAGS -ffp-contract=off -frounding-math -march=x86-64-v2 -fno-strict-aliasing)
foreach(flag ${KILN_C_CXX_FLAGS})
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:${flag}>)
endforeach()
add_compile_options(-Wall -Wextra)

set(KILN_SANITIZE "" CACHE STRING "Sanitizer preset: empty, asan or tsan")
# Debug info stays in one .dwo per object instead of being copied into every
# test binary: links are faster and a build tree is a fraction of the size.
# The sanitizers' reports read lines from the binary itself, so their builds
# keep it there.
if(NOT KILN_SANITIZE)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-gsplit-dwarf>)
endif()
# What binaries still carry is compressed at link (a fraction of the disk).
add_link_options(-Wl,--compress-debug-sections=zlib)
if(KILN_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KILN_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# Executables export their symbols so stack traces can name host functions.
set(CMAKE_ENABLE_EXPORTS ON)
