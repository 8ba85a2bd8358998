#define FAKE_EXCEL_BUILDING
#include "tests/excel/fake_excel.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// {6E1F0C3A-5B2D-4C7E-9A41-3D8B2F6C9E10}
constexpr CLSID kClsid = {
    0x6e1f0c3a, 0x5b2d, 0x4c7e, {0x9a, 0x41, 0x3d, 0x8b, 0x2f, 0x6c, 0x9e, 0x10}};
constexpr wchar_t kClsidText[] = L"{6E1F0C3A-5B2D-4C7E-9A41-3D8B2F6C9E10}";
constexpr wchar_t kProgId[] = L"Everysheet.FakeExcel";

HMODULE module_handle = nullptr;

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A VARIANT with value semantics.
struct Value {
  VARIANT v;
  Value() { VariantInit(&v); }
  explicit Value(const VARIANT& from) {
    VariantInit(&v);
    VariantCopyInd(&v, const_cast<VARIANT*>(&from));
  }
  Value(const Value& other) : Value(other.v) {}
  Value& operator=(const Value& other) {
    if (this != &other) {
      VariantClear(&v);
      VariantCopyInd(&v, const_cast<VARIANT*>(&other.v));
    }
    return *this;
  }
  ~Value() { VariantClear(&v); }
};

std::string Describe(const VARIANT& value) {
  const bool by_ref = (value.vt & VT_BYREF) != 0;
  const VARTYPE type = value.vt & ~VT_BYREF;
  const std::string ref = by_ref ? "&" : "";
  char number[64];
  switch (type) {
    case VT_EMPTY:
      return "empty";
    case VT_NULL:
      return "null";
    case VT_BOOL: {
      const VARIANT_BOOL b = by_ref ? *value.pboolVal : value.boolVal;
      return "bool" + ref + (b == VARIANT_FALSE ? " false" : b == VARIANT_TRUE ? " true" : " ?");
    }
    case VT_BSTR: {
      const BSTR text = by_ref ? *value.pbstrVal : value.bstrVal;
      return "bstr" + ref + " " + Utf8(text, text ? SysStringLen(text) : 0);
    }
    case VT_I4:
      return "i4" + ref + " " + std::to_string(by_ref ? *value.plVal : value.lVal);
    case VT_I2:
      return "i2" + ref + " " + std::to_string(by_ref ? *value.piVal : value.iVal);
    case VT_R8:
      std::snprintf(number, sizeof number, "%.17g", by_ref ? *value.pdblVal : value.dblVal);
      return "r8" + ref + " " + number;
    case VT_DATE:
      std::snprintf(number, sizeof number, "%.17g", by_ref ? *value.pdate : value.date);
      return "date" + ref + " " + number;
    case VT_CY:
      return "cy" + ref + " " + std::to_string((by_ref ? *value.pcyVal : value.cyVal).int64);
    case VT_ERROR:
      std::snprintf(number, sizeof number, "%08lX",
                    static_cast<unsigned long>(by_ref ? *value.pscode : value.scode));
      return "error" + ref + " " + number;
    case VT_DISPATCH:
      return "dispatch" + ref;
    default:
      return "vt" + std::to_string(value.vt);
  }
}

struct Book {
  int sheets = 0;
  std::map<std::tuple<int, int, int>, Value> cells;  // (sheet, row, column)
  int saves = 0;
};

struct Failure {
  std::string member;  // lower case
  int occurrence;
  int how;
  int32_t code;
  std::string description;
};

struct State {
  std::map<std::string, Book> files;  // by lower-case path
  std::string open_path;              // lower case; empty when no workbook is open
  Book open;                          // the open workbook, with its unsaved changes
  int active_sheet = 0;
  std::vector<Failure> failures;
  std::map<std::string, int> calls;  // per member, lower case
  std::string journal;
  std::string cell_text;
  int live = 0;
};

State& S() {
  static State state;
  return state;
}

std::string journal_file;  // kept over a reset

void Log(const std::string& line) {
  S().journal += line + "\n";
  if (journal_file.empty()) return;
  const int size = MultiByteToWideChar(CP_UTF8, 0, journal_file.c_str(), -1, nullptr, 0);
  std::wstring path(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, journal_file.c_str(), -1, path.data(), size);
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD put = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(file);
}

