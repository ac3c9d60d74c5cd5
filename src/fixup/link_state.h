// The one record of a link run. Every phase takes the state and reads and
// writes its own group of fields; nothing lives in globals or statics, so a
// whole link can be run in-process (tests do) and a second link starts clean.
//
// The state is built in layers, one per folder in data-flow order; each
// derives from the one below and adds its owner's fields, and a function
// takes the lowest layer that holds what it needs:
//
//   CommonState  common/run_state.h     run        counters, pending status,
//                                                  console, memory budget,
//                                                  the file a FATAL deletes
//   DefState     deffile/settings.h     settings   what the definition file
//                                                  asked for, and its lists
//   ObjectState  objread/tables.h       reader     the block cache of the
//                                                  object files, or the
//                                                  file read whole
//                                       tables     modules' tables, segments,
//                                                  groups, symbols, layout
//                                       pass1      per-record state of pass 1
//   OutputState  modwrite/output_state.h out       the output writer and its
//                                                  write-behind window
//                                       header     the module header image and
//                                                  the block positions
//                                       relocations the relocation table
//   LinkState    fixup/link_state.h     pass2      data chunks, threads,
//                                                  import places
//
// Lists are singly (symbols: doubly) linked and keep the orders the module
// file and the map file show: most run newest first. Where a lookup would
// have to walk a list, an index sits beside it and gives the same answer.
#pragma once

#include "fixup/pass2_state.h"

namespace doriduz {

struct LinkState : OutputState {
  Pass2State pass2;
};

}  // namespace doriduz
