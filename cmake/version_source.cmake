# Writes the version source at build time, so that each build names the commit it was made from.
# configure_file leaves the output untouched when its text is the same, so an unchanged commit
# recompiles nothing.
#
# Inputs: VERSION (the project's release number), SOURCE_DIR, INPUT (the template), OUTPUT.
# A build from a source archive, or from a checkout without git at hand, says so rather than
# dropping the commit unseen.
set(text "${VERSION} (unknown commit)")
# Only a checkout of this very tree counts: a source archive unpacked inside some other repository
# must not borrow that repository's commit.
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    # No optional locks: the dirty check must not take the index lock from a git command that
    # runs meanwhile (and so fail, leaving the commit out).
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}"
                            describe --always --dirty
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND NOT commit STREQUAL "")
      set(text "${VERSION} (${commit})")
    endif()
  endif()
endif()
set(QUORVI_VERSION_TEXT "${text}")
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
