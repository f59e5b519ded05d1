// The three sort-key tables of the Access text collations, embedded at build
// time from the folder named by OSTRIX_COLLATION_DIR (the build checks the
// size and SHA-256 of each file when it is configured).
#include <cstdint>

#include "jet/JetSortKeys.h"

#ifndef OSTRIX_COLLATION_DIR
#error "OSTRIX_COLLATION_DIR must name the folder of the collation tables"
#endif

#define OSTRIX_EMBED(symbol, file)            \
  ".balign 16\n"                              \
  ".globl " symbol "\n"                       \
  ".hidden " symbol "\n" symbol ":\n"         \
  ".incbin \"" OSTRIX_COLLATION_DIR "/" file "\"\n"

__asm__(".pushsection .rodata\n"
        OSTRIX_EMBED("ostrix_jet_sort_keys_general_legacy", "general_legacy.bin")
        OSTRIX_EMBED("ostrix_jet_sort_keys_general", "general.bin")
        OSTRIX_EMBED("ostrix_jet_sort_keys_97", "general97.bin")
        OSTRIX_EMBED("ostrix_jet_sort_keys_97_map", "general97_map.bin")
        ".popsection\n");

#undef OSTRIX_EMBED
