# Turns the message table (messages.tsv) into C++: a header with one named key constant per
# row and a source file with the table itself. Run as a script at build time:
#
#   cmake -DTSV=<table> -DHEADER=<out .h> -DHEADER_INCLUDE=<its #include name>
#         -DSOURCE=<out .cpp> -DROWS=<expected row count>
#         [-DKEYS_NAMESPACE=pellux::host::msg] [-DTABLE_FUNCTION=message_table]
#         -P gen_messages.cmake
#
# The table is checked before anything is written; every fault is reported with the file's
# line number, the row number (counted from 0) and the row's id, and the build stops.
# Field texts are never handled as CMake lists, because translations may hold ";" and "[".
cmake_minimum_required(VERSION 3.25)

foreach(_var TSV HEADER HEADER_INCLUDE SOURCE ROWS)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "gen_messages.cmake: -D${_var}=... is missing")
  endif()
endforeach()
if(NOT DEFINED KEYS_NAMESPACE)
  set(KEYS_NAMESPACE "pellux::host::msg")
endif()
if(NOT DEFINED TABLE_FUNCTION)
  set(TABLE_FUNCTION "message_table")
endif()

set(_columns id zh-Hant en zh-Hans ja ko es it de pt fr)
list(JOIN _columns "\t" _expected_header)
list(LENGTH _columns _field_count)
set(_en_index 2)

get_filename_component(_table_name "${TSV}" NAME)
file(READ "${TSV}" _content)
string(ASCII 239 187 191 _bom)
string(FIND "${_content}" "${_bom}" _bom_at)
if(_bom_at EQUAL 0)
  string(SUBSTRING "${_content}" 3 -1 _content)
endif()

set(_errors "")
# A function, not a macro: a macro would expand "${...}" found inside a faulty line.
function(_fail text)
  set(_errors "${_errors}  ${text}\n" PARENT_SCOPE)
endfunction()

# Counts the "{}" of a text; the escapes of the file never involve braces, so the escaped
# form counts the same as the text itself.
function(_count_placeholders text out)
  string(LENGTH "${text}" _before)
  string(REPLACE "{}" "" _stripped "${text}")
  string(LENGTH "${_stripped}" _after)
  math(EXPR _n "(${_before} - ${_after}) / 2")
  set(${out} ${_n} PARENT_SCOPE)
endfunction()

# True when every backslash starts one of the file's three escapes: \n, \t, \\.
function(_escapes_valid text out)
  string(REPLACE "\\\\" "" _rest "${text}")
  string(REPLACE "\\n" "" _rest "${_rest}")
  string(REPLACE "\\t" "" _rest "${_rest}")
  string(FIND "${_rest}" "\\" _bs)
  if(_bs EQUAL -1)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# already_running -> kAlreadyRunning
function(_constant_name id out)
  string(REPLACE "_" ";" _parts "${id}")
  set(_name "k")
  foreach(_part IN LISTS _parts)
    string(SUBSTRING "${_part}" 0 1 _first)
    string(SUBSTRING "${_part}" 1 -1 _tail)
    string(TOUPPER "${_first}" _first)
    string(APPEND _name "${_first}${_tail}")
  endforeach()
  set(${out} "${_name}" PARENT_SCOPE)
endfunction()

