# Fails when a generated native program's object refers to anything but
# what a program may call: the kick sink is called through a pointer and
# needs no symbol; the EFU, the support functions of native programs, the C
# library's memory, square-root and fused multiply-add functions and the
# C++ runtime's unwinding are allowed. An interpreter function is not.
#   cmake -DNM=nm -DOBJECTS="a.o|b.o" -P check_native_symbols.cmake
set(allowed
  vuEfuOp nativeVu1ThreadState vu1GifChainBytes vu1WriteTraceHook
  flagQueueInit flagQueueDrain efuQueueInit vuAbs vuFloatMax vuSignBit vuSqrt
  memset memcpy memmove sqrtf sqrt fmaf signbit
  _Unwind_Resume __gxx_personality_v0)
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
set(bad "")
foreach(object ${objects})
  if(NOT object MATCHES "_(avx2|sse)(_traced)?\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -u -C --format=posix ${object}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE " [Uw] *$" "" name "${line}")
    string(REGEX REPLACE "\\(.*$" "" base "${name}")
    list(FIND allowed "${base}" found)
    if(found EQUAL -1)
      get_filename_component(file ${object} NAME)
      string(APPEND bad "  ${file}: ${name}\n")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no native program objects among ${OBJECTS}")
endif()
if(bad)
  message(FATAL_ERROR "native programs refer to symbols they may not call:\n${bad}")
endif()
message(STATUS "${checked} native program objects call only the sink, the EFU and support functions")