// Driven from another process: when EVERYSHEET_FAKE_EXCEL names a folder, every application
// the server creates starts from the folder's setup.txt, and the journal and the workbooks as
// saved are written to journal.txt and books.txt there after every call.
//   setup.txt, one entry a line, fields separated by tabs:
//     workbook PATH SHEETS
//     cell PATH SHEET ROW COLUMN TEXT        (a text, as saved)
//     fail MEMBER OCCURRENCE HOW CODE DESCRIPTION   (as FakeExcelFail; CODE in hex)
//   books.txt: "saves PATH N" and "cell PATH SHEET ROW COLUMN VALUE" (values as the journal
//   writes them) for each workbook, then "live N", the objects not released yet.
std::wstring RecordFolder() {
  const wchar_t* folder = _wgetenv(L"EVERYSHEET_FAKE_EXCEL");
  return folder == nullptr ? std::wstring() : std::wstring(folder);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void WriteFile(const std::wstring& path, const std::string& content) {
  if (FILE* file = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
}

void WriteRecord();
void ReadSetup();

enum class Kind { kApplication, kWorkbooks, kWorkbook, kWorksheets, kWorksheet, kRange };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kApplication:
      return "Application";
    case Kind::kWorkbooks:
      return "Workbooks";
    case Kind::kWorkbook:
      return "Workbook";
    case Kind::kWorksheets:
      return "Worksheets";
    case Kind::kWorksheet:
      return "Worksheet";
    case Kind::kRange:
      return "Range";
  }
  return "?";
}

// The members each kind of object knows, with their identifiers.
const std::vector<std::pair<std::string, DISPID>>& Members(Kind kind) {
  static const std::map<Kind, std::vector<std::pair<std::string, DISPID>>> members = {
      {Kind::kApplication,
       {{"Visible", 1},
        {"DisplayAlerts", 2},
        {"WorkBooks", 3},
        {"WorkSheets", 4},
        {"Cells", 5},
        {"ActiveWorkbook", 6},
        {"ActiveSheet", 7},
        {"Quit", 8}}},
      {Kind::kWorkbooks, {{"Open", 1}}},
      {Kind::kWorkbook, {{"Save", 1}}},
      {Kind::kWorksheets, {{"Count", 1}}},
      {Kind::kWorksheet, {{"Activate", 1}, {"Name", 2}}},
      {Kind::kRange, {{"Value", 1}}},
  };
  return members.at(kind);
}

HRESULT Exception(EXCEPINFO* info, SCODE code, const std::string& description) {
  if (info != nullptr) {
    *info = EXCEPINFO{};
    info->scode = code;
    const std::wstring text = Wide(description);
    info->bstrDescription = description.empty()
                                ? nullptr
                                : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    info->bstrSource = SysAllocString(L"Fake Excel");
  }
  return DISP_E_EXCEPTION;
}

