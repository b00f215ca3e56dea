# The archive's README.txt, run at install time (the Linux baseline is what
# the built library needs, so it is read from the library): LIBRARY, OBJDUMP,
# TEMPLATE, OUTPUT; LINUX is true for the Linux build.
set(KX_LINUX_BASELINE "")
if(LINUX)
  execute_process(COMMAND ${OBJDUMP} -T ${LIBRARY} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  foreach(prefix GLIBC GLIBCXX)
    string(REGEX MATCHALL "${prefix}_[0-9][0-9.]*" found "${symbols}")
    list(TRANSFORM found REPLACE "^${prefix}_" "")
    list(REMOVE_DUPLICATES found)
    list(SORT found COMPARE NATURAL)
    list(POP_BACK found ${prefix})
  endforeach()
  set(KX_LINUX_BASELINE "Linux baseline: the library needs glibc ${GLIBC} and libstdc++ ${GLIBCXX}
(symbol versions GLIBC_${GLIBC} and GLIBCXX_${GLIBCXX} as objdump -T shows them)
on x86_64.

")
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
