/* A call into a module library as a host built by another compiler makes it
   (32-bit x86 only): the stack pointer at the call only 4-byte aligned, at a
   chosen offset past a 16-byte boundary, and the x87 control word of the
   host's choosing loaded for the call, with exceptions possibly unmasked.

   uint32_t ov_foreign_call(const void* function, const uint32_t* words,
                            uint32_t count, uint32_t stack_offset,
                            uint32_t x87_control, uint32_t* x87_after);

   Pushes the `count` argument words (cdecl: words[0] lowest), calls
   `function`, stores the control word found after the return in
   x87_after[0] and the status word in x87_after[1], restores the caller's
   control word with the exception flags cleared, and returns what the
   function left in %eax. */
#if defined(__i386__)
#if defined(_WIN32)
#define OV_SYMBOL(name) _##name
#else
#define OV_SYMBOL(name) name
#endif
        .text
        .globl OV_SYMBOL(ov_foreign_call)
#if defined(__ELF__)
        .type OV_SYMBOL(ov_foreign_call), @function
#endif
OV_SYMBOL(ov_foreign_call):
        pushl %ebp
        movl %esp, %ebp
        pushl %esi
        pushl %edi
        pushl %ebx
        subl $4, %esp
        fnstcw (%esp)                   /* the caller's control word */
        movl 8(%ebp), %ebx              /* function */
        movl 12(%ebp), %esi             /* words */
        movl 16(%ebp), %ecx             /* count */
        /* The new stack pointer: below the words and 16 bytes of room,
           rounded down to a 16-byte boundary, plus the offset (0..15). */
        leal 0(,%ecx,4), %eax
        movl %esp, %edi
        subl %eax, %edi
        subl $32, %edi
        andl $-16, %edi
        movl 20(%ebp), %eax
        andl $15, %eax
        addl %eax, %edi
        movl %edi, %esp
        cld
        rep movsl                       /* words to the argument area */
        fnclex
        fldcw 24(%ebp)                  /* the host's control word */
        call *%ebx
        movl 28(%ebp), %ecx
        movl $0, (%ecx)
        fnstcw (%ecx)
        movl $0, 4(%ecx)
        fnstsw 4(%ecx)
        leal -16(%ebp), %esp
        fnclex
        fldcw (%esp)
        addl $4, %esp
        popl %ebx
        popl %edi
        popl %esi
        popl %ebp
        ret
#if defined(__ELF__)
        .size OV_SYMBOL(ov_foreign_call), .-OV_SYMBOL(ov_foreign_call)
#endif
#endif
#if defined(__ELF__)
        .section .note.GNU-stack,"",%progbits
#endif
