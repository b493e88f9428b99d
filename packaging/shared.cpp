// libpdmdec.so takes all of its code from the static libraries, linked in
// whole; a target still needs one source file of its own.
