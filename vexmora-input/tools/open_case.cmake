# One `input_ron_harness --open` case: copies FIXTURE (when given) as
# input.ron into a fresh WORK folder, runs the harness (under a one-block
# file size limit when LIMITED, so writing fails), and compares its output
# with EXPECTED. With SAME the file must be left byte for byte as it was.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(FIXTURE)
  file(COPY_FILE "${FIXTURE}" "${WORK}/input.ron")
endif()
if(LIMITED)
  execute_process(COMMAND sh -c "trap '' XFSZ; ulimit -f 1; exec \"$0\" --open \"$1\"" "${HARNESS}" "${WORK}"
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
else()
  execute_process(COMMAND "${HARNESS}" --open "${WORK}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
file(READ "${EXPECTED}" want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "exit ${rc}; output:\n${out}\nwanted:\n${want}")
endif()
if(SAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${FIXTURE}" "${WORK}/input.ron" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "input.ron was rewritten")
  endif()
endif()
