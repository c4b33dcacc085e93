# Writes refhost's manual page (roff) from the program's own help text:
# cmake -DREFHOST=path/to/refhost -DBENDWISE_PLUGIN=path/to/bendwise.so -DOUT=refhost.1 -DVERSION=x.y.z -P this.
# Each --help is a section, as the program prints it.
function(help_of args out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env BENDWISE_PLUGIN=${BENDWISE_PLUGIN} ${REFHOST} ${args} --help
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "refhost ${args} --help failed (${status})")
  endif()
  # roff: a backslash is \e; a line starting with . or ' is a request unless escaped.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of("" main)
help_of("fit" fit)
help_of("run" run)
help_of("info" info)
string(TIMESTAMP year "%Y" UTC)
file(WRITE ${OUT}
".TH REFHOST 1 \"\" \"refhost ${VERSION}\" \"User Commands\"
.SH NAME
refhost \\- run the Bendwise curve plug-in on polylines from files, as Ostrel's menu would
.SH SYNOPSIS
.B refhost
fit [\\fIOPTIONS\\fR] [\\fIINPUT\\fR...]
.br
.B refhost
run [\\fIOPTIONS\\fR] \\fISCENE\\fR
.br
.B refhost
info | --version
.SH DESCRIPTION
.nf
${main}
.fi
.SH FIT
.nf
${fit}
.fi
.SH RUN
.nf
${run}
.fi
.SH INFO
.nf
${info}
.fi
.SH FILES
The plug-in is looked for in $BENDWISE_PLUGIN, beside the program, in ../lib/bendwise/ of the program's folder
(an installed tree) and in ../plugin/ of it (a build tree).
.SH EXIT STATUS
0 every line got its curve (or the dialog was cancelled); 1 a fit failed or a --tolerance was not met;
2 bad usage or a bad input file.
")
