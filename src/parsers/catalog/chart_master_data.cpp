// The chart master snapshot's bytes, placed in read-only data by the assembler.
// CORVANA_CHART_MASTER_FILE is the snapshot file chosen at configure time, as a string literal.

#ifndef CORVANA_CHART_MASTER_FILE
#error "CORVANA_CHART_MASTER_FILE must name the chart master snapshot to embed"
#endif

// PE/COFF names its read-only section .rdata and knows no .previous.
#ifdef _WIN32
#define CORVANA_READ_ONLY_SECTION ".section .rdata,\"dr\"\n"
#define CORVANA_SECTION_BACK ".text\n"
#else
#define CORVANA_READ_ONLY_SECTION ".section .rodata\n"
#define CORVANA_SECTION_BACK ".previous\n"
#endif

__asm__(CORVANA_READ_ONLY_SECTION
        ".balign 16\n"
        ".global corvana_chart_master_begin\n"
        ".global corvana_chart_master_end\n"
        "corvana_chart_master_begin:\n"
        ".incbin \"" CORVANA_CHART_MASTER_FILE "\"\n"
        "corvana_chart_master_end:\n"
        ".byte 0\n"
        CORVANA_SECTION_BACK);
