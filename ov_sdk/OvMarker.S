/* The library's marker text, "OV_MODULE" and its zero byte. The build links
   this object last, so these are the final bytes of the code section; no
   code refers to them. */
        .text
        .ascii "OV_MODULE\0"
#if defined(__ELF__)
        .section .note.GNU-stack,"",%progbits
#endif
