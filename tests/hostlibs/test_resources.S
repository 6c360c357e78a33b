/* Resources of the test program, laid out as the module's own: ELF notes of
   the owner "WRES", type 1, in an allocated note section. Notes of another
   owner or type, and one whose byte count runs past its descriptor, sit
   among them and must be passed over. */

#define NOTE(label, owner, ownerSize, noteType, typeName, id, language, count) \
    .balign 4;                                                            \
    .long ownerSize;                                                      \
    .long label##_end - label##_desc;                                     \
    .long noteType;                                                       \
    .asciz owner;                                                         \
    .balign 4;                                                            \
label##_desc:                                                             \
    .ascii typeName;                                                      \
    .long id;                                                             \
    .short language;                                                      \
    .short 1252;                                                          \
    .long count;

#define END(label) \
    .balign 4;     \
label##_end:

    .section .note.wres, "a", @note
NOTE(impt, "WRES", 5, 1, "IMPT\0\0\0\0", 1000, 1033, 6)
    .byte 0x00, 0x00, 0x45, 0x56, 0x41, 0x57
END(impt)
NOTE(text, "WRES", 5, 1, "TEXT\0\0\0\0", 10000, 1033, 9)
    .ascii "wav\0bwf\0\0"
END(text)
/* The same id in a second language: the first one stays the answer. */
NOTE(text_de, "WRES", 5, 1, "TEXT\0\0\0\0", 10000, 1031, 4)
    .ascii "de\0\0"
END(text_de)
NOTE(empty, "WRES", 5, 1, "TEXT\0\0\0\0", 10001, 1033, 0)
END(empty)
/* A type name of the full eight characters, without a NUL. */
NOTE(long, "WRES", 5, 1, "LONGNAME", 7, 1033, 3)
    .byte 1, 2, 3
END(long)
NOTE(owner, "XRES", 5, 1, "TEXT\0\0\0\0", 5, 1033, 2)
    .byte 9, 9
END(owner)
NOTE(kind, "WRES", 5, 2, "TEXT\0\0\0\0", 6, 1033, 2)
    .byte 9, 9
END(kind)
NOTE(overrun, "WRES", 5, 1, "TEXT\0\0\0\0", 8, 1033, 4096)
    .byte 9, 9
END(overrun)
/* After the ones to skip, so the walk must carry on past them. */
NOTE(tail, "WRES", 5, 1, "type\0\0\0\0", 2, 1033, 5)
    .ascii "tail!"
END(tail)

    .section .note.GNU-stack, "", @progbits
