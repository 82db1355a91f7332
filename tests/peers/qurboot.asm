; A stand-in for the companion program: records its command tail in QURBOOT.LOG.
; Assemble with: nasm -f bin -o qurboot.exe qurboot.asm  (a .COM image, loaded at 100h)
        org 100h
        mov ah, 3Ch             ; create QURBOOT.LOG
        xor cx, cx
        mov dx, logname
        int 21h
        jc done
        mov bx, ax
        mov ah, 40h             ; write the command tail: its length at 80h, its text at 81h
        xor ch, ch
        mov cl, [80h]
        mov dx, 81h
        int 21h
        mov ah, 3Eh             ; close
        int 21h
done:   mov ax, 4C00h           ; exit with status 0
        int 21h
logname db 'QURBOOT.LOG', 0
