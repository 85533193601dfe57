# The game's build path (-DBMQAC_GAME_ELF) configures and plans bmqac with
# the executable's generated code, which the default build never exercises.
#   cmake -DSOURCE=<tree> -DELF=<guest executable> -DOUT=<build dir> -DDEPS=<KILN_DEPS_CACHE> -P this
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT} -G Ninja -DBUILD_TESTING=OFF -DBMQAC_GAME_ELF=${ELF}
          -DKILN_DEPS_CACHE=${DEPS}
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE configure_errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the game build did not configure:\n${configure_errors}")
endif()
execute_process(COMMAND ninja -C ${OUT} -t commands bmqac RESULT_VARIABLE planned OUTPUT_VARIABLE plan ERROR_VARIABLE plan_errors)
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "ninja cannot plan bmqac in the game build:\n${plan_errors}")
endif()
if(NOT plan MATCHES "bmqac_game_generated")
  message(FATAL_ERROR "bmqac in the game build does not carry the executable's generated code:\n${plan}")
endif()
