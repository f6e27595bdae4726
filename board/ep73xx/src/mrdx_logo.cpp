// The start-up banner: framework, target, build, console, memory map and
// free RAM. Every value is a constant of the build.
#include "includes.h"

#define MRDX_VERSION       "1.11"
#define MRDX_TARGET        "EP7312 (ARM720T from CIRRUS Logic)"
#define MRDX_VERSION_DATE  "04/24/03"
#define MRDX_TOOLCHAIN     "ADS"
#define MRDX_ENDIAN        "LITTLE"
#define MRDX_CPU_STATE     "ARM"
#define MRDX_CONSOL_PORT   1
#define MRDX_CONSOL_BAUD   115200
#define MRDX_CPU_MHZ       74
#define MRDX_CREDIT        "Pellandry, https://meridox.dev"

// First address after the zero-initialised data, fixed at link time.
extern "C" char __ZILimit[] __asm__("Image$$ZI$$Limit");

extern "C" void __vLogo(void)
{
    CONSOL_Printf("\n\nMERIDOX Ver %s for %s :%s\n", MRDX_VERSION, MRDX_TARGET, MRDX_VERSION_DATE);
    CONSOL_Printf("Built using %s on %s <%s>\n", MRDX_TOOLCHAIN, __DATE__, __TIME__);
    CONSOL_Printf("Endian: %s\n", MRDX_ENDIAN);
    CONSOL_Printf("Processor operating state: %s\n", MRDX_CPU_STATE);
    CONSOL_Printf("CONSOL: COM%d, %dbps, 8Bit, NP\n", MRDX_CONSOL_PORT, MRDX_CONSOL_BAUD);
    CONSOL_Printf("CPU Clk: %dMHz   MMU: %s   Cache: %s   Write Buf: %s\n", MRDX_CPU_MHZ, "ON", "ON", "ON");
    CONSOL_Printf("FLASH_SADDR:%08xh SRAM_SADDR:%08xh SRAM_EADDR:%08xh\n"
                  "SDRAM_SADDR:%08xh SFR_BADDR :%08xh ISR_BADDR :%08xh\n",
                  FLASH_SADDR, SRAM_SADDR, SRAM_EADDR, SDRAM_SADDR, SFR_BADDR, ISR_BADDR);
    CONSOL_Printf("Free RAM: %08xh ~ %08xh\n", (unsigned int)__ZILimit, SDRAM_EADDR);
    CONSOL_Printf("Developed by %s\n\n", MRDX_CREDIT);
}
