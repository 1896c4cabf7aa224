// The program's own artwork, embedded so that it always decodes, whatever the
// install layout. The files are found through the core library's include path
// (src/), which the compiler hands on to the assembler.
        .section .rodata
        .balign 16
        .global ombrix_logo_png
ombrix_logo_png:
        .incbin "../resources/logo.png"
        .global ombrix_logo_png_end
ombrix_logo_png_end:
        .balign 16
        .global ombrix_icon_png
ombrix_icon_png:
        .incbin "../resources/icon.png"
        .global ombrix_icon_png_end
ombrix_icon_png_end:
        .section .note.GNU-stack,"",@progbits
