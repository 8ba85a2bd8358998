// The UNO side of the private office: this program's own UNO runtime and the bridge to the
// office's pipe.
#pragma once

#include <chrono>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <functional>
#include <rtl/ustring.hxx>
#include <string>

namespace everysheet {

// This program's UNO component context, made once per process from the type and service
// libraries of the LibreOffice that the engine was linked with. Throws everysheet::Error.
css::uno::Reference<css::uno::XComponentContext> LocalUnoContext();

// Connects to the office accepting on |pipe_name| and returns its component context. Retries
// until the office answers, |gave_up|() returns true (the office died), or |bound| passes.
// Throws everysheet::Error.
css::uno::Reference<css::uno::XComponentContext> ConnectToOffice(
    const std::string& pipe_name, std::chrono::milliseconds bound,
    const std::function<bool()>& gave_up);

// UTF-8 and UNO strings.
rtl::OUString ToUno(const std::string& text);
std::string FromUno(const rtl::OUString& text);

}  // namespace everysheet
