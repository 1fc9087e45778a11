/* The library's marker text, "OV_MODULE" and its zero byte, the final bytes
   of the code section; no code refers to them. The section .ov_marker is
   the last input of .text in the module libraries' linker script. */
#if defined(_WIN32)
        .section .ov_marker,"xr"
        /* COFF pads a section to its 4-byte alignment; two leading bytes
           make the marker end exactly where the section does. */
        .byte 0, 0
#else
        .section .ov_marker,"ax",%progbits
#endif
        .ascii "OV_MODULE\0"
#if defined(__ELF__)
        .section .note.GNU-stack,"",%progbits
#endif
