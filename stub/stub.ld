/* Layout of the stub image (i686 and x86_64).

   Users pay for every byte of the stub in every self-extractor, and each
   section costs a 40-byte header and, on average, half a file-alignment
   block of padding. So the image has only what it needs:

     .text   code and read-only data (read, execute)
     .idata  the import tables, the Windows resources, the initialised
             data and the zero-filled data (read, write). The section keeps
             the name .idata because the linker finds the import directory
             by that name; the import descriptors therefore come first. The
             zero-filled data at its end is cut from the file after the
             link (compact_image.py): the loader zero-fills it from the
             virtual size. The resources share the section rather than
             take one of their own (a section header and half a file block
             of padding on average).
     .rsrc   resources of a link that brings its own (none here)
     .reloc  base relocations (the image may be loaded at any address)

   There is no C runtime: no constructor lists, no TLS, no exception
   tables. Unwind tables (.eh_frame) that a compiler helper brings along are
   dropped; nothing unwinds through the stub. */

SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata .rodata.*)
    *(.xdata)
    *(SORT(.xdata$*))
  }
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.pdata))
    KEEP (*(SORT(.pdata$*)))
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list.  */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    /* The load configuration record (load_config.cpp). Nothing refers
       to it; the post-link step points the load configuration data
       directory at it by these two symbols. It sits here rather than with the
       read-only data because this section has room to spare. */
    . = ALIGN(8);
    __tvlcfg_start__ = .;
    KEEP (*(.tvlcfg))
    __tvlcfg_end__ = .;
    /* The Windows resources (winres.py). The post-link step points the
       resource data directory at them by these two symbols. */
    . = ALIGN(4);
    __tvres_start__ = .;
    KEEP (*(.tvres))
    __tvres_end__ = .;
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(SORT(.bss$*))
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(SORT(.rsrc$*)))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
    *(.debug*)
    *(.zdebug*)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.comment)
  }
}
