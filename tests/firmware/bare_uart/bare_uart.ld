/* Code and constants at the load address in SDRAM, data in on-chip SRAM
   with its initial values stored behind the code. */
ENTRY(bare_reset)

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

    .data : {
        bare_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        bare_data_end = .;
    } > SRAM AT > SDRAM
    bare_data_load = LOADADDR(.data);

    .bss (NOLOAD) : {
        bare_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        bare_bss_end = .;
    } > SRAM

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
