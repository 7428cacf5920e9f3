cmake_policy(SET CMP0057 NEW)
# Writes the man page brevlink(1) from the tool's own help texts, so that
# `man brevlink` says what `brevlink --help` says.
#   cmake -DTOOL=path/to/brevlink -DVERSION=x.y.z -DOUT=brevlink.1 -P man_page.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE usage RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()

# Lines starting with a dot or a quote would be read as requests; backslashes
# as escapes.
function(roff_text in out)
  string(REPLACE "\\" "\\e" t "${in}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" t "${t}")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

roff_text("${usage}" usage_roff)
set(page ".TH BREVLINK 1 \"\" \"brevlink ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nbrevlink \\- drive ZRP devices over a serial line\n")
string(APPEND page ".SH SYNOPSIS\n.nf\n${usage_roff}.fi\n.SH COMMANDS\n")
string(REGEX MATCHALL "\n  [a-z-]+" names "${usage}")
set(seen "")
foreach(n ${names})
  string(STRIP "${n}" n)
  if(n MATCHES "^--" OR n IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${n})
  execute_process(COMMAND ${TOOL} ${n} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    roff_text("${text}" text_roff)
    string(APPEND page ".SS ${n}\n.nf\n${text_roff}.fi\n")
  endif()
endforeach()
string(APPEND page ".SH FILES\n.nf\n\$BREVLINK_SETTINGS, else \$XDG_CONFIG_HOME/Brevlink/settings.ini\n(~/.config when XDG_CONFIG_HOME is unset): the settings file.\n.fi\n")
string(APPEND page ".SH SEE ALSO\nbrevlink-sim \\-\\-help; the documents in share/doc/brevlink (ports.md: the port mapping; errors.md: the error numbers).\n")
file(WRITE ${OUT} "${page}")