class Object final : public IDispatch {
 public:
  Object(Kind kind, int sheet = 0, int row = 0, int column = 0)
      : kind_(kind), sheet_(sheet), row_(row), column_(column) {
    ++S().live;
  }
  virtual ~Object() { --S().live; }

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
      WriteRecord();
    }
    return left;
  }
  HRESULT __stdcall GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const std::string name = Utf8(names[0], std::wcslen(names[0]));
    Log("lookup " + name);
    for (const Failure& failure : S().failures) {
      if (failure.how == kFailUnknownName && failure.member == Lower(name)) {
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
      }
    }
    for (const auto& [member, id] : Members(kind_)) {
      if (Lower(member) == Lower(name)) {
        ids[0] = id;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT __stdcall Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                           VARIANT* result, EXCEPINFO* info, UINT* argument_error) override {
    const HRESULT status = Call(id, iid, locale, flags, parameters, result, info, argument_error);
    WriteRecord();
    return status;
  }

 private:
  HRESULT Call(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
               EXCEPINFO* info, UINT*) {
    std::string member;
    for (const auto& [name, known] : Members(kind_)) {
      if (known == id) member = name;
    }
    if (member.empty()) return DISP_E_MEMBERNOTFOUND;
    // Arguments come last first: |args| holds them in the order the member lists them.
    std::vector<VARIANT*> args;
    const UINT count = parameters ? parameters->cArgs : 0;
    for (UINT i = 0; i < count; ++i) args.push_back(&parameters->rgvarg[count - 1 - i]);
    std::string line = std::string(KindName(kind_)) + "." + member + " ";
    switch (flags) {
      case DISPATCH_PROPERTYPUT:
        line += "put";
        break;
      case DISPATCH_PROPERTYGET:
        line += "get";
        break;
      case DISPATCH_METHOD:
        line += "method";
        break;
      case DISPATCH_METHOD | DISPATCH_PROPERTYGET:
        line += "call";
        break;
      default:
        line += "flags" + std::to_string(flags);
    }
    line += "(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + Describe(*args[i]);
    line += ")";
    if (result != nullptr) line += " =>";
    if (locale != 0) line += " lcid " + std::to_string(locale);
    const bool named_put = parameters && parameters->cNamedArgs == 1 &&
                           parameters->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT && !named_put) line += " [not named put]";
    Log(line);

    const std::string key = Lower(member);
    const int occurrence = ++S().calls[key];
    for (const Failure& failure : S().failures) {
      if (failure.member != key || failure.how == kFailUnknownName) continue;
      if (failure.occurrence != 0 && failure.occurrence != occurrence) continue;
      switch (failure.how) {
        case kFailWithException:
          return Exception(info, failure.code, failure.description);
        case kFailWithStatus:
          return failure.code;
        case kFailResultEmpty:
          if (result) VariantInit(result);
          return S_OK;
        case kFailResultText:
          if (result) {
            const std::wstring text = Wide(failure.description);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
          }
          return S_OK;
      }
    }
    return Do(key, args, result, info);
  }

  static HRESULT Give(VARIANT* result, Object* object) {
    if (result == nullptr) {
      object->Release();
      return S_OK;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
  }

  static int Int(const VARIANT* value) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(value), 0, VT_I4))) return -1;
    return copy.lVal;
  }

  HRESULT Do(const std::string& member, const std::vector<VARIANT*>& args, VARIANT* result,
             EXCEPINFO* info) {
    State& s = S();
    const bool open = !s.open_path.empty();
    switch (kind_) {
      case Kind::kApplication:
        if (member == "visible" || member == "displayalerts") return S_OK;
        if (member == "quit") return S_OK;
        if (member == "workbooks") return Give(result, new Object(Kind::kWorkbooks));
        if (!open) return Exception(info, 0x800A03EC, "没有打开的工作簿");
        if (member == "activeworkbook") return Give(result, new Object(Kind::kWorkbook));
        if (member == "activesheet")
          return Give(result, new Object(Kind::kWorksheet, s.active_sheet));
        if (member == "worksheets") {
          if (args.empty()) return Give(result, new Object(Kind::kWorksheets));
          const int index = Int(args[0]);
          if (index < 1 || index > s.open.sheets) {
            return Exception(info, DISP_E_BADINDEX, "下标越界。");
          }
          return Give(result, new Object(Kind::kWorksheet, index));
        }
        if (member == "cells") {
          if (args.size() != 2) return DISP_E_BADPARAMCOUNT;
          const int row = Int(args[0]);
          const int column = Int(args[1]);
          if (row < 1 || row > 1048576 || column < 1 || column > 16384) {
            return Exception(info, 0x800A03EC, "");
          }
          return Give(result, new Object(Kind::kRange, s.active_sheet, row, column));
        }
        break;
      case Kind::kWorkbooks:
        if (member == "open") {
          if (args.size() != 1 || (args[0]->vt & ~VT_BYREF) != VT_BSTR) return DISP_E_TYPEMISMATCH;
          const BSTR path = args[0]->vt & VT_BYREF ? *args[0]->pbstrVal : args[0]->bstrVal;
          const std::string key = Lower(Utf8(path, SysStringLen(path)));
          const auto file = s.files.find(key);
          if (file == s.files.end()) {
            return Exception(info, 0x800A03EC,
                             "找不到文件 '" + Utf8(path, SysStringLen(path)) + "'。");
          }
          s.open_path = key;
          s.open = file->second;
          s.active_sheet = 1;
          return S_OK;
        }
        break;
      case Kind::kWorkbook:
        if (member == "save") {
          Book& file = s.files[s.open_path];
          file.cells = s.open.cells;
          ++file.saves;
          return S_OK;
        }
        break;
      case Kind::kWorksheets:
        if (member == "count" && result) {
          result->vt = VT_I4;
          result->lVal = s.open.sheets;
          return S_OK;
        }
        break;
      case Kind::kWorksheet:
        if (member == "activate") {
          s.active_sheet = sheet_;
          return S_OK;
        }
        if (member == "name" && result) {
          result->vt = VT_BSTR;
          result->bstrVal = SysAllocString((L"Sheet" + std::to_wstring(sheet_)).c_str());
          return S_OK;
        }
        break;
      case Kind::kRange: {
        const auto cell = std::make_tuple(sheet_, row_, column_);
        if (member == "value" && args.size() == 1) {
          s.open.cells[cell] = Value(*args[0]);
          return S_OK;
        }
        if (member == "value" && result) {
          const auto found = s.open.cells.find(cell);
          if (found != s.open.cells.end()) VariantCopy(result, &found->second.v);
          return S_OK;
        }
        break;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  Kind kind_;
  int sheet_, row_, column_;
  ULONG references_ = 1;
};

void WriteRecord() {
  const std::wstring folder = RecordFolder();
  if (folder.empty()) return;
  std::string books;
  for (const auto& [path, book] : S().files) {
    books += "saves\t" + path + "\t" + std::to_string(book.saves) + "\n";
    for (const auto& [cell, value] : book.cells) {
      books += "cell\t" + path + "\t" + std::to_string(std::get<0>(cell)) + "\t" +
               std::to_string(std::get<1>(cell)) + "\t" + std::to_string(std::get<2>(cell)) + "\t" +
               Describe(value.v) + "\n";
    }
  }
  books += "live\t" + std::to_string(S().live) + "\n";
  WriteFile(folder + L"\\journal.txt", S().journal);
  WriteFile(folder + L"\\books.txt", books);
}

void ReadSetup() {
  const std::wstring folder = RecordFolder();
  if (folder.empty()) return;
  FakeExcelReset();
  FILE* file = _wfopen((folder + L"\\setup.txt").c_str(), L"rb");
  if (file == nullptr) return;
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  std::fclose(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "workbook" && f.size() == 3) {
      FakeExcelAddWorkbook(f[1].c_str(), std::stoi(f[2]));
    } else if (f[0] == "cell" && f.size() == 6) {
      const std::wstring wide = Wide(f[5]);
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      FakeExcelSetCell(f[1].c_str(), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), &value);
      VariantClear(&value);
    } else if (f[0] == "fail" && f.size() == 6) {
      FakeExcelFail(f[1].c_str(), std::stoi(f[2]), std::stoi(f[3]),
                    static_cast<int32_t>(std::stoul(f[4], nullptr, 16)), f[5].c_str());
    }
  }
}

