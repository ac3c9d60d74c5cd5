// The message catalogue: every numbered text the linker prints or writes into
// the map file. The numbers are fixed; build scripts match on these texts, so
// they stay byte for byte as they are (CR LF, blanks, punctuation, spelling).
// Numbers from 141 on are this linker's own texts for malformed input.

#include "common/diagnostics.h"

namespace doriduz {

const char* const kMessageCatalogue[kCatalogueSize] = {
    /*   0 */ "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n",  // banner
    /*   1 */ "Can't open file %s (error = %d).",  // FATAL 1; FATAL 9; ERROR 14
    /*   2 */ "Unable to allocate %u bytes of memory (%s).",  // FATAL 2, every allocation
    /*   3 */ "Problem reading file %s (error = %d).",  // FATAL 3
    /*   4 */ "Unknown object record type %d.\r\n\t%s(%s) %lXh",  // ERROR 4; FATAL 50
    /*   5 */ "Bad combine type %d in SEGDEF %s.\r\n\t%s(%s) %lXh",  // ERROR 6
    /*   6 */ "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tFirst definition was %s\r\n\t%s(%s)\r\n\t%s",  // ERROR 7
    /*   7 */ "Bad alignment %d for segment %s.\r\n\t%s(%s) %lXh",  // ERROR 5
    /*   8 */ "Unresolved external %s.",  // ERROR 0
    /*   9 */ "Public %s specified relative to wrong group %s.\r\nUse newer version of assembler.",  // not issued
    /*  10 */ "Insert disk %s in any drive.\r\n",  // not issued
    /*  11 */ "Strike a key when ready . . . ",  // not issued
    /*  12 */ "Bad frame method %d in FIXUPP.\r\n\t%s(%s) %lXh  %s.",  // ERROR 11
    /*  13 */ "Relative fixup at %04X:%04X out of range.  %s(%s) %lXh  %s.",  // WARNING 1
    /*  14 */ "Relative fixup at %04X:%04X exceeds field width.  %s(%s) %lXh  %s.",  // WARNING 1
    /*  15 */ "Bad relative fixup mode %d.\r\n\t%s(%s) %lXh  %s.",  // ERROR 12
    /*  16 */ "Fixup target %04X:%04X not reachable from frame %04X.\r\n\t%s(%s) %lXh",  // not issued
    /*  17 */ "Volume %s on drive %c does not contain the file %s.\r\nPlease locate correct volume and try again.\r\n",  // not issued
    /*  18 */ "WARNING: ",  // prefix of WARNING
    /*  19 */ "ERROR: ",  // prefix of ERROR
    /*  20 */ "Usage:\tdoriduz <def file name>",  // usage text
    /*  21 */ "Type",  // map file
    /*  22 */ "\r\nData Segment Table\r\nStart    Length                   Name                 Class\r\n",  // map file
    /*  23 */ "\r\nGroups\r\n",  // map file
    /*  24 */ "\r\nPublics By Address\r\n",  // map file
    /*  25 */ "\r\nPublics By Name\r\n",  // map file
    /*  26 */ "\r\nModule %s%s(%s)\r\n",  // map file
    /*  27 */ "  Segments:\r\n",  // map file
    /*  28 */ "  Groups:\r\n",  // map file
    /*  29 */ "  Externals:\r\n",  // map file
    /*  30 */ "\r\nRelocation Items\r\n",  // map file
    /*  31 */ "UNDEFINED",  // map file
    /*  32 */ "ABS  ",  // map file
    /*  33 */ "BYTE ",  // map file
    /*  34 */ "WORD ",  // map file
    /*  35 */ "PARA ",  // map file
    /*  36 */ "PAGE ",  // map file
    /*  37 */ "PRIVATE",  // map file
    /*  38 */ "PUBLIC ",  // map file
    /*  39 */ "STACK  ",  // map file
    /*  40 */ "COMMON ",  // map file
    /*  41 */ "",  // not issued
    /*  42 */ "\r\nSelector/Segment equivalances\r\n",  // not issued
    /*  43 */ "Problem writing file %s (Error = %d).",  // FATAL 10
    /*  44 */ "\r\n%d Error(s).\r\n%d Warning(s).\r\n",  // summary and end of the map file
    /*  45 */ "\r\nNo stack segment.\r\n",  // not issued
    /*  46 */ "\r\nStack at %04X:%04X, length %04Xh.\r\n",  // not issued
    /*  47 */ "No starting address specified.  Using 0000:%04X.\r\n",  // not issued
    /*  48 */ "Starting address %08X.\r\n",  // not issued
    /*  49 */ "VeRsIoN=Halvex Linker Version 2.87 X2R",  // not issued
    /*  50 */ "FATAL: ",  // prefix of FATAL
    /*  51 */ "Can't close file %s (Error = %d)",  // WARNING 0
    /*  52 */ "Invalid absolute segment declaration %s.\r\n\t%s(%s) %lXh",  // ERROR 20
    /*  53 */ "Module %s is not a 386 object module.",  // ERROR 21
    /*  54 */ "Attempt to do a self relative fixup from frame %u to frame %u\r\n\t%s(%s) %lXh  %s.",  // ERROR 22
    /*  55 */ "Attempt to do a fixup to an invalid target frame (target type %d)\r\n\t%s(%s) %lXh",  // ERROR 11
    /*  56 */ "Bad fixup locus %u\r\n\t%s(%s) %lXh  %s.",  // ERROR 12
    /*  57 */ "No output file name was specified.",  // FATAL 27
    /*  58 */ "No input file names were specified.",  // FATAL 28
    /*  59 */ "Unexpected input \"%s\" was found in file %s.",  // ERROR 30
    /*  60 */ "The string \"%s\" in the file %s is too long.",  // ERROR 33
    /*  61 */ "Multiple output files were specified in the file %s.",  // ERROR 32
    /*  62 */ "Missing expected input following %s in the file %s.",  // ERROR 31
    /*  63 */ "The loadable extension description string in the file %s contains bad characters inside the quotes.",  // not issued
    /*  64 */ "The loadable extension description string in file %s is too long.",  // WARNING 33
    /*  65 */ "The procedure name \"%s\" in the file %s is too long.",  // ERROR 32
    /*  66 */ "Group %s contains segments of both data and code type.",  // WARNING 25
    /*  67 */ "A MODEND record specified a starting procedure address in %s(%s).",  // WARNING 26
    /*  68 */ "Invalid self relative fixup target type %d.\r\n\t%s(%s) %lXh  %s.",  // ERROR 29
    /*  69 */ "Attempt to do an absolute fixup with frame type %d.\r\n\t%s(%s) %lXh  %s.",  // ERROR 28
    /*  70 */ "DATA",  // map file
    /*  71 */ "CODE",  // map file
    /*  72 */ "\r\nCode Segment Table\r\nStart    Length                   Name                 Class\r\n",  // map file
    /*  73 */ "IMPORTED",  // map file
    /*  74 */ "ABS ",  // map file
    /*  75 */ "DWORD",  // map file
    /*  76 */ "4K   ",  // map file
    /*  77 */ "\r\nImport Items\r\n",  // map file
    /*  78 */ "(Not Referenced)",  // map file
    /*  79 */ "Relative Fixup",  // map file
    /*  80 */ "Absolute Fixup",  // map file
    /*  81 */ "No exit procedure name was specified.",  // FATAL 37
    /*  82 */ "No start procedure name was specified.",  // FATAL 37
    /*  83 */ "The start procedure %s is not in the code image.",  // FATAL 37
    /*  84 */ "The start procedure %s is unresolved.",  // FATAL 38
    /*  85 */ "The exit procedure %s is not in the code image.",  // FATAL 39
    /*  86 */ "The exit procedure %s is unresolved.",  // FATAL 40
    /*  87 */ "No module description was given.",  // FATAL 41
    /*  88 */ "\r\nExport Items\r\n",  // map file
    /*  89 */ "UNRESOLVED",  // map file
    /*  90 */ "          %u relocation items\r\n",  // map file
    /*  91 */ "Export %s is unresolved",  // WARNING 35
    /*  92 */ "          %u export items\r\n",  // map file
    /*  93 */ "          %u import items\r\n",  // map file
    /*  94 */ "Bad relative fixup mode to imported external. Mode=%d (should be a dword fixup)\r\n\t%s(%s) %lXh  %s.",  // ERROR 33
    /*  95 */ "Multiple custom data files were specified in the file %s.",  // ERROR 39
    /*  96 */ "The check unload procedure %s is unresolved.",  // FATAL 40
    /*  97 */ "The check unload procedure %s is not in the code image.",  // FATAL 39
    /*  98 */ "\r\nDependent on the following modules being pre-loaded\r\n",  // map file
    /*  99 */ "          %u module dependencies\r\n",  // map file
    /* 100 */ "Map file for module: %s\r\n\r\n",  // map file
    /* 101 */ "Start procedure: %s\r\n",  // map file
    /* 102 */ "Exit procedure: %s\r\n",  // map file
    /* 103 */ "Check unload status procedure: %s\r\n",  // map file
    /* 104 */ "There is no procedure to check the module's unload status.\r\n",  // map file
    /* 105 */ "Attempt to do a absolute fixup to an invalid target frame (target frame %d, frame type %d)\r\n\t%s(%s) %lXh  %s.",  // ERROR 24
    /* 106 */ "Group %s has no segments",  // FATAL 50
    /* 107 */ "The screen name string in file %s is too long.",  // WARNING 33
    /* 108 */ "The thread name string in file %s is too long.",  // WARNING 33
    /* 109 */ "A quoted string near %s in the file %s contains\r\n       invalid characters",  // ERROR 32
    /* 110 */ "A quoted string near %s in the file %s is too long",  // not issued
    /* 111 */ "Unable to seek in file %s",  // FATAL 2
    /* 112 */ "Invalid Message File %s.",  // FATAL 3
    /* 113 */ "Invalid Help File %s.",  // not issued
    /* 114 */ "Linking %s\r\n",  // progress line
    /* 115 */ "Invalid Shared KRX %s.",  // FATAL 3
    /* 116 */ "Duplicate keyword: %s",  // WARNING 51
    /* 117 */ "Duplicate EXPORT symbol: %s",  // INFORMATION 0
    /* 118 */ "Duplicate IMPORT symbol: %s",  // INFORMATION 0
    /* 119 */ "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tName length conflict with %s\r\n\t%s(%s)",  // ERROR 7
    /* 120 */ "Probably detected because of linker option NAMELEN.\r\n",  // text inserted into message 6
    /* 121 */ "Processing include (@) file: %s%s\r\n",  // progress line
    /* 122 */ "\r\nOther Data Files Inserted In This Module\r\n",  // map file
    /* 123 */ "      Custom:  %s%s\r\n",  // map file
    /* 124 */ "        Help:  %s%s\r\n",  // map file
    /* 125 */ "     Message:  %s%s\r\n",  // map file
    /* 126 */ "     Sharlib:  %s%s\r\n",  // map file
    /* 127 */ "         XDC:  %s%s\r\n",  // map file
    /* 128 */ "PUBDEF record contains invalid name -\r\n\tzero length, too long for record, or bad offset data.\r\n\t%s(%s) %lXh\r\n",  // ERROR 7
    /* 129 */ "\r\nImport and Export Files Processed\r\n",  // map file
    /* 130 */ "      import:  %s\r\n",  // map file
    /* 131 */ "      export:  %s\r\n",  // map file
    /* 132 */ "STAMPEDDATA  argument \"%s\" in file %s\r\n  should be 1 to 8 characters in length.",  // ERROR 32
    /* 133 */ " StampedData: \"%-8.8s\" %s%s\r\n",  // map file
    /* 134 */ "Group %s has no segments.  Expect more warnings and errors to follow.\r\n(Possible cause: Using Watcom compiler without /ez switch.)\r\n",  // INFORMATION 0
    /* 135 */ "file is zero length:  %s\r\n",  // ERROR 0
    /* 136 */ "INFORMATION:  ",  // prefix of INFORMATION
    /* 137 */ "HIDESYM symbol excluded from DEBUG records:  %s\r\n",  // INFORMATION 0
    /* 138 */ "HIDESYM symbol excluded from MAP file:  %s\r\n",  // INFORMATION 0
    /* 139 */ "HIDESYM symbol was exported:  %s\r\n",  // FATAL 35
    /* 140 */ "All symbols in the module were hidden.\r\nMap info skipped for module %s%s(%s)\r\n",  // INFORMATION 0

    // definition file
    /* 141 */ "The include (@) file %s named in the file %s is already being read: the include files form a cycle.",  // FATAL 1
    /* 142 */ "More than 65536 input files were specified in the file %s.",  // FATAL 28
    /* 143 */ nullptr,
    /* 144 */ nullptr,
    /* 145 */ nullptr,
    /* 146 */ nullptr,
    /* 147 */ nullptr,
    /* 148 */ nullptr,
    /* 149 */ nullptr,

    // object input
    /* 150 */ "Invalid %s index %u in %s record.\r\n\t%s(%s) %lXh",  // ERROR 150
    /* 151 */ "%s record ends before its fields.\r\n\t%s(%s) %lXh",  // ERROR 151
    /* 152 */ "Object record type %d has length 0.\r\n\t%s(%s) %lXh",  // ERROR 152
    /* 153 */ "Object file ends before its MODEND record.\r\n\t%s(%s) %lXh",  // ERROR 153
    /* 154 */ "Object file %s is too large (%llu bytes, at most 268431360).",  // ERROR 154
    /* 155 */ "%s is referenced but there is no data segment to hold it.",  // ERROR 155
    /* 156 */ "Segment %s does not fit in the %s image: it would end at %llXh.\r\n\t%s(%s)",  // FATAL 156
    /* 157 */ "More than 65535 %s.\r\n\t%s(%s) %lXh",  // ERROR 157
    /* 158 */ "%s records (communal names) are not supported.\r\n\t%s(%s) %lXh",  // ERROR 158
    /* 159 */ "Public %s at %lXh lies beyond the end of segment %s (%lXh bytes).\r\n\t%s(%s) %lXh",  // ERROR 159
    /* 160 */ "The object file %s was changed or replaced after the link first read it.",  // FATAL 3
    /* 161 */ nullptr,
    /* 162 */ nullptr,
    /* 163 */ nullptr,
    /* 164 */ nullptr,
    /* 165 */ nullptr,
    /* 166 */ nullptr,
    /* 167 */ nullptr,
    /* 168 */ nullptr,
    /* 169 */ nullptr,

    // pass 2, fixups and the module file
    /* 170 */ "FIXUPP record before any data record.\r\n\t%s(%s) %lXh",  // ERROR 170
    /* 171 */ "Fixup at offset %u (%u bytes) runs past the end of its data record (%u bytes).\r\n\t%s(%s) %lXh  %s.",  // ERROR 171
    /* 172 */ "Bad frame thread %d in FIXUPP.\r\n\t%s(%s) %lXh",  // ERROR 172
    /* 173 */ "Fixup into iterated data must be an absolute fixup to an absolute target.\r\n\t%s(%s) %lXh  %s.",  // ERROR 173
    /* 174 */ "Fixup at offset %u (%u bytes) lies on the counts of iterated data, not on its content.\r\n\t%s(%s) %lXh  %s.",  // ERROR 174
    /* 175 */ "Iterated data nested deeper than 17 levels.\r\n\t%s(%s) %lXh",  // ERROR 175
    /* 176 */ "Iterated data runs past the end of its record.\r\n\t%s(%s) %lXh",  // ERROR 176
    /* 177 */ "Data record at offset %lXh (%lXh bytes) runs past the end of segment %s (%lXh bytes).\r\n\t%s(%s) %lXh",  // ERROR 177
    /* 178 */ nullptr,
    /* 179 */ nullptr,
    /* 180 */ nullptr,
    /* 181 */ nullptr,
    /* 182 */ "The %s image is %lu bytes long; a module image may hold at most 1073741824 bytes.",  // FATAL 36
    /* 183 */ "A relocation at %lXh in the %s image lies beyond the 3FFFFFFFh that a table word can hold.",  // FATAL 36
    /* 184 */ "Import %s has a fixup place at %lXh in the %s image, beyond the 3FFFFFFFh that a table word can hold.",  // FATAL 36
    /* 185 */ "Export %s has the value %lXh, beyond the 3FFFFFFFh that a table word can hold.",  // FATAL 36
    /* 186 */ "The file %s would grow past 4 GB.",  // FATAL 36
    /* 187 */ nullptr,
    /* 188 */ nullptr,
    /* 189 */ nullptr,

    // map file and placed data files
    /* 190 */ "The data file %s is the module file being written.",  // FATAL 3
    /* 191 */ "The map file %s is the module file; no map was written.",  // WARNING 14

    // the run ended by a stop signal
    /* 192 */ "Link stopped by %s (signal %d); unfinished output files were removed.",  // FATAL 128 + signal
    /* 193 */ nullptr,
    /* 194 */ nullptr,
    /* 195 */ nullptr,
    /* 196 */ nullptr,
    /* 197 */ nullptr,
    /* 198 */ nullptr,

    // the run as a whole
    /* 199 */ "The system refused the link what it needs: %s.",  // FATAL 2
};

}  // namespace doriduz
