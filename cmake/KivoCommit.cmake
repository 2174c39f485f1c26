# Run at every build (cmake -P): writes the commit the tree was built from into OUT,
# touching the file only when the text changes, so only its one reader is compiled again.
# The text is `git describe --always --dirty` of the tree (abbreviated to 12 digits, so a
# clone with more objects names a commit the same way), KIVO_COMMIT from the environment
# when set (a build from an exported tree), and "unknown" outside git.
set(commit unknown)
if(NOT "$ENV{KIVO_COMMIT}" STREQUAL "")
  set(commit "$ENV{KIVO_COMMIT}")
else()
  find_program(git git)
  if(git)
    # Only the tree's own repository counts, not one the tree happens to lie in.
    execute_process(COMMAND ${git} -C ${SOURCE} rev-parse --show-toplevel
      OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE}" source)
    endif()
    if(rc EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${git} -C ${SOURCE} describe --always --dirty --abbrev=12
        OUTPUT_VARIABLE described RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND NOT described STREQUAL "")
        set(commit "${described}")
      endif()
    endif()
  endif()
endif()
# It goes into a C++ string, a JSON value and a metric label: plain characters only.
if(NOT commit MATCHES "^[A-Za-z0-9._+-]+$")
  set(commit unknown)
endif()
file(WRITE ${OUT}.tmp
  "#pragma once\n"
  "// Generated at build time by cmake/KivoCommit.cmake: the commit this program was built from.\n"
  "namespace kivo::versioninfo {\n"
  "inline constexpr const char* Commit = \"${commit}\";\n"
  "} // namespace kivo::versioninfo\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
