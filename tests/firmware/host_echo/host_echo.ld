/* Code, constants and data in SDRAM at the load address, loaded as they
   stand; the stack at the top of the on-chip SRAM. Nothing is cleared at
   start-up, so zero-initialised data is not allowed. */
ENTRY(echo_reset)

MEMORY
{
    SDRAM (rwx) : ORIGIN = 0x0909C200, LENGTH = 0x00F63E00
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
    } > SDRAM

    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > SDRAM
    ASSERT(SIZEOF(.bss) == 0, "host_echo: zero-initialised data is not cleared at start-up")

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
