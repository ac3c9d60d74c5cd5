/*
 * Produces real module files for tests by assembling one source, writing a definition file with
 * the data files it names, and running the linker in process. Both public functions go through
 * link(), which reports failure through its error string, and they return the bytes of the linked
 * file. The full module is a second link of the same object, with the first link's output renamed
 * to serve as its shared library.
 */
#include "support/linked_modules.h"

#include <filesystem>

#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz::test {

namespace {

// The push of hello and the load of table put data addresses into code, and table itself holds a
// code address, which gives relocations in both directions. The call to Print is the relative
// import, the read of [Value] the absolute one.
const char kSmallSource[] = R"(
        extern  Print, Value
        global  _Prelude, _Stop, Api, CheckMe, table
        segment _TEXT public align=16 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        segment _TEXT
_Prelude:
        push    hello
        call    Print
        add     esp, 4
        ret
_Stop:
        mov     eax, [Value]
        ret
Api:
        mov     eax, table
        ret
CheckMe:
        xor     eax, eax
        ret
        segment _DATA
table   dd      _Prelude
hello   db      "hi", 0
)";

const char kSmallDef[] =
    "DESCRIPTION \"Small module\"\r\n"
    "OUTPUT small\r\n"
    "INPUT small\r\n"
    "IMPORT (KRTS) Print\r\n"
    "IMPORT Value\r\n"
    "EXPORT (PFX) Api\r\n"
    "EXPORT table\r\n"
    "MODULE KRTS\r\n"
    "VERSION 2, 5, 3\r\n"
    "DATE 7 4 2001\r\n"
    "COPYRIGHT \"(C) Test\"\r\n"
    "SCREENNAME \"Small Screen\"\r\n"
    "THREADNAME \"SmallThread\"\r\n"
    "STACK 4096\r\n"
    "REENTRANT\r\n"
    "AUTOUNLOAD\r\n"
    "CHECK CheckMe\r\n"
    "DEBUG\r\n"
    "CUSTOM custom.dat\r\n"
    "STAMPEDDATA \"STMP\" stamp.dat\r\n";

// The object is assembled once per directory and reused by later links there; the data files and
// the definition file are written anew each time.
bool link(const std::string& dir, const std::string& def_name, const std::string& def, std::string& error) {
  if (!file_exists(dir + "/SMALL.OBJ")) {
    AssembleResult a = assemble_obj(dir, "SMALL.OBJ", kSmallSource);
    if (!a.ok) {
      error = a.messages;
      return false;
    }
  }
  write_file(dir + "/CUSTOM.DAT", std::string("custom"));
  write_file(dir + "/STAMP.DAT", std::string("stamp"));
  write_file(dir + "/" + def_name, def);
  RunResult r = link_in_process(dir, def_name);
  if (r.status != 0) {
    error = "link of " + def_name + " ended with status " + std::to_string(r.status) + ":\n" + r.console;
    return false;
  }
  return true;
}

}  // namespace

std::string link_small_module(const std::string& dir, std::string& error) {
  if (!link(dir, "SMALL.DEF", kSmallDef, error)) return "";
  return read_file(dir + "/SMALL.KRX");
}

std::string link_full_module(const std::string& dir, std::string& error) {
  if (!link(dir, "SMALL.DEF", kSmallDef, error)) return "";
  // This has to come before the second link, whose SHARELIB line names shared.krx. Afterwards the
  // directory no longer holds SMALL.KRX.
  std::filesystem::rename(dir + "/SMALL.KRX", dir + "/SHARED.KRX");
  write_file(dir + "/MSG.MSG", std::string("Korvane Message File: ") + std::string(100, 'x'));
  write_file(dir + "/HELP.HLP", std::string("help"));
  write_file(dir + "/X.XDC", std::string("xdc"));
  std::string def = std::string(kSmallDef) +
                    "STAMPEDDATA \"SECOND\" help.hlp\r\n"
                    "MESSAGES msg.msg\r\n"
                    "HELP help.hlp\r\n"
                    "SHARELIB shared.krx\r\n"
                    "XDCDATA x.xdc\r\n";
  // Replaces the 12 characters of "OUTPUT small" only. "INPUT small" stays, so the full module
  // links the same object.
  def.replace(def.find("OUTPUT small"), 12, "OUTPUT full");
  if (!link(dir, "FULL.DEF", def, error)) return "";
  return read_file(dir + "/FULL.KRX");
}

}  // namespace doriduz::test
