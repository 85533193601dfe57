# Freestanding MIPS R5900 guest programs built with Debian's MIPS cross compiler.
#
# kiln_add_guest(NAME SOURCES src... [CFLAGS flag...] [DEPENDS file...] [NO_SDK] [MIPS3])
#   Builds ${CMAKE_CURRENT_BINARY_DIR}/NAME.elf with our crt0, linker script and SDK,
#   and a target NAME (ALL) that produces it. DEPENDS names further files the
#   build reads (data an assembly source includes with .incbin). The ELF's path is stored in the
#   target property GUEST_ELF and in the variable NAME_ELF of the caller.
#
#   MIPS3 builds the same C as the reference for qemu instead: -march=mips3
#   with the SDK's Linux variant (test output and exit through Linux system
#   calls), marked as an n32 executable so that `${KILN_QEMU_MIPSN32} -cpu
#   R4000 NAME.elf` runs it.

find_program(KILN_GUEST_CC mipsel-linux-gnu-gcc)
find_program(KILN_GUEST_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(KILN_GUEST_OBJDUMP mipsel-linux-gnu-objdump)
if(NOT KILN_GUEST_CC)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc not found: install gcc-mipsel-linux-gnu (scripts/deps.sh)")
endif()

set(KILN_GUEST_SDK_DIR ${CMAKE_SOURCE_DIR}/tests/guest/sdk)
set(KILN_GUEST_CFLAGS
  -march=r5900 -mabi=eabi -mlong32 -mgp64 -msingle-float -mno-abicalls -fno-pic -G0
  -O2 -ffreestanding -fno-builtin -nostdlib -static
  -Wall -Wextra -Wno-unused-parameter)
set(KILN_GUEST_LDFLAGS
  -T ${KILN_GUEST_SDK_DIR}/link.ld -Wl,-z,max-page-size=0x1000 -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set(KILN_GUEST_SDK_SOURCES
  ${KILN_GUEST_SDK_DIR}/crt0.S
  ${KILN_GUEST_SDK_DIR}/src/tp.c
  ${KILN_GUEST_SDK_DIR}/src/int64.c)

find_program(KILN_QEMU_MIPSN32 qemu-mipsn32el)
set(KILN_GUEST_MIPS3_CFLAGS
  -march=mips3 -mabi=eabi -mlong32 -mgp64 -msoft-float -mno-abicalls -fno-pic -G0
  -O2 -ffreestanding -fno-builtin -nostdlib -static
  -Wall -Wextra -Wno-unused-parameter)
set(KILN_GUEST_MIPS3_SDK_SOURCES
  ${KILN_GUEST_SDK_DIR}/linux/crt0_linux.S
  ${KILN_GUEST_SDK_DIR}/linux/tp_linux.c
  ${KILN_GUEST_SDK_DIR}/src/int64.c)

function(kiln_add_guest NAME)
  cmake_parse_arguments(G "NO_SDK;MIPS3" "" "SOURCES;CFLAGS;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.elf)
  set(srcs)
  foreach(s ${G_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  # Guests are compiled and linked in one step, so headers are not tracked by
  # the compiler: any SDK header or header beside the guest rebuilds it.
  file(GLOB headers CONFIGURE_DEPENDS ${KILN_GUEST_SDK_DIR}/include/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(G_MIPS3)
    if(NOT TARGET kiln_elf_n32)
      add_executable(kiln_elf_n32 ${KILN_GUEST_SDK_DIR}/tools/elf_n32.cpp)
    endif()
    if(NOT G_NO_SDK)
      list(PREPEND srcs ${KILN_GUEST_MIPS3_SDK_SOURCES})
    endif()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${KILN_GUEST_CC} ${KILN_GUEST_MIPS3_CFLAGS} ${G_CFLAGS}
              -I${KILN_GUEST_SDK_DIR}/include ${srcs} ${KILN_GUEST_LDFLAGS} -o ${out}.eabi
      COMMAND kiln_elf_n32 ${out}.eabi ${out}
      DEPENDS ${srcs} ${headers} ${KILN_GUEST_SDK_DIR}/link.ld kiln_elf_n32 ${G_DEPENDS}
      COMMENT "Guest ELF ${NAME}.elf (MIPS III reference)"
      VERBATIM)
  else()
    if(NOT G_NO_SDK)
      list(PREPEND srcs ${KILN_GUEST_SDK_SOURCES})
    endif()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${KILN_GUEST_CC} ${KILN_GUEST_CFLAGS} ${G_CFLAGS}
              -I${KILN_GUEST_SDK_DIR}/include ${srcs} ${KILN_GUEST_LDFLAGS} -o ${out}
      DEPENDS ${srcs} ${headers} ${KILN_GUEST_SDK_DIR}/link.ld ${G_DEPENDS}
      COMMENT "Guest ELF ${NAME}.elf"
      VERBATIM)
  endif()
  add_custom_target(${NAME} ALL DEPENDS ${out})
  set_target_properties(${NAME} PROPERTIES GUEST_ELF ${out})
  set(${NAME}_ELF ${out} PARENT_SCOPE)
endfunction()

# kiln_guest_microprogram(NAME name VSM file.vsm): a guest C unit, in the
# variable name_UNIT, that exports the microprogram assembled by vuasm as
# `const u32 *name_words(void)` and `u32 name_bytes(void)`.
set(KILN_MICROPROGRAM_UNIT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/microprogram_unit.cmake)
function(kiln_guest_microprogram)
  cmake_parse_arguments(M "" "NAME;VSM" "" ${ARGN})
  set(array ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}.inc)
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_unit.c)
  set(script ${KILN_MICROPROGRAM_UNIT_SCRIPT})
  add_custom_command(
    OUTPUT ${unit}
    COMMAND vuasm ${M_VSM} --c-array ${array} --name ${M_NAME}
    COMMAND ${CMAKE_COMMAND} -DIN=${array} -DNAME=${M_NAME} -DOUT=${unit} -P ${script}
    DEPENDS vuasm ${M_VSM} ${script}
    COMMENT "Microprogram unit ${M_NAME}"
    VERBATIM)
  set(${M_NAME}_UNIT ${unit} PARENT_SCOPE)
endfunction()
