# kiln_add_test(NAME name LABELS l1 [l2...] SOURCES ... [LIBS ...] [ENV VAR=VAL ...]
#               [SERIAL] [WHOLE_SKIP Suite.Case...])
# One process per test case (many switches are read once per process), and
# once more the whole binary in one process, its cases shuffled (ctest test
# NAME.whole, label "whole", with the same environment), so that no case
# passes only because it runs alone. A case that must be alone (it sets a
# switch read once per process and cannot keep it in a child process) is
# named in WHOLE_SKIP, with the reason beside the list.
# SERIAL runs each case (and the whole run) with no other test beside it:
# tests that inject input into a shown window, which another test's window
# appearing under the display's pointer would take from them.
#
# kiln_discover_tests(TARGET name [SUFFIX text] LABELS l1 [l2...] [ENV VAR=VAL ...] [TIMEOUT s])
# registers the test cases of an existing test executable once more, e.g. to
# run them again under other switches; SUFFIX keeps the names apart.
find_package(GTest REQUIRED)
include(GoogleTest)

function(kiln_discover_tests)
  cmake_parse_arguments(D "SERIAL" "TARGET;SUFFIX;TIMEOUT" "LABELS;ENV" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 300)
  endif()
  get_property(count TARGET ${D_TARGET} PROPERTY KILN_DISCOVERY_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${D_TARGET} PROPERTY KILN_DISCOVERY_COUNT ${count})
  set(list_var "${D_TARGET}_TESTS_${count}")
  gtest_discover_tests(${D_TARGET}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_SUFFIX "${D_SUFFIX}"
    TEST_LIST ${list_var}
    PROPERTIES TIMEOUT ${D_TIMEOUT})
  # gtest_discover_tests splits list-valued properties, so every label and
  # variable after the first would be lost; set them once the tests are known.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${D_TARGET}[${count}]_properties.cmake")
  set(props "LABELS [==[${D_LABELS}]==]")
  if(D_ENV)
    string(APPEND props " ENVIRONMENT [==[${D_ENV}]==]")
  endif()
  if(D_SERIAL)
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  file(WRITE ${script} "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES ${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(kiln_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENV;DEFINES;WHOLE_SKIP" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_DEFINES)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES})
  endif()
  set(timeout ${T_TIMEOUT})
  if(NOT timeout)
    set(timeout 300)
  endif()
  set(serial)
  if(T_SERIAL)
    set(serial SERIAL)
  endif()
  kiln_discover_tests(TARGET ${T_NAME} LABELS ${T_LABELS} ENV ${T_ENV} TIMEOUT ${timeout} ${serial})
  set(whole_args --gtest_shuffle)
  if(T_WHOLE_SKIP)
    string(JOIN ":" skipped ${T_WHOLE_SKIP})
    list(APPEND whole_args "--gtest_filter=-${skipped}")
  endif()
  add_test(NAME ${T_NAME}.whole COMMAND ${T_NAME} ${whole_args} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${T_NAME}.whole PROPERTIES LABELS whole TIMEOUT ${timeout})
  if(T_ENV)
    set_tests_properties(${T_NAME}.whole PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME}.whole PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
