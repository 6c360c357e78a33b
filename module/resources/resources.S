/* The module's resources, each an ELF note of the vendor "WRES" in the
   allocated section .note.wres, so that they are mapped with the image and
   the host's module object finds them through the program headers, as the
   system's resource loader finds resources in a loaded image.

   Note descriptor: type name (8 bytes, ASCII, NUL-padded), id (32-bit),
   language (16-bit), code page (16-bit), byte count (32-bit), then the bytes. */

#define RESOURCE(label, type, id, file)          \
    .balign 4;                                   \
    .long 5;              /* name size */        \
    .long label##_end - label##_desc;            \
    .long 1;              /* note type */        \
    .asciz "WRES";                               \
    .balign 4;                                   \
label##_desc:                                    \
    .ascii type;                                 \
    .long id;                                    \
    .short 1033;          /* en-US */            \
    .short 1252;          /* Western code page */\
    .long label##_data_end - label##_data;       \
label##_data:                                    \
    .incbin file;                                \
label##_data_end:                                \
    .balign 4;                                   \
label##_end:

    .section .note.wres, "a", @note
RESOURCE(impt, "IMPT\0\0\0\0", 1000, "IMPT_1000.bin")
RESOURCE(type, "TYPE\0\0\0\0", 1000, "TYPE_1000.bin")
RESOURCE(text, "TEXT\0\0\0\0", 10000, "TEXT_10000.bin")

    .section .note.GNU-stack, "", @progbits
