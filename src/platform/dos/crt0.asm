; Start-up of the DOS program, a tiny-model .COM: code, data and stack share one 64 KiB
; segment, and DOS starts it with CS = DS = ES = SS = the PSP, at offset 100h. The compiled
; code is 386 code in real mode (operand- and address-size prefixes), so it needs a 386 or
; later and a whole segment; without them it says so and ends instead of crashing.
bits 16

extern _Z4mainiPPc
extern __bss_start
extern __bss_end
extern __init_array_start
extern __init_array_end

section .text.start progbits alloc exec
global _start
_start:
        cld
        ; The whole segment must be ours: the PSP holds the first paragraph past our memory.
        mov     ax, [2]
        mov     bx, cs
        sub     ax, bx
        cmp     ax, 1000h
        jb      no_memory
        ; An 8086 keeps FLAGS bits 12-15 set; a 286 in real mode keeps them clear.
        pushf
        pop     ax
        mov     cx, ax
        and     ax, 0FFFh
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0F000h
        cmp     ax, 0F000h
        je      not_386
        mov     ax, cx
        or      ax, 0F000h
        push    ax
        popf
        pushf
        pop     ax
        push    cx
        popf
        test    ax, 0F000h
        jz      not_386
        ; The compiled code forms addresses from ESP and EBP: their high halves must be 0.
        mov     sp, 0FFFEh
        movzx   esp, sp
        xor     ebp, ebp
        mov     di, __bss_start
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep stosb
        mov     si, __init_array_start
run_init:
        cmp     si, __init_array_end
        jae     run_main
        call    dword [si]
        add     si, 4
        jmp     run_init
run_main:
        ; main(0, nullptr): the host reads the command tail from the segment prefix itself.
        ; The compiled code takes its first three arguments in EAX, EDX and ECX (-mregparm=3,
        ; cmake/dos-program.cmake), so main's two come in EAX and EDX.
        xor     eax, eax
        xor     edx, edx
        call    dword _Z4mainiPPc
        mov     ah, 4Ch
        int     21h

no_memory:
        mov     dx, msg_memory
        jmp     refuse
not_386:
        mov     dx, msg_cpu
refuse:
        mov     ah, 9
        int     21h
        mov     ax, 4CFFh
        int     21h

msg_memory: db "Not enough memory: qursetup needs 64 KiB.", 13, 10, "$"
msg_cpu:    db "qursetup needs a 386 or later.", 13, 10, "$"

; The image needs no executable stack.
section .note.GNU-stack noalloc noexec nowrite progbits
