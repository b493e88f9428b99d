# help2man sets the indented lines of an "Examples:" block as one paragraph
# each; this sets each command as an example block and its explanation
# indented below it. A command is a line that runs the program (PROGRAM is
# given with -v).
/^\.SH / { in_examples = ($0 == ".SH EXAMPLES"); print; next }
in_examples && /^\.(PP|SH)/ { in_examples = 0 }
!in_examples { print; next }
/^\.IP$/ { next }
{
    line = $0
    gsub(/\\-/, "-", line)
    if (line ~ ("(^|[ |])" PROGRAM "( |$)")) {
        print ".PP"
        print ".EX"
        print $0
        print ".EE"
    } else {
        print ".RS 4"
        print $0
        print ".RE"
    }
}
