# The layer check on a tree with one include of each kind it must catch
# beside includes it must let through: it fails, naming exactly the
# includes in expected.txt (file, line, the two layers) and the unused
# exception.
#   cmake -DCHECKER=cmake/CheckLayers.cmake -P tests/layers/check_fixture.cmake
cmake_minimum_required(VERSION 3.21)
set(here ${CMAKE_CURRENT_LIST_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${here}/tree -DRULES=${here}/rules.cmake -P ${CHECKER}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE reported)
if(rc EQUAL 0)
  message(FATAL_ERROR "The layer check passed a tree with includes against the layers.")
endif()
# The check's own lines come before CMake's error.
string(FIND "${reported}" "CMake Error" end)
string(SUBSTRING "${reported}" 0 ${end} reported)
file(READ ${here}/expected.txt expected)
if(NOT reported STREQUAL expected)
  message(FATAL_ERROR "The layer check reported:\n${reported}\nand should have reported:\n${expected}")
endif()
