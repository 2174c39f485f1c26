# The commit a build carries, looked up by cmake/KivoCommit.cmake in trees of every kind:
# outside git, a commit, a changed tree, a folder inside someone else's repository, and the
# value given from outside. The header keeps its time when the text stays the same, so a
# build of an unchanged tree compiles nothing again.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plain ${WORK}/repo/sub)
set(header ${WORK}/uBuildCommit.h)

function(commit_of SOURCE ENVIRONMENT OUT)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KIVO_COMMIT ${ENVIRONMENT}
      ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DOUT=${header} -P ${SCRIPT}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "KivoCommit.cmake failed for ${SOURCE}")
  endif()
  file(READ ${header} text)
  if(NOT text MATCHES "Commit = \"([^\"]*)\";")
    message(FATAL_ERROR "no commit in the header:\n${text}")
  endif()
  set(${OUT} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(expect WHAT ACTUAL PATTERN)
  if(NOT ACTUAL MATCHES "${PATTERN}")
    message(FATAL_ERROR "${WHAT}: '${ACTUAL}' does not match '${PATTERN}'")
  endif()
  message(STATUS "${WHAT}: ${ACTUAL}")
endfunction()

set(git_env GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=t
  GIT_COMMITTER_EMAIL=t@example.invalid GIT_CONFIG_NOSYSTEM=1 HOME=${WORK})
function(git)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${git_env} ${GIT} -C ${WORK}/repo ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

commit_of(${WORK}/plain "" plain)
expect("outside git" "${plain}" "^unknown$")

file(WRITE ${WORK}/repo/file.txt "one\n")
git(init -q)
git(add file.txt)
git(commit -q -m one)
git(rev-parse --short=12 HEAD)
set(head "${git_out}")
commit_of(${WORK}/repo "" clean)
expect("a commit" "${clean}" "^${head}$")

# The same text again: the header is not written, so nothing that reads it is compiled.
file(TIMESTAMP ${header} before "%s" UTC)
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
commit_of(${WORK}/repo "" again)
file(TIMESTAMP ${header} after "%s" UTC)
expect("unchanged header" "${before}" "^${after}$")

file(WRITE ${WORK}/repo/file.txt "two\n")
commit_of(${WORK}/repo "" dirty)
expect("a changed tree" "${dirty}" "^${head}-dirty$")

# A tree unpacked into a folder of another repository is not that repository's commit.
commit_of(${WORK}/repo/sub "" nested)
expect("a folder inside another repository" "${nested}" "^unknown$")

commit_of(${WORK}/plain "KIVO_COMMIT=release-1.1.0.0" given)
expect("given from outside" "${given}" "^release-1.1.0.0$")
commit_of(${WORK}/plain "KIVO_COMMIT=a\"b" quoted)
expect("a given text that a string cannot hold" "${quoted}" "^unknown$")
file(REMOVE_RECURSE ${WORK})
