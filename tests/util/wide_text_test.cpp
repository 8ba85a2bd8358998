// Windows only: names for the wide file functions, and files made and found through them at a
// length where only the \\?\ form works on Windows.
#include "util/wide_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "util/file_status.h"

namespace everysheet {
namespace {

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// A folder path under the temporary folder that makes |length| characters with |tail|.
std::wstring FolderFor(size_t length, const std::wstring& tail) {
  wchar_t temporary[MAX_PATH];
  std::wstring folder(temporary, GetTempPathW(MAX_PATH, temporary));
  folder += L"es-long";
  while (folder.size() + 1 + tail.size() < length) {
    folder +=
        L'\\' + std::wstring(std::min<size_t>(40, length - folder.size() - tail.size() - 2), L'd');
  }
  return folder;
}

// Makes |folder| and those above it.
void MakeFolders(const std::wstring& folder) {
  for (size_t end = folder.find(L'\\', 3);; end = folder.find(L'\\', end + 1)) {
    CreateDirectoryW(LongPathFromWide(folder.substr(0, end)).c_str(), nullptr);
    if (end == std::wstring::npos) break;
  }
}

TEST(LongPath, ShortNamesStayAsTheyAreLongOnesTakeTheirFullForm) {
  const std::wstring long_name = L"C:\\" + std::wstring(296, L'x') + L".xlsx";
  const std::wstring unc_tail = std::wstring(280, L'u') + L".xlsx";
  struct Case {
    std::wstring given, expected;
  } cases[] = {
      {L"C:\\data\\book.xlsx", L"C:\\data\\book.xlsx"},
      {L"book.xlsx", L"book.xlsx"},
      {L"\\\\server\\share\\book.xlsx", L"\\\\server\\share\\book.xlsx"},
      {long_name, L"\\\\?\\" + long_name},
      // Separators and dots as the system resolves them for the full form.
      {L"C:/" + std::wstring(150, L'a') + L"/../" + std::wstring(250, L'b') + L"/./c.xlsx",
       L"\\\\?\\C:\\" + std::wstring(250, L'b') + L"\\c.xlsx"},
      {L"\\\\server\\share\\" + unc_tail, L"\\\\?\\UNC\\server\\share\\" + unc_tail},
      {L"//server/share/" + unc_tail, L"\\\\?\\UNC\\server\\share\\" + unc_tail},
      {L"\\\\?\\" + long_name, L"\\\\?\\" + long_name},
      {L"\\\\.\\pipe\\" + unc_tail, L"\\\\.\\pipe\\" + unc_tail},
      // At the limit: 247 characters stay, 248 change.
      {L"C:\\" + std::wstring(244, L'e'), L"C:\\" + std::wstring(244, L'e')},
      {L"C:\\" + std::wstring(245, L'e'), L"\\\\?\\C:\\" + std::wstring(245, L'e')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LongPathFromWide(c.given), c.expected) << Utf8FromWide(c.given);
  }
  EXPECT_EQ(LongPathFromUtf8("C:\\表" + std::string(300, 'y')),
            L"\\\\?\\C:\\表" + std::wstring(300, L'y'));
}

TEST(LongPath, RelativeNamesAreMadeFullAgainstTheCurrentFolder) {
  const std::wstring name = std::wstring(195, L'r') + L".xlsx";
  const std::wstring folder = FolderFor(300, name);
  MakeFolders(folder);
  const std::wstring before = CurrentFolder();
  ASSERT_NE(SetCurrentDirectoryW(LongPathFromWide(folder).c_str()), 0);
  EXPECT_EQ(LongPathFromWide(name), L"\\\\?\\" + folder + L"\\" + name);
  SetCurrentDirectoryW(before.c_str());
}

TEST(LongPath, FilesAreMadeFoundAndRenamedAtThreeHundredCharacters) {
  const std::wstring name = std::wstring(195, L'n') + L".xlsx";
  const std::wstring folder = FolderFor(300, name);
  const std::wstring path = folder + L"\\" + name;
  ASSERT_GE(path.size(), 300u);
  MakeFolders(folder);
  const HANDLE file = CreateFileW(LongPathFromWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(file, "abc", 3, &put, nullptr);
  CloseHandle(file);

  const std::string utf8 = Utf8FromWide(path);
  std::error_code error;
  EXPECT_EQ(FileStatus(utf8, error).type(), std::filesystem::file_type::regular);
  EXPECT_FALSE(error);
  EXPECT_EQ(FileStatus(Utf8FromWide(folder), error).type(), std::filesystem::file_type::directory);
  EXPECT_EQ(FileStatus(utf8 + "x", error).type(), std::filesystem::file_type::not_found);
  EXPECT_EQ(FileSize(utf8, error), 3u);
  EXPECT_TRUE(NameExists(utf8));
  const std::string real = RealPath(utf8, error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(CompareStringOrdinal(WideFromUtf8(real).c_str(), -1, path.c_str(), -1, TRUE),
            CSTR_EQUAL)
      << real;

  const std::wstring renamed = folder + L"\\" + std::wstring(195, L'm') + L".xlsx";
  EXPECT_NE(MoveFileExW(LongPathFromWide(path).c_str(), LongPathFromWide(renamed).c_str(),
                        MOVEFILE_REPLACE_EXISTING),
            0);
  EXPECT_NE(DeleteFileW(LongPathFromWide(renamed).c_str()), 0);
}

}  // namespace
}  // namespace everysheet
