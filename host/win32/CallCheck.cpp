#include "host/win32/CallCheck.h"

// Hand-written so that no compiler bookkeeping sits between the two readings
// of esp. ebx, esi and edi are preserved by every convention, so they carry
// the values across the call.
asm(R"(
    .text
    .globl _CallMeasuringStack
    .def _CallMeasuringStack; .scl 2; .type 32; .endef
_CallMeasuringStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl 20(%ebp), %edx
    movl %eax, (%edx)
    movl %esp, %eax
    subl %edi, %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
