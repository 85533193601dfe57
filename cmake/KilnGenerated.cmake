# Guest programs as generated code: eegen runs at build time on a guest ELF
# and its output is built into the executables that link it.
#
# kiln_generate_guest(NAME ELF path BINDINGS file [CONFIG file] [STRICT] [GENERATOR target]
#                     [DEPENDS target...])
#   Runs eegen into ${CMAKE_CURRENT_BINARY_DIR}/NAME and makes the OBJECT
#   library NAME from its output: the build groups (full optimisation), the
#   huge-function groups (no optimisation), the binding wrappers, the
#   guest-PC table with its registration object, the self-checks' case
#   tables, and the support unit.
#   Link it into exactly one executable; the table registers itself during
#   static initialisation. The caller gets NAME_DIR (the output folder) and
#   NAME_MANIFEST. GENERATOR names a test tool that stands in for eegen
#   (the same command line, altered translations).
#
# kiln_add_host_guest(NAME SOURCES src... [CFLAGS flag...])
#   Builds the same guest C as a host executable whose test output goes to
#   the standard output: the host reference of a differential test.
#
# kiln_add_stripped_guest(NAME ELF path BINDINGS file DEPENDS target...)
#   A copy of the guest ELF without symbols (NAME.elf) and the binding list
#   turned from symbols into the addresses of the unstripped ELF
#   (NAME_bindings.txt): the stripped copy binds by address, as the game
#   does. The target NAME makes both; the caller gets NAME_ELF and
#   NAME_BINDINGS.
#
# kiln_add_generated_guest_test(NAME GUEST_SOURCES src... [GUEST_CFLAGS flag...]
#                               BINDINGS file [CONFIG file] [STRICT]
#                               SOURCES test.cpp... [LABELS l...] [LIBS lib...] [DEFINES d...])
#   All three steps: the guest ELF NAME_guest, its generated code
#   NAME_generated, and the test executable NAME (kiln_add_test) with the
#   generated code, the guest runner (tests/guest/runner), the scheduler
#   stand-in and the runtime. The test sources see KILN_GUEST_ELF and
#   KILN_GUEST_MANIFEST.

# The fixed set of files eegen writes, whatever the program.
set(KILN_EEGEN_BUILD_GROUPS 16)
set(KILN_EEGEN_HUGE_BUILD_GROUPS 4)

function(kiln_generate_guest NAME)
  cmake_parse_arguments(G "STRICT" "ELF;BINDINGS;CONFIG;GENERATOR" "DEPENDS" ${ARGN})
  if(NOT G_GENERATOR)
    set(G_GENERATOR eegen)
  endif()
  if(NOT G_ELF OR NOT G_BINDINGS)
    message(FATAL_ERROR "kiln_generate_guest(${NAME}): ELF and BINDINGS are required")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${NAME})
  set(groups)
  math(EXPR last "${KILN_EEGEN_BUILD_GROUPS} - 1")
  foreach(i RANGE ${last})
    string(LENGTH "${i}" len)
    if(len EQUAL 1)
      set(i "0${i}")
    endif()
    list(APPEND groups ${dir}/ee_group_${i}.cpp)
  endforeach()
  set(huge_groups)
  math(EXPR last "${KILN_EEGEN_HUGE_BUILD_GROUPS} - 1")
  foreach(i RANGE ${last})
    list(APPEND huge_groups ${dir}/ee_huge_group_0${i}.cpp)
  endforeach()
  set(support ${dir}/ee_support.cpp ${dir}/ee_bindings.cpp ${dir}/ee_table.cpp ${dir}/ee_check_cases.cpp)
  set(headers ${dir}/ee_support.h ${dir}/ee_decls.h ${dir}/ee_program.h)
  set(args --elf ${G_ELF} --bindings ${G_BINDINGS} --out ${dir})
  set(deps ${G_GENERATOR} ${G_ELF} ${G_BINDINGS} ${G_DEPENDS})
  if(G_CONFIG)
    list(APPEND args --config ${G_CONFIG})
    list(APPEND deps ${G_CONFIG})
  endif()
  if(G_STRICT)
    list(APPEND args --strict)
  endif()
  add_custom_command(
    OUTPUT ${groups} ${huge_groups} ${support} ${headers} ${dir}/ee_manifest.txt ${dir}/eegen.cmake
    COMMAND ${G_GENERATOR} ${args}
    DEPENDS ${deps}
    COMMENT "eegen ${NAME}"
    VERBATIM)
  add_library(${NAME} OBJECT ${groups} ${huge_groups} ${support})
  target_include_directories(${NAME} PUBLIC ${dir})
  target_link_libraries(${NAME} PUBLIC kiln_recompiled)
  # Generated code leaves labels, temporaries and parameters unused where the
  # guest code does; debug information of it only slows the build.
  target_compile_options(${NAME} PRIVATE -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable
                                         -Wno-unused-parameter -g0 -fno-tree-slp-vectorize)
  # The uninitialised-variable analysis runs even at -O0 and takes most of
  # the compile time of a function with tens of thousands of blocks.
  set_source_files_properties(${huge_groups} PROPERTIES
    COMPILE_OPTIONS "-O0;-Wno-uninitialized;-Wno-maybe-uninitialized")
  set(${NAME}_DIR ${dir} PARENT_SCOPE)
  set(${NAME}_MANIFEST ${dir}/ee_manifest.txt PARENT_SCOPE)
