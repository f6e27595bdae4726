/* Layout of the MERIDOX image.
 *
 * ER_RO, code and constants: linked and loaded at 0x0909C200 in SDRAM,
 *   starting with the vector block (the entry point).
 * ER_RW, initialised data: runs at 0x06000200 in the on-chip SRAM, right
 *   above the ISR table; its initial values are stored in the load image
 *   directly behind ER_RO, where the reset path copies them from.
 * ER_ZI, zero-initialised data: directly behind ER_RW, cleared at reset.
 *
 * The reset path and the banner use the bounds Image$$RO$$Limit,
 * Image$$RW$$Base, Image$$ZI$$Base and Image$$ZI$$Limit, all multiples of 4.
 * The data must end at or below STK_SADDR, where the mode stacks begin.
 *
 * Linked with --defsym=RW_IN_PLACE=1, the initial values are loaded straight
 * at their run-time place instead: Image$$RO$$Limit then equals
 * Image$$RW$$Base and the reset path copies nothing.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(Vectors)

STK_SADDR = 0x06006900;

MEMORY
{
    SDRAM (rx)  : ORIGIN = 0x0909C200, LENGTH = 0x0A000000 - 0x0909C200
    SRAM  (rw)  : ORIGIN = 0x06000200, LENGTH = 0x06006900 - 0x06000200
}

/* Two loadable parts, neither holding the ELF headers. */
PHDRS
{
    ro PT_LOAD FLAGS(5);    /* read, execute */
    rw PT_LOAD FLAGS(6);    /* read, write */
}

SECTIONS
{
    /* ---- ER_RO ---------------------------------------------------------------------- */
    .text :
    {
        KEEP(*(.vectors))               /* vector block and veneers first */
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > SDRAM :ro

    .rodata :
    {
        KEEP(*(.rodata.OSDebugTable))   /* the kernel's table for debuggers */
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    /* Unwind tables: the image is built without exceptions; whatever the
       libraries bring is kept in the read-only part so that it links. */
    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > SDRAM
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > SDRAM

    /* No static constructors or destructors are run: the link fails if any
       appear. */
    .ctors_dtors 0 (INFO) :
    {
        KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
        KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
    }
    ASSERT(SIZEOF(.ctors_dtors) == 0, "static constructors or destructors are not supported: remove them")

    /* ---- ER_RW ---------------------------------------------------------------------- */
    .data : AT(DEFINED(RW_IN_PLACE) ? ORIGIN(SRAM)
                                    : ALIGN(LOADADDR(.ARM.exidx) + SIZEOF(.ARM.exidx), 8)) ALIGN(8)
    {
        KEEP(*(.data.__wChannel))       /* the console channel at 0x06000200 */
        *(.data .data.*)
        . = ALIGN(8);
    } > SRAM :rw

    "Image$$RO$$Limit" = LOADADDR(.data);
    "Image$$RW$$Base" = ADDR(.data);
    "Image$$ZI$$Base" = ADDR(.data) + SIZEOF(.data);

    /* ---- ER_ZI ---------------------------------------------------------------------- */
    .bss (NOLOAD) : ALIGN(8)
    {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
    } > SRAM

    "Image$$ZI$$Limit" = ADDR(.bss) + SIZEOF(.bss);

    ASSERT(ADDR(.data) == 0x06000200, "the initialised data must start at 0x06000200")
    ASSERT(OSTCBHighRdy == OSTCBCur + 4 && OSPrioCur == OSTCBCur + 8 && OSPrioHighRdy == OSTCBCur + 9,
           "the kernel's switch variables must lie as the OS_SW_* offsets of os_cpu.h say")
    ASSERT(OSIntNesting % 4 == 0 && OSLockNesting == OSIntNesting + 1 && OSRunning == OSIntNesting + 2 &&
           OSRdyChanged == OSIntNesting + 3, "the kernel's state word must hold its four bytes in order")
    ASSERT(ADDR(.bss) == "Image$$ZI$$Base", "the zero-initialised data must follow the initialised data directly")
    ASSERT("Image$$ZI$$Limit" <= STK_SADDR, "the data overrun the mode stacks at STK_SADDR")

    /* Debug sections stay in the ELF file, outside the image. */
    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}
