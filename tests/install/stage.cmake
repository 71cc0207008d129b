# SPDX-License-Identifier: BSD-2-Clause
# Installs the build tree BUILD into the folder STAGE, afresh.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "installing into ${STAGE} failed")
endif()
