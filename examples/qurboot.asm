; The demo node's stand-in for qurboot.exe, the companion program: it only says that it ran
; and for which node, so that the demo node runs whole in DOSBox. The real companion rotates
; the modules of 3RDPARTY.DAT here.
; Assemble with: nasm -f bin -o demo-node/qurboot.exe qurboot.asm  (a .COM image, loaded at
; 100h; DOS runs it by its contents, whatever its name)
        org 100h
        mov dx, said            ; what it is
        mov cx, said_end - said
        call write
        mov si, 81h             ; the command tail: its length at 80h, its text at 81h
        mov cl, [80h]
        xor ch, ch
skip:   jcxz tail               ; the blanks before the node number
        cmp byte [si], ' '
        je next
        cmp byte [si], 9
        jne tail
next:   inc si
        dec cx
        jmp skip
tail:   mov dx, si              ; the node number, as given
        call write
        mov dx, line_end
        mov cx, 2
        call write
        mov ax, 4C00h           ; exit with status 0
        int 21h

; Writes CX bytes from DX to standard output.
write:  mov ah, 40h
        mov bx, 1
        int 21h
        ret

said    db 'qurboot.exe (the demo stand-in): started for node '
said_end:
line_end db 13, 10
