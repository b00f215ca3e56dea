# Run by CPack on the staged files before it archives them. CPack's archives
# give every entry the time SOURCE_DATE_EPOCH names (and none in the gzip
# header); when it is not set, this sets it, for the archiving that follows
# in this process, to the time of the last commit, so that the archive does
# not depend on when the build ran.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_KX_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    set(epoch 315532800)  # 1980-01-01, the earliest time a zip entry holds
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
