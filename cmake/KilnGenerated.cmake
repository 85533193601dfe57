# Guest programs as generated code: eegen runs at build time on a guest ELF
# and its output is built into the executables that link it.
#
# kiln_generate_guest(NAME ELF path BINDINGS file [CONFIG file] [STRICT] [DEPENDS target...])
#   Runs eegen into ${CMAKE_CURRENT_BINARY_DIR}/NAME and makes the OBJECT
#   library NAME from its output: the build groups (full optimisation), the
#   huge-function groups (no optimisation), the binding wrappers, the
#   guest-PC table with its registration object, and the support unit.
#   Link it into exactly one executable; the table registers itself during
#   static initialisation. The caller gets NAME_DIR (the output folder) and
#   NAME_MANIFEST.
#
# kiln_add_host_guest(NAME SOURCES src... [CFLAGS flag...])
#   Builds the same guest C as a host executable whose test output goes to
#   the standard output: the host reference of a differential test.
#
# kiln_add_guest_program(NAME SOURCES src... BINDINGS file [CONFIG file] [CFLAGS flag...] [STRICT])
#   The guest ELF (kiln_add_guest), its generated code (kiln_generate_guest
#   as NAME_generated), and with KILN_GUEST_REFERENCES the MIPS III build
#   (NAME_mips3) and the host build (NAME_host).

# The fixed set of files eegen writes, whatever the program.
set(KILN_EEGEN_BUILD_GROUPS 16)
set(KILN_EEGEN_HUGE_BUILD_GROUPS 4)

function(kiln_generate_guest NAME)
  cmake_parse_arguments(G "STRICT" "ELF;BINDINGS;CONFIG" "DEPENDS" ${ARGN})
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
  set(support ${dir}/ee_support.cpp ${dir}/ee_bindings.cpp ${dir}/ee_table.cpp)
  set(headers ${dir}/ee_support.h ${dir}/ee_decls.h ${dir}/ee_program.h)
  set(args --elf ${G_ELF} --bindings ${G_BINDINGS} --out ${dir})
  set(deps eegen ${G_ELF} ${G_BINDINGS} ${G_DEPENDS})
  if(G_CONFIG)
    list(APPEND args --config ${G_CONFIG})
    list(APPEND deps ${G_CONFIG})
  endif()
  if(G_STRICT)
    list(APPEND args --strict)
  endif()
  add_custom_command(
    OUTPUT ${groups} ${huge_groups} ${support} ${headers} ${dir}/ee_manifest.txt ${dir}/eegen.cmake
    COMMAND eegen ${args}
    DEPENDS ${deps}
    COMMENT "eegen ${NAME}"
    VERBATIM)
  add_library(${NAME} OBJECT ${groups} ${huge_groups} ${support})
  target_include_directories(${NAME} PUBLIC ${dir})
  target_link_libraries(${NAME} PUBLIC kiln_recompiled)
  # Generated code leaves labels, temporaries and parameters unused where the
  # guest code does; debug information of it only slows the build.
  target_compile_options(${NAME} PRIVATE -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable
                                         -Wno-unused-parameter -g0)
  set_source_files_properties(${huge_groups} PROPERTIES COMPILE_OPTIONS "-O0")
  set(${NAME}_DIR ${dir} PARENT_SCOPE)
  set(${NAME}_MANIFEST ${dir}/ee_manifest.txt PARENT_SCOPE)
endfunction()

function(kiln_add_host_guest NAME)
  cmake_parse_arguments(G "" "" "SOURCES;CFLAGS" ${ARGN})
  add_executable(${NAME} ${G_SOURCES} ${KILN_GUEST_SDK_DIR}/host/tp_host.c)
  target_include_directories(${NAME} PRIVATE ${KILN_GUEST_SDK_DIR}/include)
  target_compile_options(${NAME} PRIVATE ${G_CFLAGS} -O2 -fno-builtin -Wno-unused-parameter)
endfunction()

function(kiln_add_guest_program NAME)
  cmake_parse_arguments(G "STRICT" "BINDINGS;CONFIG" "SOURCES;CFLAGS" ${ARGN})
  kiln_add_guest(${NAME} SOURCES ${G_SOURCES} CFLAGS ${G_CFLAGS})
  set(strict)
  if(G_STRICT)
    set(strict STRICT)
  endif()
  set(config)
  if(G_CONFIG)
    set(config CONFIG ${G_CONFIG})
  endif()
  kiln_generate_guest(${NAME}_generated ELF ${${NAME}_ELF} BINDINGS ${G_BINDINGS} ${config} ${strict} DEPENDS ${NAME})
  kiln_add_guest(${NAME}_mips3 MIPS3 SOURCES ${G_SOURCES} CFLAGS ${G_CFLAGS})
  kiln_add_host_guest(${NAME}_host SOURCES ${G_SOURCES} CFLAGS ${G_CFLAGS})
  set(${NAME}_ELF ${${NAME}_ELF} PARENT_SCOPE)
  set(${NAME}_MIPS3_ELF ${${NAME}_mips3_ELF} PARENT_SCOPE)
  set(${NAME}_generated_DIR ${${NAME}_generated_DIR} PARENT_SCOPE)
  set(${NAME}_generated_MANIFEST ${${NAME}_generated_MANIFEST} PARENT_SCOPE)
endfunction()
