# Installs the build into a fresh prefix and runs the installed qb734 from
# another folder, with neither PATH nor COMSPEC leading to the interpreter:
# the start-up check must find it, and --sample must find the module. The
# interpreter is also on the PATH of the prefix as qb734-command, and answers
# --help there instead of opening a prompt.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(status)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/qb734 bin/qb734-command libexec/qb734/command.com libexec/qb734/qb734-module share/man/man1/qb734.1
             share/man/man1/qb734-command.1)
  if(NOT EXISTS "${WORK}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# One interpreter, not two copies: the name on the PATH leads to the one qb734 runs.
file(REAL_PATH "${WORK}/prefix/bin/qb734-command" on_path)
file(REAL_PATH "${WORK}/prefix/libexec/qb734/command.com" beside_qb734)
if(NOT on_path STREQUAL beside_qb734)
  message(FATAL_ERROR "bin/qb734-command is ${on_path}, not the interpreter qb734 runs (${beside_qb734})")
endif()

file(MAKE_DIRECTORY "${WORK}/elsewhere" "${WORK}/c")
# Found by its name alone, on the prefix's PATH; a prompt would show "A:\>"
# after a CR LF and end at the end of the input.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK}/prefix/bin" qb734-command --help
                WORKING_DIRECTORY "${WORK}/elsewhere" RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE errors
                INPUT_FILE /dev/null)
if(NOT status EQUAL 0 OR NOT help MATCHES "^Usage: qb734-command \\[/C LINE\\]\n" OR help MATCHES "\r\nA:\\\\>")
  message(FATAL_ERROR "qb734-command --help on the PATH (status ${status}): ${help}${errors}")
endif()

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