class Factory final : public IClassFactory {
 public:
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ReadSetup();
    auto* application = new Object(Kind::kApplication);
    const HRESULT status = application->QueryInterface(iid, out);
    application->Release();
    return status;
  }
  HRESULT __stdcall LockServer(BOOL) override { return S_OK; }
};

Factory factory;

LONG SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle;
  LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) module_handle = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT
    __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }

FAKE_EXCEL_API HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module_handle, path, MAX_PATH);
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
  if (SetKey(kProgId, nullptr, L"Fake Excel for tests") != ERROR_SUCCESS ||
      SetKey(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText) != ERROR_SUCCESS ||
      SetKey(clsid_key, nullptr, L"Fake Excel for tests") != ERROR_SUCCESS ||
      SetKey(clsid_key + L"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
      SetKey(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") != ERROR_SUCCESS ||
      SetKey(clsid_key + L"\\ProgID", nullptr, kProgId) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  return S_OK;
}

FAKE_EXCEL_API void FakeExcelReset() {
  const int live = S().live;
  S() = State{};
  S().live = live;
}

FAKE_EXCEL_API void FakeExcelAddWorkbook(const char* path, int sheets) {
  Book book;
  book.sheets = sheets;
  S().files[Lower(path)] = book;
}

FAKE_EXCEL_API void FakeExcelSetCell(const char* path, int sheet, int row, int column,
                                     const VARIANT* value) {
  S().files[Lower(path)].cells[{sheet, row, column}] = Value(*value);
}

FAKE_EXCEL_API const char* FakeExcelCell(const char* path, int sheet, int row, int column) {
  const Book& book = S().files[Lower(path)];
  const auto found = book.cells.find({sheet, row, column});
  S().cell_text = found == book.cells.end() ? "empty" : Describe(found->second.v);
  return S().cell_text.c_str();
}

FAKE_EXCEL_API int FakeExcelSaves(const char* path) { return S().files[Lower(path)].saves; }

FAKE_EXCEL_API void FakeExcelFail(const char* member, int occurrence, int how, int32_t code,
                                  const char* description) {
  S().failures.push_back({Lower(member), occurrence, how, code, description ? description : ""});
}

FAKE_EXCEL_API const char* FakeExcelJournal() { return S().journal.c_str(); }

FAKE_EXCEL_API int FakeExcelLiveObjects() { return S().live; }

FAKE_EXCEL_API void FakeExcelJournalTo(const char* path) { journal_file = path ? path : ""; }
