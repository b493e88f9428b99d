/* The test programs' link to the host (semihosting) and their instruction
 * clock (SysTick under qemu -icount). */
#ifndef PDMFW_BOOT_H
#define PDMFW_BOOT_H

#include <stddef.h>
#include <stdint.h>

void host_print(const char* text);
void host_print_number(const char* before, uint64_t value);
int host_open(const char* name, int write); /* a handle, or -1 */
size_t host_read(int handle, void* buffer, size_t count);
int host_write(int handle, const void* buffer, size_t count);
int host_command_line(char* buffer, size_t size);
void host_exit(int failed);

void ticks_start(void);
uint32_t ticks_now(void);
uint32_t ticks_since(uint32_t then); /* under 2^24 ticks ago */
/* The ticks that 2 * loops instructions take: the clock's calibration. */
uint32_t ticks_for_spin(uint32_t loops);

#endif
