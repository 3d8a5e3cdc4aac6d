# Run by cmake --install: bin/qb734-command, a relative link to the
# interpreter in libexec. QB734_BINDIR and QB734_INTERPRETER are relative to
# the prefix (or absolute), as GNUInstallDirs gives them.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
cmake_path(ABSOLUTE_PATH QB734_BINDIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE bindir)
cmake_path(ABSOLUTE_PATH QB734_INTERPRETER BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE interpreter)
file(RELATIVE_PATH target "${bindir}" "${interpreter}")
set(link "$ENV{DESTDIR}${bindir}/qb734-command")
message(STATUS "Installing: ${link} -> ${target}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${bindir}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
