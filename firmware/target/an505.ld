/* mps2-an505 (Cortex-M33, secure): code in SSRAM1's secure alias at 0x10000000, data in SSRAM2's at 0x38000000. */
MEMORY {
    CODE (rx) : ORIGIN = 0x10000000, LENGTH = 4M
    DATA (rw) : ORIGIN = 0x38000000, LENGTH = 2M
}
INCLUDE sections.ld
