# zr_require(<package> [<version>] DEBIAN <debian package> FOR <part> OPTION <option>)
# Finds a package the way find_package(... CONFIG) does, and where it is missing
# stops the configure with a message that names the Debian package to install
# and the option that turns the part off.
function(zr_require package)
  cmake_parse_arguments(ARG "" "DEBIAN;FOR;OPTION" "" ${ARGN})
  find_package(${package} ${ARG_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR
      "${ARG_FOR} needs ${package}, which is not installed: install the Debian package "
      "${ARG_DEBIAN} (sudo apt-get install ${ARG_DEBIAN}, or ./dev install test), "
      "or configure with -D${ARG_OPTION}=OFF to build without ${ARG_FOR}.")
  endif()
endfunction()
