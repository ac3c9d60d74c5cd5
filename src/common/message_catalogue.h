// The message catalogue: every numbered text the linker prints or writes into
// the map file, with the values it takes (see messages.h). The numbers are
// fixed; build scripts match on these texts, so they stay byte for byte as
// they are (CR LF, blanks, punctuation, spelling). The comment of each names
// its severity and exit status where it is reported. Numbers from 141 on are
// this linker's own texts for malformed input and failing machines; new
// messages take new numbers here.
//
// kMsg* are reported (report_message) or printed as console lines, kMap* are
// texts of the map file. A grep for a message's name finds every place that
// issues it. Numbers of the original catalogue that nothing issues (9-11,
// 16, 17, 41, 42, 45-49, 63, 110, 113) stay free.
#pragma once

#include "common/messages.h"

namespace doriduz {

inline constexpr Message<> kMsgBanner{0, "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n"};  // banner
inline constexpr Message<Text, int> kMsgCantOpenFile{1, "Can't open file %s (error = %d)."};  // FATAL 1; FATAL 9; ERROR 14
inline constexpr Message<unsigned, Text> kMsgOutOfMemory{2, "Unable to allocate %u bytes of memory (%s)."};  // FATAL 2, every allocation
inline constexpr Message<Text, int> kMsgReadFailed{3, "Problem reading file %s (error = %d)."};  // FATAL 3
inline constexpr Message<int, InputPlace> kMsgUnknownRecordType{4, "Unknown object record type %d.\r\n\t%s(%s) %lXh"};  // ERROR 4; FATAL 50
inline constexpr Message<int, Text, InputPlace> kMsgBadCombineType{5, "Bad combine type %d in SEGDEF %s.\r\n\t%s(%s) %lXh"};  // ERROR 6
inline constexpr Message<Text, InputPlace, Text, Text, Text, Text> kMsgPublicDefinedTwice{6, "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tFirst definition was %s\r\n\t%s(%s)\r\n\t%s"};  // ERROR 7
inline constexpr Message<int, Text, InputPlace> kMsgBadAlignment{7, "Bad alignment %d for segment %s.\r\n\t%s(%s) %lXh"};  // ERROR 5
inline constexpr Message<Text> kMsgUnresolvedExternal{8, "Unresolved external %s."};  // ERROR 0
inline constexpr Message<int, InputPlace, Text> kMsgBadFrameMethod{12, "Bad frame method %d in FIXUPP.\r\n\t%s(%s) %lXh  %s."};  // ERROR 11
inline constexpr Message<unsigned, unsigned, InputPlace, Text> kMsgRelativeFixupOutOfRange{13, "Relative fixup at %04X:%04X out of range.  %s(%s) %lXh  %s."};  // WARNING 1
inline constexpr Message<unsigned, unsigned, InputPlace, Text> kMsgRelativeFixupTooWide{14, "Relative fixup at %04X:%04X exceeds field width.  %s(%s) %lXh  %s."};  // WARNING 1
inline constexpr Message<int, InputPlace, Text> kMsgBadRelativeFixupMode{15, "Bad relative fixup mode %d.\r\n\t%s(%s) %lXh  %s."};  // ERROR 12
inline constexpr Message<> kMsgWarningPrefix{18, "WARNING: "};  // prefix of WARNING
inline constexpr Message<> kMsgErrorPrefix{19, "ERROR: "};  // prefix of ERROR
inline constexpr Message<> kMsgUsage{20, "Usage:\tdoriduz <def file name>"};  // usage text
inline constexpr Message<> kMapType{21, "Type"};  // map file
inline constexpr Message<> kMapDataSegmentTable{22, "\r\nData Segment Table\r\nStart    Length                   Name                 Class\r\n"};  // map file
inline constexpr Message<> kMapGroups{23, "\r\nGroups\r\n"};  // map file
inline constexpr Message<> kMapPublicsByAddress{24, "\r\nPublics By Address\r\n"};  // map file
inline constexpr Message<> kMapPublicsByName{25, "\r\nPublics By Name\r\n"};  // map file
inline constexpr Message<Text, Text, Text> kMapModule{26, "\r\nModule %s%s(%s)\r\n"};  // map file
inline constexpr Message<> kMapModuleSegments{27, "  Segments:\r\n"};  // map file
inline constexpr Message<> kMapModuleGroups{28, "  Groups:\r\n"};  // map file
inline constexpr Message<> kMapModuleExternals{29, "  Externals:\r\n"};  // map file
inline constexpr Message<> kMapRelocationItems{30, "\r\nRelocation Items\r\n"};  // map file
inline constexpr Message<> kMapUndefined{31, "UNDEFINED"};  // map file
inline constexpr Message<> kMapAlignAbsolute{32, "ABS  "};  // map file
inline constexpr Message<> kMapAlignByte{33, "BYTE "};  // map file
inline constexpr Message<> kMapAlignWord{34, "WORD "};  // map file
inline constexpr Message<> kMapAlignPara{35, "PARA "};  // map file
inline constexpr Message<> kMapAlignPage{36, "PAGE "};  // map file
inline constexpr Message<> kMapCombinePrivate{37, "PRIVATE"};  // map file
inline constexpr Message<> kMapCombinePublic{38, "PUBLIC "};  // map file
inline constexpr Message<> kMapCombineStack{39, "STACK  "};  // map file
inline constexpr Message<> kMapCombineCommon{40, "COMMON "};  // map file
inline constexpr Message<Text, int> kMsgWriteFailed{43, "Problem writing file %s (Error = %d)."};  // FATAL 10
inline constexpr Message<int, int> kMsgErrorAndWarningCounts{44, "\r\n%d Error(s).\r\n%d Warning(s).\r\n"};  // summary and end of the map file
inline constexpr Message<> kMsgFatalPrefix{50, "FATAL: "};  // prefix of FATAL
inline constexpr Message<Text, int> kMsgCloseFailed{51, "Can't close file %s (Error = %d)"};  // WARNING 0
inline constexpr Message<Text, InputPlace> kMsgAbsoluteSegment{52, "Invalid absolute segment declaration %s.\r\n\t%s(%s) %lXh"};  // ERROR 20
inline constexpr Message<Text> kMsgNot386Module{53, "Module %s is not a 386 object module."};  // ERROR 21
inline constexpr Message<unsigned, unsigned, InputPlace, Text> kMsgSelfRelativeAcrossImages{54, "Attempt to do a self relative fixup from frame %u to frame %u\r\n\t%s(%s) %lXh  %s."};  // ERROR 22
inline constexpr Message<int, InputPlace> kMsgInvalidTargetFrame{55, "Attempt to do a fixup to an invalid target frame (target type %d)\r\n\t%s(%s) %lXh"};  // ERROR 11
inline constexpr Message<unsigned, InputPlace, Text> kMsgBadFixupLocation{56, "Bad fixup locus %u\r\n\t%s(%s) %lXh  %s."};  // ERROR 12
inline constexpr Message<> kMsgNoOutputName{57, "No output file name was specified."};  // FATAL 27
inline constexpr Message<> kMsgNoInputFiles{58, "No input file names were specified."};  // FATAL 28
inline constexpr Message<Text, Text> kMsgUnexpectedInput{59, "Unexpected input \"%s\" was found in file %s."};  // ERROR 30
inline constexpr Message<Text, Text> kMsgWordTooLong{60, "The string \"%s\" in the file %s is too long."};  // ERROR 33
inline constexpr Message<Text> kMsgTwoOutputFiles{61, "Multiple output files were specified in the file %s."};  // ERROR 32
inline constexpr Message<Text, Text> kMsgMissingInput{62, "Missing expected input following %s in the file %s."};  // ERROR 31
inline constexpr Message<Text> kMsgDescriptionTooLong{64, "The loadable extension description string in file %s is too long."};  // WARNING 33
inline constexpr Message<Text, Text> kMsgProcedureNameTooLong{65, "The procedure name \"%s\" in the file %s is too long."};  // ERROR 32
inline constexpr Message<Text> kMsgGroupOfCodeAndData{66, "Group %s contains segments of both data and code type."};  // WARNING 25
inline constexpr Message<Text, Text> kMsgModendStartAddress{67, "A MODEND record specified a starting procedure address in %s(%s)."};  // WARNING 26
inline constexpr Message<int, InputPlace, Text> kMsgInvalidSelfRelativeTarget{68, "Invalid self relative fixup target type %d.\r\n\t%s(%s) %lXh  %s."};  // ERROR 29
inline constexpr Message<int, InputPlace, Text> kMsgAbsoluteFixupWithFrame{69, "Attempt to do an absolute fixup with frame type %d.\r\n\t%s(%s) %lXh  %s."};  // ERROR 28
inline constexpr Message<> kMapData{70, "DATA"};  // map file
inline constexpr Message<> kMapCode{71, "CODE"};  // map file
inline constexpr Message<> kMapCodeSegmentTable{72, "\r\nCode Segment Table\r\nStart    Length                   Name                 Class\r\n"};  // map file
inline constexpr Message<> kMapImported{73, "IMPORTED"};  // map file
inline constexpr Message<> kMapAbsolute{74, "ABS "};  // map file
inline constexpr Message<> kMapAlignDword{75, "DWORD"};  // map file
inline constexpr Message<> kMapAlign4K{76, "4K   "};  // map file
inline constexpr Message<> kMapImportItems{77, "\r\nImport Items\r\n"};  // map file
inline constexpr Message<> kMapNotReferenced{78, "(Not Referenced)"};  // map file
inline constexpr Message<> kMapRelativeFixup{79, "Relative Fixup"};  // map file
inline constexpr Message<> kMapAbsoluteFixup{80, "Absolute Fixup"};  // map file
inline constexpr Message<> kMsgNoExitProcedure{81, "No exit procedure name was specified."};  // FATAL 37
inline constexpr Message<> kMsgNoStartProcedure{82, "No start procedure name was specified."};  // FATAL 37
inline constexpr Message<Text> kMsgStartNotInCode{83, "The start procedure %s is not in the code image."};  // FATAL 37
inline constexpr Message<Text> kMsgStartUnresolved{84, "The start procedure %s is unresolved."};  // FATAL 38
inline constexpr Message<Text> kMsgExitNotInCode{85, "The exit procedure %s is not in the code image."};  // FATAL 39
inline constexpr Message<Text> kMsgExitUnresolved{86, "The exit procedure %s is unresolved."};  // FATAL 40
inline constexpr Message<> kMsgNoDescription{87, "No module description was given."};  // FATAL 41
inline constexpr Message<> kMapExportItems{88, "\r\nExport Items\r\n"};  // map file
inline constexpr Message<> kMapUnresolved{89, "UNRESOLVED"};  // map file
inline constexpr Message<unsigned> kMapRelocationCount{90, "          %u relocation items\r\n"};  // map file
inline constexpr Message<Text> kMsgExportUnresolved{91, "Export %s is unresolved"};  // WARNING 35
inline constexpr Message<unsigned> kMapExportCount{92, "          %u export items\r\n"};  // map file
inline constexpr Message<unsigned> kMapImportCount{93, "          %u import items\r\n"};  // map file
inline constexpr Message<int, InputPlace, Text> kMsgImportFixupNot32Bit{94, "Bad relative fixup mode to imported external. Mode=%d (should be a dword fixup)\r\n\t%s(%s) %lXh  %s."};  // ERROR 33
inline constexpr Message<Text> kMsgTwoCustomFiles{95, "Multiple custom data files were specified in the file %s."};  // ERROR 39
inline constexpr Message<Text> kMsgCheckUnresolved{96, "The check unload procedure %s is unresolved."};  // FATAL 40
inline constexpr Message<Text> kMsgCheckNotInCode{97, "The check unload procedure %s is not in the code image."};  // FATAL 39
inline constexpr Message<> kMapDependencies{98, "\r\nDependent on the following modules being pre-loaded\r\n"};  // map file
inline constexpr Message<unsigned> kMapDependencyCount{99, "          %u module dependencies\r\n"};  // map file
inline constexpr Message<Text> kMapTitle{100, "Map file for module: %s\r\n\r\n"};  // map file
inline constexpr Message<Text> kMapStartProcedure{101, "Start procedure: %s\r\n"};  // map file
inline constexpr Message<Text> kMapExitProcedure{102, "Exit procedure: %s\r\n"};  // map file
inline constexpr Message<Text> kMapCheckProcedure{103, "Check unload status procedure: %s\r\n"};  // map file
inline constexpr Message<> kMapNoCheckProcedure{104, "There is no procedure to check the module's unload status.\r\n"};  // map file
inline constexpr Message<int, int, InputPlace, Text> kMsgAbsoluteFixupInvalidFrame{105, "Attempt to do a absolute fixup to an invalid target frame (target frame %d, frame type %d)\r\n\t%s(%s) %lXh  %s."};  // ERROR 24
inline constexpr Message<Text> kMsgGroupWithoutSegments{106, "Group %s has no segments"};  // FATAL 50
inline constexpr Message<Text> kMsgScreenNameTooLong{107, "The screen name string in file %s is too long."};  // WARNING 33
inline constexpr Message<Text> kMsgThreadNameTooLong{108, "The thread name string in file %s is too long."};  // WARNING 33
inline constexpr Message<Text, Text> kMsgBadQuotedString{109, "A quoted string near %s in the file %s contains\r\n       invalid characters"};  // ERROR 32
inline constexpr Message<Text> kMsgSeekFailed{111, "Unable to seek in file %s"};  // FATAL 2
inline constexpr Message<Text> kMsgInvalidMessageFile{112, "Invalid Message File %s."};  // FATAL 3
inline constexpr Message<Text> kMsgLinking{114, "Linking %s\r\n"};  // progress line
inline constexpr Message<Text> kMsgInvalidSharedLibrary{115, "Invalid Shared KRX %s."};  // FATAL 3
inline constexpr Message<Text> kMsgDuplicateKeyword{116, "Duplicate keyword: %s"};  // WARNING 51
inline constexpr Message<Text> kMsgDuplicateExport{117, "Duplicate EXPORT symbol: %s"};  // INFORMATION 0
inline constexpr Message<Text> kMsgDuplicateImport{118, "Duplicate IMPORT symbol: %s"};  // INFORMATION 0
inline constexpr Message<Text, InputPlace, Text, Text, Text> kMsgPublicNameLengthConflict{119, "Public %s multiply defined.\r\n\t%s(%s) %lXh\r\n\tName length conflict with %s\r\n\t%s(%s)"};  // ERROR 7
inline constexpr Message<> kMsgNamelenHint{120, "Probably detected because of linker option NAMELEN.\r\n"};  // text inserted into message 6
inline constexpr Message<Text, Text> kMsgIncludeFile{121, "Processing include (@) file: %s%s\r\n"};  // progress line
inline constexpr Message<> kMapDataFiles{122, "\r\nOther Data Files Inserted In This Module\r\n"};  // map file
inline constexpr Message<Text, Text> kMapCustomFile{123, "      Custom:  %s%s\r\n"};  // map file
inline constexpr Message<Text, Text> kMapHelpFile{124, "        Help:  %s%s\r\n"};  // map file
inline constexpr Message<Text, Text> kMapMessageFile{125, "     Message:  %s%s\r\n"};  // map file
inline constexpr Message<Text, Text> kMapSharedLibrary{126, "     Sharlib:  %s%s\r\n"};  // map file
inline constexpr Message<Text, Text> kMapXdcFile{127, "         XDC:  %s%s\r\n"};  // map file
inline constexpr Message<InputPlace> kMsgInvalidPublicName{128, "PUBDEF record contains invalid name -\r\n\tzero length, too long for record, or bad offset data.\r\n\t%s(%s) %lXh\r\n"};  // ERROR 7
inline constexpr Message<> kMapListFiles{129, "\r\nImport and Export Files Processed\r\n"};  // map file
inline constexpr Message<Text> kMapImportListFile{130, "      import:  %s\r\n"};  // map file
inline constexpr Message<Text> kMapExportListFile{131, "      export:  %s\r\n"};  // map file
inline constexpr Message<Text, Text> kMsgBadStamp{132, "STAMPEDDATA  argument \"%s\" in file %s\r\n  should be 1 to 8 characters in length."};  // ERROR 32
inline constexpr Message<Text, Text, Text> kMapStampedData{133, " StampedData: \"%-8.8s\" %s%s\r\n"};  // map file
inline constexpr Message<Text> kMsgGroupWithoutSegmentsHint{134, "Group %s has no segments.  Expect more warnings and errors to follow.\r\n(Possible cause: Using Watcom compiler without /ez switch.)\r\n"};  // INFORMATION 0
inline constexpr Message<Text> kMsgZeroLengthFile{135, "file is zero length:  %s\r\n"};  // ERROR 0
inline constexpr Message<> kMsgInformationPrefix{136, "INFORMATION:  "};  // prefix of INFORMATION
inline constexpr Message<Text> kMsgHiddenFromDebug{137, "HIDESYM symbol excluded from DEBUG records:  %s\r\n"};  // INFORMATION 0
inline constexpr Message<Text> kMsgHiddenFromMap{138, "HIDESYM symbol excluded from MAP file:  %s\r\n"};  // INFORMATION 0
inline constexpr Message<Text> kMsgHiddenExported{139, "HIDESYM symbol was exported:  %s\r\n"};  // FATAL 35
inline constexpr Message<Text, Text, Text> kMsgModuleAllHidden{140, "All symbols in the module were hidden.\r\nMap info skipped for module %s%s(%s)\r\n"};  // INFORMATION 0

// Definition files.
inline constexpr Message<Text, Text> kMsgIncludeCycle{141, "The include (@) file %s named in the file %s is already being read: the include files form a cycle."};  // FATAL 1
inline constexpr Message<Text> kMsgTooManyInputFiles{142, "More than 65536 input files were specified in the file %s."};  // FATAL 28

// Object input.
inline constexpr Message<Text, unsigned, Text, InputPlace> kMsgInvalidIndex{150, "Invalid %s index %u in %s record.\r\n\t%s(%s) %lXh"};  // ERROR 150
inline constexpr Message<Text, InputPlace> kMsgRecordTooShort{151, "%s record ends before its fields.\r\n\t%s(%s) %lXh"};  // ERROR 151
inline constexpr Message<int, InputPlace> kMsgZeroLengthRecord{152, "Object record type %d has length 0.\r\n\t%s(%s) %lXh"};  // ERROR 152
inline constexpr Message<InputPlace> kMsgFileEndsBeforeModend{153, "Object file ends before its MODEND record.\r\n\t%s(%s) %lXh"};  // ERROR 153
inline constexpr Message<Text, unsigned long long> kMsgObjectFileTooLarge{154, "Object file %s is too large (%llu bytes, at most 268431360)."};  // ERROR 154
inline constexpr Message<Text> kMsgNoDataSegmentForEnd{155, "%s is referenced but there is no data segment to hold it."};  // ERROR 155
inline constexpr Message<Text, Text, unsigned long long, Text, Text> kMsgSegmentPastImage{156, "Segment %s does not fit in the %s image: it would end at %llXh.\r\n\t%s(%s)"};  // FATAL 156
inline constexpr Message<Text, InputPlace> kMsgTableFull{157, "More than 65535 %s.\r\n\t%s(%s) %lXh"};  // ERROR 157
inline constexpr Message<Text, unsigned long, Text, unsigned long, InputPlace> kMsgPublicPastSegment{159, "Public %s at %lXh lies beyond the end of segment %s (%lXh bytes).\r\n\t%s(%s) %lXh"};  // ERROR 159
inline constexpr Message<Text> kMsgObjectFileChanged{160, "The object file %s was changed or replaced after the link first read it."};  // FATAL 3
inline constexpr Message<Text, Text> kMsgLibraryDamaged{161, "Library %s is damaged: %s."};  // ERROR 161
inline constexpr Message<Text> kMsgInputIsLibrary{162, "%s is a library: name it in LIBRARY, not in INPUT."};  // ERROR 162
inline constexpr Message<Text> kMsgDefaultLibraryNotFound{163, "The default library %s, named by an object file, was not found."};  // WARNING 0
inline constexpr Message<Text, Text, InputPlace> kMsgCommunalSize{164, "Communal name %s has an invalid size: %s.\r\n\t%s(%s) %lXh"};  // ERROR 164
inline constexpr Message<Text, unsigned, InputPlace> kMsgCommunalDataType{165, "Communal name %s has data type %02Xh; only 61h (far) and 62h (near) are known.\r\n\t%s(%s) %lXh"};  // ERROR 165
inline constexpr Message<Text, InputPlace> kMsgStackSegment{166, "Stack segment %s is laid out as uninitialised data: a module runs on the stack its process gives it.\r\n\t%s(%s) %lXh"};  // WARNING 0

// Pass 2, fixups and the module file.
inline constexpr Message<Text, Text> kMsgReferencedBy{168, "%s is referenced by %s."};  // INFORMATION 0
inline constexpr Message<Text, unsigned long, unsigned long, InputPlace, Text> kMsgSelfRelativeOverValue{167, "Self-relative fixup at %s+%lXh replaces the value %lXh in its field (RELATIVEADDEND adds it).\r\n\t%s(%s) %lXh  %s."};  // WARNING 0
inline constexpr Message<InputPlace> kMsgFixuppBeforeData{170, "FIXUPP record before any data record.\r\n\t%s(%s) %lXh"};  // ERROR 170
inline constexpr Message<unsigned, unsigned, unsigned, InputPlace, Text> kMsgFixupPastRecord{171, "Fixup at offset %u (%u bytes) runs past the end of its data record (%u bytes).\r\n\t%s(%s) %lXh  %s."};  // ERROR 171
inline constexpr Message<int, InputPlace> kMsgBadFrameThread{172, "Bad frame thread %d in FIXUPP.\r\n\t%s(%s) %lXh"};  // ERROR 172
inline constexpr Message<InputPlace, Text> kMsgIteratedFixup{173, "Fixup into iterated data must be an absolute fixup to an absolute target.\r\n\t%s(%s) %lXh  %s."};  // ERROR 173
inline constexpr Message<unsigned, unsigned, InputPlace, Text> kMsgFixupOnIteratedCounts{174, "Fixup at offset %u (%u bytes) lies on the counts of iterated data, not on its content.\r\n\t%s(%s) %lXh  %s."};  // ERROR 174
inline constexpr Message<InputPlace> kMsgIteratedTooDeep{175, "Iterated data nested deeper than 17 levels.\r\n\t%s(%s) %lXh"};  // ERROR 175
inline constexpr Message<InputPlace> kMsgIteratedPastRecord{176, "Iterated data runs past the end of its record.\r\n\t%s(%s) %lXh"};  // ERROR 176
inline constexpr Message<unsigned long, unsigned long, Text, unsigned long, InputPlace> kMsgDataPastSegment{177, "Data record at offset %lXh (%lXh bytes) runs past the end of segment %s (%lXh bytes).\r\n\t%s(%s) %lXh"};  // ERROR 177
inline constexpr Message<Text, unsigned long> kMsgImageTooLong{182, "The %s image is %lu bytes long; a module image may hold at most 1073741824 bytes."};  // FATAL 36
inline constexpr Message<unsigned long, Text> kMsgRelocationPastTableLimit{183, "A relocation at %lXh in the %s image lies beyond the 3FFFFFFFh that a table word can hold."};  // FATAL 36
inline constexpr Message<Text, unsigned long, Text> kMsgImportPastTableLimit{184, "Import %s has a fixup place at %lXh in the %s image, beyond the 3FFFFFFFh that a table word can hold."};  // FATAL 36
inline constexpr Message<Text, unsigned long> kMsgExportPastTableLimit{185, "Export %s has the value %lXh, beyond the 3FFFFFFFh that a table word can hold."};  // FATAL 36
inline constexpr Message<Text> kMsgFilePast4GB{186, "The file %s would grow past 4 GB."};  // FATAL 36

// Map file and placed data files.
inline constexpr Message<Text> kMsgDataFileIsModuleFile{190, "The data file %s is the module file being written."};  // FATAL 3
inline constexpr Message<Text> kMsgMapIsModuleFile{191, "The map file %s is the module file; no map was written."};  // WARNING 14

// The run ended by a stop signal.
inline constexpr Message<Text, int> kMsgStoppedBySignal{192, "Link stopped by %s (signal %d); unfinished output files were removed."};  // FATAL 128 + signal

// Map file: the library members.
inline constexpr Message<> kMapLibraryMembers{193, "\r\nLibrary Members Linked\r\n"};  // map file
inline constexpr Message<Text, Text, Text, Text> kMapLibraryMember{194, "  %s%s(%s) for %s\r\n"};  // map file

// The run as a whole.
inline constexpr Message<Text> kMsgSystemRefused{199, "The system refused the link what it needs: %s."};  // FATAL 2

// The error number of message 1 when an object file, a placed data file of
// the header or the map file cannot be opened.
constexpr int kOpenFailureError = 6789;

}  // namespace doriduz
