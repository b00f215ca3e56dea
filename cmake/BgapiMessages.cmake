# The BGAPI message table: protocols/bgapi_messages.tsv (one row per message of
# the dongle's published protocol, version 1) is its one source. This turns it
# into generated/protocols/bgapi_message_rows.inc, one
#   KX_BGAPI_ROW(row, Kind, Name, header0, header1, header2, header3, parameterTypes)
# line per row, which protocols/bgapi_messages.h expands into the row names and
# the table. Re-run whenever the data file changes.
set(KX_BGAPI_TSV ${CMAKE_CURRENT_SOURCE_DIR}/protocols/bgapi_messages.tsv)
set(KX_BGAPI_ROWS ${CMAKE_CURRENT_BINARY_DIR}/generated/protocols/bgapi_message_rows.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KX_BGAPI_TSV})

# snake_case words -> UpperCamelCase
function(kx_upper_camel out text)
    string(REPLACE "_" ";" words "${text}")
    set(result "")
    foreach(word IN LISTS words)
        string(SUBSTRING "${word}" 0 1 first)
        string(SUBSTRING "${word}" 1 -1 rest)
        string(TOUPPER "${first}" first)
        string(APPEND result "${first}${rest}")
    endforeach()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# CMake lists are ';'-separated: the parameter column's ';' (not used here)
# becomes '|' before the text is split into lines and columns.
file(READ ${KX_BGAPI_TSV} kx_bgapi_text)
string(REPLACE ";" "|" kx_bgapi_text "${kx_bgapi_text}")
string(STRIP "${kx_bgapi_text}" kx_bgapi_text)
string(REPLACE "\n" ";" kx_bgapi_lines "${kx_bgapi_text}")
list(POP_FRONT kx_bgapi_lines)  # column names
set(kx_bgapi_out "// Generated from protocols/bgapi_messages.tsv by cmake/BgapiMessages.cmake; do not edit.\n")
set(kx_expected_row 0)
foreach(line IN LISTS kx_bgapi_lines)
    # Empty columns (no parameters) must survive the split into a list.
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields nfields)
    if(NOT nfields EQUAL 10)
        message(FATAL_ERROR "bgapi_messages.tsv: row ${kx_expected_row} has ${nfields} columns, not 10")
    endif()
    list(GET fields 0 row)
    list(GET fields 1 kind)
    list(GET fields 4 class_name)
    list(GET fields 5 message_name)
    list(GET fields 7 type_codes)
    list(GET fields 9 header_hex)
    if(NOT row EQUAL kx_expected_row)
        message(FATAL_ERROR "bgapi_messages.tsv: row ${row} out of order (expected ${kx_expected_row})")
    endif()
    math(EXPR kx_expected_row "${kx_expected_row} + 1")

    # Up to eight 4-bit type codes, the first in the lowest bits.
    set(packed 0)
    set(shift 0)
    if(NOT type_codes STREQUAL "")
        string(REPLACE "," ";" codes "${type_codes}")
        foreach(code IN LISTS codes)
            if(shift GREATER 28)
                message(FATAL_ERROR "bgapi_messages.tsv: row ${row} has more than eight parameters")
            endif()
            math(EXPR packed "${packed} | (${code} << ${shift})")
            math(EXPR shift "${shift} + 4")
        endforeach()
    endif()
    math(EXPR packed "${packed}" OUTPUT_FORMAT HEXADECIMAL)

    string(REPLACE " " ";" header_bytes "${header_hex}")
    list(TRANSFORM header_bytes PREPEND "0x")
    list(JOIN header_bytes ", " header_list)

    kx_upper_camel(kind_name "${kind}")
    kx_upper_camel(name "${class_name}_${message_name}")
    string(APPEND kx_bgapi_out "KX_BGAPI_ROW(${row}, ${kind_name}, ${name}, ${header_list}, ${packed})\n")
endforeach()

file(WRITE ${KX_BGAPI_ROWS}.tmp "${kx_bgapi_out}")
configure_file(${KX_BGAPI_ROWS}.tmp ${KX_BGAPI_ROWS} COPYONLY)
