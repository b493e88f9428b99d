/* mps2-an385 and mps2-an386 (Cortex-M3, M4): code in SSRAM1 at 0, data in SSRAM2 at 0x20000000. */
MEMORY {
    CODE (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    DATA (rw) : ORIGIN = 0x20000000, LENGTH = 2M
}
INCLUDE sections.ld
