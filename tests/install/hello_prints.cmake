# SPDX-License-Identifier: BSD-2-Clause
# The consumer's program prints the text of its value.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE failed)
if(failed OR NOT out STREQUAL "{\"cow\": \"moo\", \"spam\": [\"a\", \"b\"]}\n")
  message(FATAL_ERROR "hello printed [${out}], status ${failed}")
endif()
