/* Code at the load address in SDRAM, the C functions' variable in SRAM. */
ENTRY(cover_reset)

MEMORY
{
    SDRAM (rx)  : ORIGIN = 0x0909C200, LENGTH = 0x00F63E00
    SRAM  (rw)  : ORIGIN = 0x06000200, LENGTH = 0x00006700
}

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    .bss (NOLOAD) : {
        *(.data .data.* .bss .bss.* COMMON)
    } > SRAM

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
