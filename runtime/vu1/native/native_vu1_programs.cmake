# The native VU1 programs of a build.
#
# kiln_native_vu1_programs(NAME target
#                          [SOURCES program.vsm ...]   microprograms of ours, assembled with vuasm
#                          [IMAGES image.bin ...]      16 KiB code images (as code-image capture saves them)
#                          [IMAGE_DIR folder])         every "<16 hex digits>.bin" in a folder, found when
#                                                      CMake runs (run it again after adding images)
#   Generates every image's native program with vu1gen (an AVX2 and FMA path,
#   compiled with -mavx2 -mfma, and an SSE4.1 path, each also in a variant
#   that reports its register writes to the check mode) and the table over them,
#   and makes the OBJECT library `target`, whose table registers itself in the
#   executable that links it (link it into one executable at most once).
#   A microprogram's program is named after its file; an image's is "image_"
#   and its hash. Sets target_DIR to the folder of the generated code.
function(kiln_native_vu1_programs)
  cmake_parse_arguments(N "" "NAME;IMAGE_DIR" "SOURCES;IMAGES" ${ARGN})
  if(NOT N_NAME)
    message(FATAL_ERROR "kiln_native_vu1_programs: NAME is required")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${N_NAME})
  file(MAKE_DIRECTORY ${dir}/images)

  set(images)
  set(names)
  foreach(source ${N_SOURCES})
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    string(MAKE_C_IDENTIFIER ${stem} name)
    set(image ${dir}/images/${name}.bin)
    add_custom_command(OUTPUT ${image}
      COMMAND vuasm ${path} --image ${image}
      DEPENDS vuasm ${path}
      COMMENT "vuasm ${stem}"
      VERBATIM)
    list(APPEND images ${image})
    list(APPEND names ${name})
  endforeach()

  set(given ${N_IMAGES})
  if(N_IMAGE_DIR)
    file(GLOB found LIST_DIRECTORIES false ${N_IMAGE_DIR}/*.bin)
    list(SORT found)
    foreach(image ${found})
      get_filename_component(stem ${image} NAME_WE)
      if(stem MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
        list(APPEND given ${image})
      endif()
    endforeach()
  endif()
  foreach(image ${given})
    get_filename_component(path ${image} ABSOLUTE)
    get_filename_component(stem ${image} NAME_WE)
    string(MAKE_C_IDENTIFIER "image_${stem}" name)
    list(APPEND images ${path})
    list(APPEND names ${name})
  endforeach()

  set(units)
  set(records)
  set(avx2_units)
  foreach(image name IN ZIP_LISTS images names)
    set(outputs ${dir}/${name}_body.inc ${dir}/${name}.vu1program ${dir}/${name}_avx2.cpp ${dir}/${name}_sse.cpp
                ${dir}/${name}_avx2_traced.cpp ${dir}/${name}_sse_traced.cpp)
    add_custom_command(OUTPUT ${outputs}
      COMMAND vu1gen program --image ${image} --name ${name} --out-dir ${dir}
      DEPENDS vu1gen ${image}
      COMMENT "vu1gen ${name}"
      VERBATIM)
    list(APPEND units ${dir}/${name}_avx2.cpp ${dir}/${name}_sse.cpp ${dir}/${name}_avx2_traced.cpp
                      ${dir}/${name}_sse_traced.cpp)
    list(APPEND avx2_units ${dir}/${name}_avx2.cpp ${dir}/${name}_avx2_traced.cpp)
    list(APPEND records ${dir}/${name}.vu1program)
  endforeach()

  set(table ${dir}/native_vu1_table.cpp)
  add_custom_command(OUTPUT ${table}
    COMMAND vu1gen table --out ${table} ${records}
    DEPENDS vu1gen ${records}
    COMMENT "vu1gen table ${N_NAME}"
    VERBATIM)

  add_library(${N_NAME} OBJECT ${units} ${table})
  target_link_libraries(${N_NAME} PUBLIC kiln_vu1)
  # Generated code leaves labels and stamps unused where a program does.
  target_compile_options(${N_NAME} PRIVATE -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable)
  if(avx2_units)
    set_source_files_properties(${avx2_units} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
  endif()
  set(${N_NAME}_DIR ${dir} PARENT_SCOPE)
endfunction()
