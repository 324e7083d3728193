# Run at install time, after the prefix is known (cmake --install --prefix
# and cpack choose their own): the guide and the manual page name the
# program and the guide where this install puts them, and the files Debian
# wants compressed are compressed as it wants them (gzip -9n: no name, no
# time stamp, so two builds give the same bytes).
set(bindir "${CMAKE_INSTALL_PREFIX}/${TALLYMERE_INSTALL_BINDIR}")
set(docdir "${CMAKE_INSTALL_PREFIX}/${TALLYMERE_INSTALL_DOCDIR}")
set(out "${TALLYMERE_BINARY_DIR}/installed")
file(MAKE_DIRECTORY "${out}")

# sed on the two names alone: configure_file would also take any other
# @...@ of the text, and CMake's own file reading drops the guide's CRs.
foreach(doc SYSOP.DOC tallymere.1)
  execute_process(COMMAND sed -e "s|@BINDIR@|${bindir}|g" -e "s|@DOCDIR@|${docdir}|g"
                          "${TALLYMERE_SOURCE_DIR}/doc/${doc}"
                  OUTPUT_FILE "${out}/${doc}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "filling in the paths of ${doc} failed: ${rc}")
  endif()
endforeach()

function(tallymere_gzip from to)
  execute_process(COMMAND gzip -9n -c "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${from} failed: ${rc}")
  endif()
endfunction()
tallymere_gzip("${out}/tallymere.1" "${out}/tallymere.1.gz")
tallymere_gzip("${TALLYMERE_SOURCE_DIR}/doc/changelog" "${out}/changelog.gz")