set(_line_no 0)
set(_row 0)
set(_keys_out "")
set(_rows_out "")
set(_seen_header FALSE)
while(NOT "${_content}" STREQUAL "")
  string(FIND "${_content}" "\n" _nl)
  if(_nl EQUAL -1)
    set(_line "${_content}")
    set(_content "")
  else()
    string(SUBSTRING "${_content}" 0 ${_nl} _line)
    math(EXPR _next "${_nl} + 1")
    string(SUBSTRING "${_content}" ${_next} -1 _content)
  endif()
  math(EXPR _line_no "${_line_no} + 1")
  # Tolerate files saved with Windows line ends.
  string(REGEX REPLACE "\r$" "" _line "${_line}")
  if("${_line}" STREQUAL "")
    continue()
  endif()

  if(NOT _seen_header)
    set(_seen_header TRUE)
    if(NOT "${_line}" STREQUAL "${_expected_header}")
      string(REPLACE "\t" " <tab> " _shown "${_expected_header}")
      _fail("${_table_name} line ${_line_no}: the header line must be: ${_shown}")
    endif()
    continue()
  endif()

  # Split the line at its tabs into _f0 .. _f<n-1>.
  set(_n 0)
  set(_rest "${_line}")
  while(TRUE)
    string(FIND "${_rest}" "\t" _tab)
    if(_tab EQUAL -1)
      set(_f${_n} "${_rest}")
      math(EXPR _n "${_n} + 1")
      break()
    endif()
    string(SUBSTRING "${_rest}" 0 ${_tab} _f${_n})
    math(EXPR _after "${_tab} + 1")
    string(SUBSTRING "${_rest}" ${_after} -1 _rest)
    math(EXPR _n "${_n} + 1")
  endwhile()

  set(_id "${_f0}")
  set(_where "${_table_name} line ${_line_no} (row ${_row}, ${_id})")
  math(EXPR _this_row "${_row}")
  math(EXPR _row "${_row} + 1")
  if(NOT _n EQUAL _field_count)
    _fail("${_where}: ${_n} fields, expected ${_field_count} separated by tabs")
    continue()
  endif()

  string(REGEX MATCH "^[a-z][a-z0-9]*(_[a-z][a-z0-9]*)*$" _id_ok "${_id}")
  if("${_id_ok}" STREQUAL "")
    _fail("${_where}: the id must be lower-case words joined by \"_\"")
    continue()
  endif()
  if(DEFINED _seen_id_${_id})
    _fail("${_where}: the id is already used by row ${_seen_id_${_id}}")
  endif()
  set(_seen_id_${_id} ${_this_row})
  _constant_name("${_id}" _constant)

  string(MD5 _key_hash "${_f1}")
  if(DEFINED _seen_key_${_key_hash})
    _fail("${_where}: the zh-Hant text (the key) is the same as that of row ${_seen_key_${_key_hash}}")
  endif()
  set(_seen_key_${_key_hash} ${_this_row})

  _count_placeholders("${_f${_en_index}}" _en_count)
  set(_cpp_texts "")
  foreach(_i RANGE 1 10)
    list(GET _columns ${_i} _lang)
    set(_text "${_f${_i}}")
    if("${_text}" STREQUAL "")
      _fail("${_where}: the ${_lang} text is empty")
    endif()
    _escapes_valid("${_text}" _ok)
    if(NOT _ok)
      _fail("${_where}: the ${_lang} text has a backslash that is not \\n, \\t or \\\\")
    endif()
    _count_placeholders("${_text}" _count)
    if(NOT _count EQUAL _en_count)
      _fail("${_where}: the ${_lang} text has ${_count} \"{}\", the en text has ${_en_count}")
    endif()
    # The file's escapes are C++'s own; only the double quote needs one more.
    string(REPLACE "\"" "\\\"" _literal "${_text}")
    if(_i EQUAL 1)
      string(APPEND _keys_out "// en: \"${_f${_en_index}}\"\n")
      string(APPEND _keys_out "inline constexpr std::string_view ${_constant} = \"${_literal}\";\n")
      set(_cpp_texts "${KEYS_NAMESPACE}::${_constant}")
    else()
      string(APPEND _cpp_texts ",\n      \"${_literal}\"")
    endif()
  endforeach()
  string(APPEND _rows_out "    {\"${_id}\",\n     {${_cpp_texts}}},\n")
endwhile()

if(NOT _seen_header)
  _fail("${_table_name}: the file is empty")
endif()
if(NOT _row EQUAL ROWS)
  _fail("${_table_name}: ${_row} rows, expected ${ROWS} (one line per message after the header)")
endif()
if(NOT "${_errors}" STREQUAL "")
  message(FATAL_ERROR "The message table has faults:\n${_errors}")
endif()

file(WRITE "${HEADER}" "// Generated from ${_table_name} by gen_messages.cmake: edit the table, not this file.
#pragma once

#include <string_view>

// The key of every message: its zh-Hant text (see i18n/tr.h).
namespace ${KEYS_NAMESPACE} {

${_keys_out}
}  // namespace ${KEYS_NAMESPACE}
")

file(WRITE "${SOURCE}" "// Generated from ${_table_name} by gen_messages.cmake: edit the table, not this file.
#include \"i18n/message_table.h\"
#include \"${HEADER_INCLUDE}\"

namespace pellux::host::i18n {
namespace {

constexpr MessageRow kRows[] = {
${_rows_out}};

}  // namespace

std::span<const MessageRow> ${TABLE_FUNCTION}() { return kRows; }

}  // namespace pellux::host::i18n
")
