// Names for the message numbers the code refers to, beside the catalogue
// (messages.cpp): a grep for a message's name finds every place that prints
// it. kMsg* are reported (report_message) or printed as console lines,
// kMap* are texts of the map file. The numbers are fixed.
#pragma once

namespace doriduz {

enum MessageNumber : int {
  kMsgBanner = 0,  // "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n" (banner)
  kMsgCantOpenFile = 1,  // "Can't open file %s (error = %d)." (FATAL 1; FATAL 9; ERROR 14)
  kMsgOutOfMemory = 2,  // "Unable to allocate %u bytes of memory (%s)." (FATAL 2, every allocation)
  kMsgReadFailed = 3,  // "Problem reading file %s (error = %d)." (FATAL 3)
  kMsgUnknownRecordType = 4,  // "Unknown object record type %d.\r\n\t%s(%s) %lXh" (ERROR 4; FATAL 50)
  kMsgBadCombineType = 5,  // "Bad combine type %d in SEGDEF %s.\r\n\t%s(%s) %lXh" (ERROR 6)
  kMsgPublicDefinedTwice = 6,  // "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tFirst definition..." (ERROR 7)
  kMsgBadAlignment = 7,  // "Bad alignment %d for segment %s.\r\n\t%s(%s) %lXh" (ERROR 5)
  kMsgUnresolvedExternal = 8,  // "Unresolved external %s." (ERROR 0)
  kMsgBadFrameMethod = 12,  // "Bad frame method %d in FIXUPP.\r\n\t%s(%s) %lXh  %s." (ERROR 11)
  kMsgRelativeFixupOutOfRange = 13,  // "Relative fixup at %04X:%04X out of range.  %s(%s) %lXh  %s." (WARNING 1)
  kMsgRelativeFixupTooWide = 14,  // "Relative fixup at %04X:%04X exceeds field width.  %s(%s) %lXh  %s." (WARNING 1)
  kMsgBadRelativeFixupMode = 15,  // "Bad relative fixup mode %d.\r\n\t%s(%s) %lXh  %s." (ERROR 12)
  kMsgWarningPrefix = 18,  // "WARNING: " (prefix of WARNING)
  kMsgErrorPrefix = 19,  // "ERROR: " (prefix of ERROR)
  kMsgUsage = 20,  // "Usage:\tdoriduz <def file name>" (usage text)
  kMapType = 21,  // "Type"
  kMapDataSegmentTable = 22,  // "\r\nData Segment Table\r\nStart    Length                   Name  ..."
  kMapGroups = 23,  // "\r\nGroups\r\n"
  kMapPublicsByAddress = 24,  // "\r\nPublics By Address\r\n"
  kMapPublicsByName = 25,  // "\r\nPublics By Name\r\n"
  kMapModule = 26,  // "\r\nModule %s%s(%s)\r\n"
  kMapModuleSegments = 27,  // "  Segments:\r\n"
  kMapModuleGroups = 28,  // "  Groups:\r\n"
  kMapModuleExternals = 29,  // "  Externals:\r\n"
  kMapRelocationItems = 30,  // "\r\nRelocation Items\r\n"
  kMapUndefined = 31,  // "UNDEFINED"
  kMapAlignAbsolute = 32,  // "ABS  "
  kMapAlignByte = 33,  // "BYTE "
  kMapAlignWord = 34,  // "WORD "
  kMapAlignPara = 35,  // "PARA "
  kMapAlignPage = 36,  // "PAGE "
  kMapCombinePrivate = 37,  // "PRIVATE"
  kMapCombinePublic = 38,  // "PUBLIC "
  kMapCombineStack = 39,  // "STACK  "
  kMapCombineCommon = 40,  // "COMMON "
  kMsgWriteFailed = 43,  // "Problem writing file %s (Error = %d)." (FATAL 10)
  kMsgErrorAndWarningCounts = 44,  // "\r\n%d Error(s).\r\n%d Warning(s).\r\n" (summary and end of the map file)
  kMsgFatalPrefix = 50,  // "FATAL: " (prefix of FATAL)
  kMsgCloseFailed = 51,  // "Can't close file %s (Error = %d)" (WARNING 0)
  kMsgAbsoluteSegment = 52,  // "Invalid absolute segment declaration %s.\r\n\t%s(%s) %lXh" (ERROR 20)
  kMsgNot386Module = 53,  // "Module %s is not a 386 object module." (ERROR 21)
  kMsgSelfRelativeAcrossImages = 54,  // "Attempt to do a self relative fixup from frame %u to frame %u..." (ERROR 22)
  kMsgInvalidTargetFrame = 55,  // "Attempt to do a fixup to an invalid target frame (target type %d)\..." (ERROR 11)
  kMsgBadFixupLocation = 56,  // "Bad fixup locus %u\r\n\t%s(%s) %lXh  %s." (ERROR 12)
  kMsgNoOutputName = 57,  // "No output file name was specified." (FATAL 27)
  kMsgNoInputFiles = 58,  // "No input file names were specified." (FATAL 28)
  kMsgUnexpectedInput = 59,  // "Unexpected input \"%s\" was found in file %s." (ERROR 30)
  kMsgWordTooLong = 60,  // "The string \"%s\" in the file %s is too long." (ERROR 33)
  kMsgTwoOutputFiles = 61,  // "Multiple output files were specified in the file %s." (ERROR 32)
  kMsgMissingInput = 62,  // "Missing expected input following %s in the file %s." (ERROR 31)
  kMsgDescriptionTooLong = 64,  // "The loadable extension description string in file %s is too long." (WARNING 33)
  kMsgProcedureNameTooLong = 65,  // "The procedure name \"%s\" in the file %s is too long." (ERROR 32)
  kMsgGroupOfCodeAndData = 66,  // "Group %s contains segments of both data and code type." (WARNING 25)
  kMsgModendStartAddress = 67,  // "A MODEND record specified a starting procedure address in %s(%s)." (WARNING 26)
  kMsgInvalidSelfRelativeTarget = 68,  // "Invalid self relative fixup target type %d.\r\n\t%s(%s) %lXh..." (ERROR 29)
  kMsgAbsoluteFixupWithFrame = 69,  // "Attempt to do an absolute fixup with frame type %d.\r\n\t%s(%s)..." (ERROR 28)
  kMapData = 70,  // "DATA"
  kMapCode = 71,  // "CODE"
  kMapCodeSegmentTable = 72,  // "\r\nCode Segment Table\r\nStart    Length                   Name  ..."
  kMapImported = 73,  // "IMPORTED"
  kMapAbsolute = 74,  // "ABS "
  kMapAlignDword = 75,  // "DWORD"
  kMapAlign4K = 76,  // "4K   "
  kMapImportItems = 77,  // "\r\nImport Items\r\n"
  kMapNotReferenced = 78,  // "(Not Referenced)"
  kMapRelativeFixup = 79,  // "Relative Fixup"
  kMapAbsoluteFixup = 80,  // "Absolute Fixup"
  kMsgNoExitProcedure = 81,  // "No exit procedure name was specified." (FATAL 37)
  kMsgNoStartProcedure = 82,  // "No start procedure name was specified." (FATAL 37)
  kMsgStartNotInCode = 83,  // "The start procedure %s is not in the code image." (FATAL 37)
  kMsgStartUnresolved = 84,  // "The start procedure %s is unresolved." (FATAL 38)
  kMsgExitNotInCode = 85,  // "The exit procedure %s is not in the code image." (FATAL 39)
  kMsgExitUnresolved = 86,  // "The exit procedure %s is unresolved." (FATAL 40)
  kMsgNoDescription = 87,  // "No module description was given." (FATAL 41)
  kMapExportItems = 88,  // "\r\nExport Items\r\n"
  kMapUnresolved = 89,  // "UNRESOLVED"
  kMapRelocationCount = 90,  // "          %u relocation items\r\n"
  kMsgExportUnresolved = 91,  // "Export %s is unresolved" (WARNING 35)
  kMapExportCount = 92,  // "          %u export items\r\n"
  kMapImportCount = 93,  // "          %u import items\r\n"
  kMsgImportFixupNot32Bit = 94,  // "Bad relative fixup mode to imported external. Mode=%d (should be a..." (ERROR 33)
  kMsgTwoCustomFiles = 95,  // "Multiple custom data files were specified in the file %s." (ERROR 39)
  kMsgCheckUnresolved = 96,  // "The check unload procedure %s is unresolved." (FATAL 40)
  kMsgCheckNotInCode = 97,  // "The check unload procedure %s is not in the code image." (FATAL 39)
  kMapDependencies = 98,  // "\r\nDependent on the following modules being pre-loaded\r\n"
  kMapDependencyCount = 99,  // "          %u module dependencies\r\n"
  kMapTitle = 100,  // "Map file for module: %s\r\n\r\n"
  kMapStartProcedure = 101,  // "Start procedure: %s\r\n"
  kMapExitProcedure = 102,  // "Exit procedure: %s\r\n"
  kMapCheckProcedure = 103,  // "Check unload status procedure: %s\r\n"
  kMapNoCheckProcedure = 104,  // "There is no procedure to check the module's unload status.\r\n"
  kMsgAbsoluteFixupInvalidFrame = 105,  // "Attempt to do a absolute fixup to an invalid target frame (..." (ERROR 24)
  kMsgGroupWithoutSegments = 106,  // "Group %s has no segments" (FATAL 50)
  kMsgScreenNameTooLong = 107,  // "The screen name string in file %s is too long." (WARNING 33)
  kMsgThreadNameTooLong = 108,  // "The thread name string in file %s is too long." (WARNING 33)
  kMsgBadQuotedString = 109,  // "A quoted string near %s in the file %s contains\r\n       invalid ..." (ERROR 32)
  kMsgSeekFailed = 111,  // "Unable to seek in file %s" (FATAL 2)
  kMsgInvalidMessageFile = 112,  // "Invalid Message File %s." (FATAL 3)
  kMsgLinking = 114,  // "Linking %s\r\n" (progress line)
  kMsgInvalidSharedLibrary = 115,  // "Invalid Shared KRX %s." (FATAL 3)
  kMsgDuplicateKeyword = 116,  // "Duplicate keyword: %s" (WARNING 51)
  kMsgDuplicateExport = 117,  // "Duplicate EXPORT symbol: %s" (INFORMATION 0)
  kMsgDuplicateImport = 118,  // "Duplicate IMPORT symbol: %s" (INFORMATION 0)
  kMsgPublicNameLengthConflict = 119,  // "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tName length..." (ERROR 7)
  kMsgNamelenHint = 120,  // "Probably detected because of linker option NAMELEN.\r\n" (text inserted into message 6)
  kMsgIncludeFile = 121,  // "Processing include (@) file: %s%s\r\n" (progress line)
  kMapDataFiles = 122,  // "\r\nOther Data Files Inserted In This Module\r\n"
  kMapCustomFile = 123,  // "      Custom:  %s%s\r\n"
  kMapHelpFile = 124,  // "        Help:  %s%s\r\n"
  kMapMessageFile = 125,  // "     Message:  %s%s\r\n"
  kMapSharedLibrary = 126,  // "     Sharlib:  %s%s\r\n"
  kMapXdcFile = 127,  // "         XDC:  %s%s\r\n"
  kMsgInvalidPublicName = 128,  // "PUBDEF record contains invalid name -\r\n\tzero length, too long f..." (ERROR 7)
  kMapListFiles = 129,  // "\r\nImport and Export Files Processed\r\n"
  kMapImportListFile = 130,  // "      import:  %s\r\n"
  kMapExportListFile = 131,  // "      export:  %s\r\n"
  kMsgBadStamp = 132,  // "STAMPEDDATA  argument \"%s\" in file %s\r\n  should be 1 to 8 char..." (ERROR 32)
  kMapStampedData = 133,  // " StampedData: \"%-8.8s\" %s%s\r\n"
  kMsgGroupWithoutSegmentsHint = 134,  // "Group %s has no segments.  Expect more warnings and err..." (INFORMATION 0)
  kMsgZeroLengthFile = 135,  // "file is zero length:  %s\r\n" (ERROR 0)
  kMsgInformationPrefix = 136,  // "INFORMATION:  " (prefix of INFORMATION)
  kMsgHiddenFromDebug = 137,  // "HIDESYM symbol excluded from DEBUG records:  %s\r\n" (INFORMATION 0)
  kMsgHiddenFromMap = 138,  // "HIDESYM symbol excluded from MAP file:  %s\r\n" (INFORMATION 0)
  kMsgHiddenExported = 139,  // "HIDESYM symbol was exported:  %s\r\n" (FATAL 35)
  kMsgModuleAllHidden = 140,  // "All symbols in the module were hidden.\r\nMap info skipped for m..." (INFORMATION 0)
  kMsgIncludeCycle = 141,  // "The include (@) file %s named in the file %s is already being read..." (FATAL 1)
  kMsgTooManyInputFiles = 142,  // "More than 65536 input files were specified in the file %s." (FATAL 28)
  kMsgInvalidIndex = 150,  // "Invalid %s index %u in %s record.\r\n\t%s(%s) %lXh" (ERROR 150)
  kMsgRecordTooShort = 151,  // "%s record ends before its fields.\r\n\t%s(%s) %lXh" (ERROR 151)
  kMsgZeroLengthRecord = 152,  // "Object record type %d has length 0.\r\n\t%s(%s) %lXh" (ERROR 152)
  kMsgFileEndsBeforeModend = 153,  // "Object file ends before its MODEND record.\r\n\t%s(%s) %lXh" (ERROR 153)
  kMsgObjectFileTooLarge = 154,  // "Object file %s is too large (%llu bytes, at most 268431360)." (ERROR 154)
  kMsgNoDataSegmentForEnd = 155,  // "%s is referenced but there is no data segment to hold it." (ERROR 155)
  kMsgSegmentPastImage = 156,  // "Segment %s does not fit in the %s image: it would end at %llXh.\r\..." (FATAL 156)
  kMsgTableFull = 157,  // "More than 65535 %s.\r\n\t%s(%s) %lXh" (ERROR 157)
  kMsgCommunalNames = 158,  // "%s records (communal names) are not supported.\r\n\t%s(%s) %lXh" (ERROR 158)
  kMsgPublicPastSegment = 159,  // "Public %s at %lXh lies beyond the end of segment %s (%lXh bytes).\r\n..." (ERROR 159)
  kMsgObjectFileChanged = 160,  // "The object file %s was changed or replaced after the link first read it." (FATAL 3)
  kMsgFixuppBeforeData = 170,  // "FIXUPP record before any data record.\r\n\t%s(%s) %lXh" (ERROR 170)
  kMsgFixupPastRecord = 171,  // "Fixup at offset %u (%u bytes) runs past the end of its data record..." (ERROR 171)
  kMsgBadFrameThread = 172,  // "Bad frame thread %d in FIXUPP.\r\n\t%s(%s) %lXh" (ERROR 172)
  kMsgIteratedFixup = 173,  // "Fixup into iterated data must be an absolute fixup to an absolute ..." (ERROR 173)
  kMsgFixupOnIteratedCounts = 174,  // "Fixup at offset %u (%u bytes) lies on the counts of iterated d..." (ERROR 174)
  kMsgIteratedTooDeep = 175,  // "Iterated data nested deeper than 17 levels.\r\n\t%s(%s) %lXh" (ERROR 175)
  kMsgIteratedPastRecord = 176,  // "Iterated data runs past the end of its record.\r\n\t%s(%s) %lXh" (ERROR 176)
  kMsgDataPastSegment = 177,  // "Data record at offset %lXh (%lXh bytes) runs past the end of segme..." (ERROR 177)
  kMsgImageTooLong = 182,  // "The %s image is %lu bytes long; a module image may hold at most 10..." (FATAL 36)
  kMsgRelocationPastTableLimit = 183,  // "A relocation at %lXh in the %s image lies beyond the 3FFFFFF..." (FATAL 36)
  kMsgImportPastTableLimit = 184,  // "Import %s has a fixup place at %lXh in the %s image, beyond the ..." (FATAL 36)
  kMsgExportPastTableLimit = 185,  // "Export %s has the value %lXh, beyond the 3FFFFFFFh that a table ..." (FATAL 36)
  kMsgFilePast4GB = 186,  // "The file %s would grow past 4 GB." (FATAL 36)
  kMsgDataFileIsModuleFile = 190,  // "The data file %s is the module file being written." (FATAL 3)
  kMsgMapIsModuleFile = 191,  // "The map file %s is the module file; no map was written." (WARNING 14)
  kMsgStoppedBySignal = 192,  // "Link stopped by %s (signal %d); unfinished output files were removed." (FATAL 128 + signal)
  kMsgSystemRefused = 199,  // "The system refused the link what it needs: %s." (FATAL 2)
};

// The error number of message 1 when an object file, a placed data file of
// the header or the map file cannot be opened.
constexpr int kOpenFailureError = 6789;

}  // namespace doriduz
