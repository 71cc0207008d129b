# SPDX-License-Identifier: BSD-2-Clause
# The consumer's programs, built against the installed library: hello prints
# the text of its value; info_bytes, in C and in C++, names the torrent's
# files on standard error and writes its info dictionary's exact bytes,
# whose SHA-1 is the torrent's info hash.
# Usage: cmake -DDIR=consumer-build -DTORRENT=sample.torrent [-DEMULATOR=what-runs-them]
#   -P consumer_prints.cmake
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${DIR}/hello OUTPUT_VARIABLE out RESULT_VARIABLE failed)
if(failed OR NOT out STREQUAL "{\"cow\": \"moo\", \"spam\": [\"a\", \"b\"]}\n")
  message(FATAL_ERROR "hello printed [${out}], status ${failed}")
endif()
set(files "name: sample-data\n19 README.txt\n8893 docs/numbers.txt\n40000 docs/random.bin\n")
foreach(program info_bytes info_bytes_cpp)
  execute_process(COMMAND ${emulator} ${DIR}/${program} ${TORRENT} OUTPUT_FILE ${DIR}/${program}.out
    ERROR_VARIABLE err RESULT_VARIABLE failed)
  file(SHA1 ${DIR}/${program}.out hash)
  if(failed OR NOT err STREQUAL files OR NOT hash STREQUAL "bb80bb14c12cc462e7ab5c1cced5ec116fbac5db")
    message(FATAL_ERROR "${program}: status ${failed}, info hash ${hash}, printed [${err}]")
  endif()
endforeach()
