# Runs a Linux test kernel under qemu-mipsel and keeps its stdout as the
# expected words; a failed run leaves no output file behind.
execute_process(
  COMMAND ${QEMU} -cpu 24Kf ${PROGRAM}
  OUTPUT_FILE ${OUTPUT}.part
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "qemu-mipsel ${PROGRAM} failed (${result}): ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
