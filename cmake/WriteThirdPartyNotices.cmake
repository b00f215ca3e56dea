# Writes THIRD-PARTY-NOTICES: one part for each piece of third-party software
# that the files of a release carry, naming those files, with its licence
# (packaging/notices/NAME.txt: its title on the first line, then the
# copyright and the licence text as the Debian package gives them).
# A manifest (cmake/ThirdPartyNotices.cmake writes one per build) has a line
# "FILE<tab>NAME" for each piece built into FILE.
#   include() it and call kx_write_third_party_notices(OUTPUT MANIFESTS [FILES]),
#   or: cmake -DOUTPUT=... -DMANIFESTS="a.tsv;b.tsv" [-DFILES="x;y"] -P WriteThirdPartyNotices.cmake
# FILES limits the notices to those files (the Unity package carries only the
# two libraries of the two builds).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.21)
endif()
set(KX_NOTICES_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging/notices)

function(kx_write_third_party_notices output manifests files)
  set(names "")
  foreach(manifest IN LISTS manifests)
    file(STRINGS ${manifest} lines)
    foreach(line IN LISTS lines)
      string(REPLACE "\t" ";" fields "${line}")
      list(GET fields 0 file)
      list(GET fields 1 name)
      if(files AND NOT file IN_LIST files)
        continue()
      endif()
      if(NOT EXISTS ${KX_NOTICES_DIR}/${name}.txt)
        message(FATAL_ERROR "third-party notices: no packaging/notices/${name}.txt for ${file}")
      endif()
      list(APPEND names ${name})
      list(APPEND in_${name} ${file})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)

  set(text "Third-party notices\n===================\n\n")
  if(names)
    string(APPEND text "KXPlugin (MIT licence, see LICENSE) is built with the third-party software\n"
                       "below. Each part names the files of this release that carry it and gives\n"
                       "its copyright and licence.\n")
  else()
    string(APPEND text "The files of this release carry no third-party software.\n")
  endif()
  foreach(name IN LISTS names)
    # (Read whole: a licence text may hold ';', which a CMake list would split on.)
    file(READ ${KX_NOTICES_DIR}/${name}.txt notice)
    string(FIND "${notice}" "\n" end)
    string(SUBSTRING "${notice}" 0 ${end} title)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${notice}" ${end} -1 body)
    string(STRIP "${body}" body)
    # Indented: a block kept as it is in Markdown, and plain text in an editor.
    string(REPLACE "\n" "\n    " body "    ${body}")
    string(REGEX REPLACE " +\n" "\n" body "${body}")
    list(REMOVE_DUPLICATES in_${name})
    list(JOIN in_${name} ", " carried)
    string(APPEND text "\n## ${title}\n\nIn: ${carried}\n\n${body}\n")
  endforeach()
  file(WRITE ${output}.tmp "${text}")
  configure_file(${output}.tmp ${output} COPYONLY)
  file(REMOVE ${output}.tmp)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kx_write_third_party_notices("${OUTPUT}" "${MANIFESTS}" "${FILES}")
endif()
