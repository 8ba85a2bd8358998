// A stand-in for Excel's automation server, for the tests of the Excel engine: an in-process
// server registered under kFakeExcelProgId that implements, through IDispatch, the members a
// batch run calls, holds workbooks' cells in memory, writes down every name lookup and every
// invocation, and fails at any call on demand. The test links the DLL and steers it through
// these functions; the engine reaches it through COM like any automation server. A program
// under test in another process is steered through files instead: EVERYSHEET_FAKE_EXCEL names
// a folder whose setup.txt each new application starts from, and where the journal and the
// workbooks as saved are written (see fake_excel.cpp).
#pragma once

#include <oaidl.h>

#include <cstdint>

#ifdef FAKE_EXCEL_BUILDING
#define FAKE_EXCEL_API extern "C" __declspec(dllexport)
#else
#define FAKE_EXCEL_API extern "C" __declspec(dllimport)
#endif

inline constexpr const char kFakeExcelProgId[] = "Everysheet.FakeExcel";

// How a call fails.
enum FakeExcelFailure : int {
  kFailWithException = 0,  // DISP_E_EXCEPTION: |code| as scode, |description| (may be empty)
  kFailWithStatus = 1,     // Invoke returns |code|
  kFailUnknownName = 2,    // the name lookup answers DISP_E_UNKNOWNNAME
  kFailResultEmpty = 3,    // succeeds but gives VT_EMPTY where an object belongs
  kFailResultText = 4,     // succeeds but gives |description| as text
};

// Registers the server under its test identifier (HKEY_CLASSES_ROOT), as regsvr32 would.
FAKE_EXCEL_API HRESULT __stdcall DllRegisterServer();

// Forgets every workbook, failure and journal entry.
FAKE_EXCEL_API void FakeExcelReset();
// A workbook file (full path, UTF-8, compared without regard to case) with |sheets| worksheets.
FAKE_EXCEL_API void FakeExcelAddWorkbook(const char* path, int sheets);
// Sets a cell of the file as saved.
FAKE_EXCEL_API void FakeExcelSetCell(const char* path, int sheet, int row, int column,
                                     const VARIANT* value);
// The cell of the file as saved, as the journal writes values ("bstr 第1周", "empty").
FAKE_EXCEL_API const char* FakeExcelCell(const char* path, int sheet, int row, int column);
// How many times the file has been saved.
FAKE_EXCEL_API int FakeExcelSaves(const char* path);
// Makes the |occurrence|-th call of |member| (from 1; 0: every call) fail as |how| says.
FAKE_EXCEL_API void FakeExcelFail(const char* member, int occurrence, int how, int32_t code,
                                  const char* description);
// Every lookup and invocation since the reset, one a line: "lookup Visible",
// "Application.Visible put(bool false)", "Application.Cells get(i4& 10, i4& 1) =>" (arguments in
// the order the member lists them; "=>" when a result was asked for; " lcid N" when the
// locale was not 0; " [not named put]" for a put without DISPID_PROPERTYPUT).
FAKE_EXCEL_API const char* FakeExcelJournal();
// Also appends every journal line to the file |path| (UTF-8) as it is written, for a test whose
// program ends before it could ask; null stops it.
FAKE_EXCEL_API void FakeExcelJournalTo(const char* path);
// The server's objects that have not been released yet.
FAKE_EXCEL_API int FakeExcelLiveObjects();
