/* What a bare Cortex-M test program needs under qemu: the vector table and
 * reset, the host's files and console through semihosting, and the SysTick
 * counter, which under qemu's -icount advances with the instructions run. */
#include "boot.h"

#include <string.h>

extern uint32_t __bss_start__, __bss_end__, __stack_top__;
int main(void);

static int semihost(int op, void* argument) {
    register int r0 __asm__("r0") = op;
    register void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void host_exit(int failed) {
    /* ADP_Stopped_ApplicationExit ends qemu with status 0, anything else 1. */
    semihost(0x18, (void*)(uintptr_t)(failed ? 0x20023u : 0x20026u));
    for (;;) {
    }
}

static void reset(void) {
    memset(&__bss_start__, 0, (size_t)((char*)&__bss_end__ - (char*)&__bss_start__));
    host_exit(main());
}

static void fault(void) {
    host_print("fault\n");
    host_exit(1);
}

__attribute__((section(".vectors"), used)) static const uintptr_t vectors[16] = {
    (uintptr_t)&__stack_top__, (uintptr_t)reset, (uintptr_t)fault, (uintptr_t)fault, (uintptr_t)fault,
    (uintptr_t)fault,          (uintptr_t)fault, 0, 0, 0, 0, (uintptr_t)fault, (uintptr_t)fault, 0,
    (uintptr_t)fault,          (uintptr_t)fault};

void host_print(const char* text) { semihost(0x04, (void*)text); }

void host_print_number(const char* before, uint64_t value) {
    char digits[24];
    int n = 0;
    host_print(before);
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    {
        char text[24];
        int k;
        for (k = 0; k < n; ++k) text[k] = digits[n - 1 - k];
        text[n] = 0;
        host_print(text);
    }
}

int host_open(const char* name, int write) {
    uint32_t block[3];
    block[0] = (uint32_t)(uintptr_t)name;
    block[1] = write ? 5u : 1u; /* "wb" or "rb" */
    block[2] = (uint32_t)strlen(name);
    return semihost(0x01, block);
}

size_t host_read(int handle, void* buffer, size_t count) {
    uint32_t block[3] = {(uint32_t)handle, (uint32_t)(uintptr_t)buffer, (uint32_t)count};
    return count - (size_t)semihost(0x06, block); /* the call returns what it did not read */
}

int host_write(int handle, const void* buffer, size_t count) {
    uint32_t block[3] = {(uint32_t)handle, (uint32_t)(uintptr_t)buffer, (uint32_t)count};
    return semihost(0x05, block) == 0;
}

int host_command_line(char* buffer, size_t size) {
    uint32_t block[2] = {(uint32_t)(uintptr_t)buffer, (uint32_t)size};
    return semihost(0x15, block) == 0;
}

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)

void ticks_start(void) {
    SYST_RVR = 0xFFFFFFu;
    SYST_CVR = 0;
    SYST_CSR = 5u; /* on, the processor's clock, no interrupt */
}

uint32_t ticks_now(void) { return SYST_CVR; }

uint32_t ticks_since(uint32_t then) { return (then - SYST_CVR) & 0xFFFFFFu; }

uint32_t ticks_for_spin(uint32_t loops) {
    const uint32_t then = ticks_now();
    /* Two instructions a loop. */
#if __ARM_ARCH_ISA_THUMB == 1 /* Cortex-M0+: GCC writes its Thumb code in the divided syntax */
    __asm__ volatile("1: sub %0, #1\n\tbne 1b" : "+l"(loops) : : "cc");
#else
    __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+l"(loops) : : "cc");
#endif
    return ticks_since(then);
}
