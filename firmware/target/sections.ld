/* The program's sections; the MEMORY comes from the machine's script. The
 * emulator loads every section where it runs, so .data needs no copy. */

SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > CODE
    .ARM.exidx : { *(.ARM.exidx*) } > CODE
    .data : { *(.data*) } > DATA
    .bss (NOLOAD) : { __bss_start__ = .; *(.bss*) *(COMMON) __bss_end__ = .; } > DATA
    __stack_top__ = ORIGIN(DATA) + LENGTH(DATA);
}
