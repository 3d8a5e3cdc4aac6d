# Installs the build into a fresh prefix and runs the installed qb734 from
# another folder, with neither PATH nor COMSPEC leading to the interpreter:
# the start-up check must find it, and --sample must find the module.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(status)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/qb734 libexec/qb734/command.com libexec/qb734/qb734-module share/man/man1/qb734.1)
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}/elsewhere" "${WORK}/c")
# With a working interpreter these keys leave through Exit; after a failed
# start-up check the first key closes the error window and the run waits on.
file(WRITE "${WORK}/keys" "Down Down Enter")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=COMSPEC PATH=/nonexistent
                        "${WORK}/prefix/bin/qb734" --headless --keys "${WORK}/keys" --dump "${WORK}/dump"
                        --drive "C=${WORK}/c"
                WORKING_DIRECTORY "${WORK}/elsewhere" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed qb734 did not pass its start-up check (status ${status}): ${errors}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=COMSPEC PATH=/nonexistent
                        "${WORK}/prefix/bin/qb734" --sample "${WORK}/sample"
                WORKING_DIRECTORY "${WORK}/elsewhere" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/sample/disk/qb734.exe")
  message(FATAL_ERROR "the installed qb734 could not write a sample (status ${status}): ${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
