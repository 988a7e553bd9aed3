/*
 * Converts GUIDs to and from text, hashes them for unordered containers, and turns result codes
 * into messages. Parsing hands over to the constexpr parser in guid.h, which GuidLiteral uses too,
 * so run-time and compile-time text follow the same rules. Message lookup tries a fixed table
 * first and then the Windows error texts. Apart from that constant table the functions keep no
 * state.
 */
#include <cstdio>
#include <map>

#include "platform/base/win_error.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace QUARLO::Veldra::Platform::Com {

// On malformed text `out` keeps its old value, because the parser assigns it only at the end.
bool ParseGuid(const std::string& text, GUID* out) {
  if (out == nullptr) return false;
  return Detail::ParseGuidText(text.data(), text.size(), out);
}

std::string FormatGuid(const GUID& g) {
  // 32 digits, 4 hyphens and 2 braces make 38 characters, plus the NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

size_t GuidHash::operator()(const GUID& g) const noexcept {
  uint64_t h =
      (static_cast<uint64_t>(g.Data1) << 32) ^ (static_cast<uint64_t>(g.Data2) << 16) ^ g.Data3;
  for (uint8_t b : g.Data4) h = h * 1099511628211ull ^ b;
  return static_cast<size_t>(h);
}

std::string HResultText(HRESULT hr) {
  static const std::map<HRESULT, const char*> kTexts = {
      {S_OK, "The operation completed successfully."},
      {S_FALSE, "Incorrect function."},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_READREGDB, "Could not read key from registry"},
      {REGDB_E_WRITEREGDB, "Could not write key to registry"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {SELFREG_E_CLASS, "Error registering the class"},
      {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {CO_E_DLLNOTFOUND, "DLL for class not found"},
      {CO_E_ERRORINDLL, "Error in the DLL"},
      {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {DISP_E_BADVARTYPE, "Bad variable type."},
      {DISP_E_OVERFLOW, "Out of present range."},
  };
  if (const auto it = kTexts.find(hr); it != kTexts.end()) return it->second;
  // Codes absent from the table, such as E_ACCESSDENIED, arrive here: 0x80070005 has the upper
  // half 0x8007, so the text for Windows error 5 is returned.
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) {
    return WinErrorMessage(static_cast<uint32_t>(hr) & 0xFFFFu);
  }
  return {};
}

}  // namespace QUARLO::Veldra::Platform::Com
