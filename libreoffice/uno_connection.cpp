#include "libreoffice/uno_connection.h"

#include <dlfcn.h>
#include <pthread.h>
#include <rtl/ustring.h>
#include <signal.h>
#include <time.h>

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <filesystem>
#include <rtl/bootstrap.hxx>
#include <rtl/string.hxx>
#include <thread>

#include "libreoffice/office_process.h"
#include "util/error.h"

namespace everysheet {
namespace {

namespace uno = css::uno;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kRetryInterval{100};

// Blocks SIGPIPE on this thread while it lasts. The threads of a UNO bridge write to the
// office's pipe, and inherit the signal mask of the thread that makes the bridge: with SIGPIPE
// blocked there, a write to an office that has died fails instead of ending this program.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  ~SigpipeBlocked() {
    // One raised on this thread meanwhile is taken, not delivered.
    const timespec no_wait = {0, 0};
    while (sigtimedwait(&sigpipe_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
};

// The folder of the UNO runtime this program is linked with: LibreOffice's program folder,
// which also holds the type and service registries that go with it.
std::string UnoProgramFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&rtl_uString_new), &info) == 0 || info.dli_fname == nullptr) {
    throw Error("找不到 LibreOffice 的 UNO 运行库");
  }
  std::error_code ignored;
  const std::filesystem::path library = std::filesystem::weakly_canonical(info.dli_fname, ignored);
  return library.parent_path().string();
}

rtl::OUString FileUrlOf(const std::string& path) { return ToUno(FileUrl(path)); }

}  // namespace

rtl::OUString ToUno(const std::string& text) {
  return rtl::OStringToOUString(rtl::OString(text.data(), static_cast<sal_Int32>(text.size())),
                                RTL_TEXTENCODING_UTF8);
}

std::string FromUno(const rtl::OUString& text) {
  const rtl::OString utf8 = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
  return std::string(utf8.getStr(), static_cast<size_t>(utf8.getLength()));
}

uno::Reference<uno::XComponentContext> LocalUnoContext() {
  // Made once and kept for the life of the process: every office of the run shares it, and
  // disposing it while bridges may still wind down is not worth the risk.
  static const uno::Reference<uno::XComponentContext> context = [] {
    const std::string program = UnoProgramFolder();
    std::string types = program + "/types.rdb";
    std::error_code ignored;
    if (std::filesystem::exists(program + "/types/offapi.rdb", ignored)) {
      types += " " + program + "/types/offapi.rdb";
    }
    rtl::OUString type_urls;
    size_t begin = 0;
    while (begin < types.size()) {
      size_t end = types.find(' ', begin);
      if (end == std::string::npos) end = types.size();
      if (type_urls.getLength() > 0) type_urls += " ";
      type_urls += FileUrlOf(types.substr(begin, end - begin));
      begin = end + 1;
    }
    rtl::Bootstrap::set("URE_INTERNAL_LIB_DIR", FileUrlOf(program));
    rtl::Bootstrap::set("UNO_TYPES", type_urls);
    rtl::Bootstrap::set("UNO_SERVICES", FileUrlOf(program + "/services.rdb"));
    try {
      return cppu::defaultBootstrap_InitialComponentContext();
    } catch (const uno::Exception& e) {
      throw Error("无法初始化 LibreOffice 的 UNO 运行环境：" + FromUno(e.Message));
    }
  }();
  return context;
}

uno::Reference<uno::XComponentContext> ConnectToOffice(const std::string& pipe_name,
                                                       milliseconds bound,
                                                       const std::function<bool()>& gave_up) {
  const uno::Reference<uno::XComponentContext> local = LocalUnoContext();
  uno::Reference<css::bridge::XUnoUrlResolver> resolver;
  try {
    resolver = css::bridge::UnoUrlResolver::create(local);
  } catch (const uno::Exception& e) {
    throw Error("无法初始化 LibreOffice 的 UNO 运行环境：" + FromUno(e.Message));
  }
  const rtl::OUString url =
      ToUno("uno:pipe,name=" + pipe_name + ";urp;StarOffice.ComponentContext");
  const auto deadline = steady_clock::now() + bound;
  while (true) {
    try {
      const SigpipeBlocked blocked;
      uno::Reference<uno::XComponentContext> remote(resolver->resolve(url), uno::UNO_QUERY_THROW);
      return remote;
    } catch (const css::connection::NoConnectException&) {
      // Not listening yet.
    } catch (const uno::Exception& e) {
      throw Error("无法连接到 LibreOffice：" + FromUno(e.Message));
    }
    if (gave_up()) throw Error("LibreOffice 启动后意外退出，无法连接");
    if (steady_clock::now() >= deadline) {
      throw Error("LibreOffice 未能在 " + SecondsText(bound) + " 秒内启动完成，已放弃");
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace everysheet
