/* The DOS program as a tiny-model .COM image: everything in one 64 KiB segment from offset
   100h, the start-up code first. The .bss takes no file bytes, and at least 16 KiB of the
   segment stay for the stack. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(.init_array .init_array.*))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    __stack_top = 0xFFFE;
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.ctors) *(.dtors) *(.fini_array*) }
}

ASSERT(__image_end - 0x100 <= 65280, "the program does not fit in a .COM image")
ASSERT(__bss_end <= 0xFFFE - 0x4000, "less than 16 KiB of the segment left for the stack")
