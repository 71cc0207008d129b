# SPDX-License-Identifier: BSD-2-Clause
# A project that took the library in with add_subdirectory, built in DIR:
# none of the programs was built, its own install puts its own programs in
# place and nothing of the library's, and the programs print what they
# should (consumer_prints.cmake).
# Usage: cmake -DDIR=embedded-build -DTORRENT=sample.torrent [-DEMULATOR=what-runs-them]
#   -P embedded_installs_nothing.cmake
file(GLOB_RECURSE programs LIST_DIRECTORIES false ${DIR}/trepix ${DIR}/untrepix ${DIR}/*/trepix ${DIR}/*/untrepix)
if(programs)
  message(FATAL_ERROR "the embedded tree built its programs: ${programs}")
endif()
set(stage ${DIR}/stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${DIR} --prefix ${stage} OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "installing ${DIR} into ${stage} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT installed)
if(NOT installed STREQUAL "bin/hello;bin/info_bytes;bin/info_bytes_cpp")
  message(FATAL_ERROR "the install put in place [${installed}], not only the project's three programs")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/consumer_prints.cmake)
