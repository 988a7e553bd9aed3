// COM result codes (HRESULT) as the values Windows gives them, and their tests and texts.
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Platform::Com {

using HRESULT = int32_t;

inline constexpr HRESULT MakeHResult(uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeHResult(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);

[[nodiscard]] inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
[[nodiscard]] inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// HRESULT_FROM_WIN32: a Windows error code in the Win32 facility (0 stays S_OK).
[[nodiscard]] inline constexpr HRESULT HResultFromWin32(uint32_t code) {
  return code == 0 || (code & 0x80000000u) != 0 ? static_cast<HRESULT>(code)
                                                : MakeHResult((code & 0xFFFFu) | 0x80070000u);
}

// The system's message text for a result code ("No such interface supported"); for a Win32
// code wrapped by HResultFromWin32 the Windows error text; empty when unknown.
[[nodiscard]] std::string HResultText(HRESULT hr);

}  // namespace QUARLO::Veldra::Platform::Com
