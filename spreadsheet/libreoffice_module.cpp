#include "spreadsheet/libreoffice_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "util/error.h"

namespace everysheet {
namespace {

constexpr const char kModuleName[] = "everysheet-libreoffice.so";

// The open module. dlclose() does not unmap it (RTLD_NODELETE): the UNO libraries it brings may
// leave threads and exit handlers behind after the last application has gone.
class ModuleHandle {
 public:
  explicit ModuleHandle(void* handle) : handle_(handle) {}
  ~ModuleHandle() { dlclose(handle_); }
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  void* Symbol(const char* name) const { return dlsym(handle_, name); }

 private:
  void* handle_;
};

// Where the module is: in the folder that the build and the installation give it beside the
// programs' folder (EVERYSHEET_MODULE_DIR, relative to it).
std::filesystem::path ModulePath() {
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) throw Error("找不到正在运行的程序所在的文件夹，无法加载 LibreOffice 引擎");
  return (program.parent_path() / EVERYSHEET_MODULE_DIR / kModuleName).lexically_normal();
}

using Factory = Application* (*)();

// Loads the module once; a failed load is tried again by the next call.
Factory LoadedFactory() {
  static std::mutex mutex;
  static std::unique_ptr<ModuleHandle> module;
  static Factory factory = nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  if (factory) return factory;

  const std::filesystem::path where = ModulePath();
  const std::string path = where.string();
  std::error_code failed;
  if (!std::filesystem::exists(where, failed)) {
    throw Error("找不到 LibreOffice 引擎（" + path +
                "），无法用它编辑工作簿；重新安装 everysheet 可以找回它");
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* reason = dlerror();
    throw Error("无法加载 LibreOffice 引擎（" + path + "）：" + (reason ? reason : "原因不明"));
  }
  auto opened = std::make_unique<ModuleHandle>(handle);
  void* symbol = opened->Symbol("everysheet_create_libreoffice_application");
  if (!symbol) {
    throw Error("无法加载 LibreOffice 引擎（" + path + "）：它不是本程序的 LibreOffice 引擎");
  }
  module = std::move(opened);
  factory = reinterpret_cast<Factory>(symbol);
  return factory;
}

}  // namespace

std::unique_ptr<Application> CreateLibreOfficeFromModule() {
  return std::unique_ptr<Application>(LoadedFactory()());
}

}  // namespace everysheet