endfunction()

find_program(KILN_GUEST_NM mipsel-linux-gnu-nm REQUIRED)
find_program(KILN_GUEST_STRIP mipsel-linux-gnu-strip REQUIRED)

function(kiln_add_stripped_guest NAME)
  cmake_parse_arguments(G "" "ELF;BINDINGS" "DEPENDS" ${ARGN})
  set(stripped ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.elf)
  set(bindings ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_bindings.txt)
  set(script ${CMAKE_SOURCE_DIR}/tests/guest/programs/address_bindings.cmake)
  add_custom_command(
    OUTPUT ${stripped} ${bindings}
    COMMAND ${KILN_GUEST_STRIP} --strip-all ${G_ELF} -o ${stripped}
    COMMAND ${CMAKE_COMMAND} -DNM=${KILN_GUEST_NM} -DELF=${G_ELF} -DIN=${G_BINDINGS} -DOUT=${bindings} -P ${script}
    DEPENDS ${G_DEPENDS} ${G_ELF} ${G_BINDINGS} ${script}
    COMMENT "Stripped copy of ${G_ELF}"
    VERBATIM)
  add_custom_target(${NAME} DEPENDS ${stripped} ${bindings})
  set(${NAME}_ELF ${stripped} PARENT_SCOPE)
  set(${NAME}_BINDINGS ${bindings} PARENT_SCOPE)
endfunction()

function(kiln_add_host_guest NAME)
  cmake_parse_arguments(G "" "" "SOURCES;CFLAGS" ${ARGN})
  add_executable(${NAME} ${G_SOURCES} ${KILN_GUEST_SDK_DIR}/host/tp_host.c)
  target_include_directories(${NAME} PRIVATE ${KILN_GUEST_SDK_DIR}/include)
  target_compile_options(${NAME} PRIVATE ${G_CFLAGS} -O2 -fno-builtin -Wno-unused-parameter)
endfunction()

function(kiln_add_generated_guest_test NAME)
  cmake_parse_arguments(T "STRICT" "BINDINGS;CONFIG" "GUEST_SOURCES;GUEST_CFLAGS;SOURCES;LABELS;LIBS;DEFINES" ${ARGN})
  kiln_add_guest(${NAME}_guest SOURCES ${T_GUEST_SOURCES} CFLAGS ${T_GUEST_CFLAGS})
  set(options)
  if(T_CONFIG)
    list(APPEND options CONFIG ${T_CONFIG})
  endif()
  if(T_STRICT)
    list(APPEND options STRICT)
  endif()
  kiln_generate_guest(${NAME}_generated ELF ${${NAME}_guest_ELF} BINDINGS ${T_BINDINGS} ${options}
                      DEPENDS ${NAME}_guest)
  kiln_add_test(NAME ${NAME} LABELS ${T_LABELS} SOURCES ${T_SOURCES}
    LIBS ${NAME}_generated kiln_guest_runner dispatch_scheduler_standin ${T_LIBS}
    DEFINES KILN_GUEST_ELF="${${NAME}_guest_ELF}" KILN_GUEST_MANIFEST="${${NAME}_generated_MANIFEST}" ${T_DEFINES})
  set(${NAME}_ELF ${${NAME}_guest_ELF} PARENT_SCOPE)
endfunction()
