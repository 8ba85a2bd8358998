#include "xlsx/xml_parser.h"

#include <cstring>

#include "util/error.h"

namespace everysheet::xlsx {
namespace {

// Separates URI, local name and prefix in the names expat reports; it cannot occur in any of
// them.
constexpr char kSeparator = '\x01';

}  // namespace

std::string XmlName::Qualified() const {
  if (prefix.empty()) return std::string(local);
  std::string qualified(prefix);
  qualified += ':';
  qualified += local;
  return qualified;
}

XmlName SplitXmlName(const char* name) {
  const std::string_view all(name);
  const size_t first = all.find(kSeparator);
  if (first == std::string_view::npos) return {{}, all, {}};
  const size_t second = all.find(kSeparator, first + 1);
  if (second == std::string_view::npos) return {all.substr(0, first), all.substr(first + 1), {}};
  return {all.substr(0, first), all.substr(first + 1, second - first - 1), all.substr(second + 1)};
}

const char* XmlAttributes::Get(std::string_view local) const {
  for (const char** a = attributes_; *a != nullptr; a += 2) {
    if (std::strchr(a[0], kSeparator) == nullptr && local == a[0]) return a[1];
  }
  return nullptr;
}

const char* XmlAttributes::Get(std::string_view uri, std::string_view local) const {
  for (const char** a = attributes_; *a != nullptr; a += 2) {
    const XmlName name = SplitXmlName(a[0]);
    if (name.uri == uri && name.local == local) return a[1];
  }
  return nullptr;
}

XmlParser::XmlParser(std::string part_name, XmlHandler& handler)
    : part_name_(std::move(part_name)), handler_(handler) {
  parser_ = XML_ParserCreateNS(nullptr, kSeparator);
  if (parser_ == nullptr) throw OutOfMemory();
  XML_SetReturnNSTriplet(parser_, XML_TRUE);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetStartNamespaceDeclHandler(parser_, OnNamespace);
  XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
  XML_SetCommentHandler(parser_, [](void* self, const XML_Char*) { OnEvent(self); });
  XML_SetProcessingInstructionHandler(
      parser_, [](void* self, const XML_Char*, const XML_Char*) { OnEvent(self); });
  XML_SetXmlDeclHandler(parser_, OnXmlDeclaration);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

void XmlParser::OnXmlDeclaration(void* self_ptr, const XML_Char*, const XML_Char* encoding, int) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  if (encoding == nullptr) return;
  std::string name(encoding);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (name != "UTF-8" && name != "UTF8") self->utf8_ = false;
}

XmlParser::~XmlParser() { XML_ParserFree(parser_); }

XmlSpan XmlParser::CurrentSpan() {
  const auto offset = static_cast<uint64_t>(XML_GetCurrentByteIndex(parser_));
  const auto length = static_cast<uint64_t>(XML_GetCurrentByteCount(parser_));
  return {offset + shift_, length};
}

void XmlParser::AfterEvent() {
  if (stop_requested_ && !stopped_) {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  } else if (suspend_requested_ && !stopped_) {
    suspend_requested_ = false;
    XML_StopParser(parser_, XML_TRUE);
  }
}

void XmlParser::Fail(std::exception_ptr error) {
  if (!error_) error_ = error;
  if (!stopped_) {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
}

void XmlParser::OnStart(void* self_ptr, const XML_Char* name, const XML_Char** attributes) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  if (self->stopped_) return;
  const XmlSpan span = self->CurrentSpan();
  self->event_end_ = span.offset + span.length;
  if (++self->depth_ > kMaxDepth) {
    self->Fail(std::make_exception_ptr(
        DamagedData("部件 '" + self->part_name_ + "' 的 XML 嵌套层次过深")));
    return;
  }
  try {
    self->handler_.StartElement(SplitXmlName(name), XmlAttributes(attributes), span);
  } catch (...) {
    self->Fail(std::current_exception());
    return;
  }
  self->AfterEvent();
}

void XmlParser::OnEnd(void* self_ptr, const XML_Char* name) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  if (self->stopped_) return;
  const XmlSpan span = self->CurrentSpan();
  if (span.length > 0) self->event_end_ = span.offset + span.length;
  try {
    self->handler_.EndElement(SplitXmlName(name),
                              span.length > 0 ? span : XmlSpan{self->event_end_, 0});
  } catch (...) {
    self->Fail(std::current_exception());
    return;
  }
  --self->depth_;
  self->AfterEvent();
}

void XmlParser::OnText(void* self_ptr, const XML_Char* text, int length) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  if (self->stopped_) return;
  const XmlSpan span = self->CurrentSpan();
  self->event_end_ = span.offset + span.length;
  try {
    self->handler_.Text(std::string_view(text, static_cast<size_t>(length)));
  } catch (...) {
    self->Fail(std::current_exception());
    return;
  }
  self->AfterEvent();
}

void XmlParser::OnNamespace(void* self_ptr, const XML_Char* prefix, const XML_Char* uri) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  if (self->stopped_) return;
  try {
    self->handler_.NamespaceDeclaration(prefix ? prefix : "", uri ? uri : "");
  } catch (...) {
    self->Fail(std::current_exception());
  }
}

void XmlParser::OnDoctype(void* self_ptr, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  self->Fail(std::make_exception_ptr(DamagedData(
      "部件 '" + self->part_name_ + "' 含有文档类型声明（DOCTYPE），工作簿中不应有这种内容")));
}

void XmlParser::OnEvent(void* self_ptr) {
  auto* self = static_cast<XmlParser*>(self_ptr);
  const XmlSpan span = self->CurrentSpan();
  self->event_end_ = span.offset + span.length;
}

bool XmlParser::Feed(std::string_view chunk, bool last) {
  if (stopped_) return !stop_requested_;
  if (fed_ + shift_ - event_end_ > kMaxMarkupLength) {
    throw DamagedData("部件 '" + part_name_ + "' 含有过长的 XML 标记");
  }
  if (fed_ == 0 && chunk.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(chunk[0]);
    const auto b1 = static_cast<unsigned char>(chunk[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0) {
      utf8_ = false;
    }
  }
  fed_ += chunk.size();
  const XML_Status status =
      XML_Parse(parser_, chunk.data(), static_cast<int>(chunk.size()), last ? XML_TRUE : XML_FALSE);
  return Finished(status);
}

bool XmlParser::Resume() { return Finished(XML_ResumeParser(parser_)); }

bool XmlParser::Finished(XML_Status status) {
  suspended_ = status == XML_STATUS_SUSPENDED;
  if (error_) std::rethrow_exception(error_);
  if (status == XML_STATUS_ERROR) {
    if (stopped_ && XML_GetErrorCode(parser_) == XML_ERROR_ABORTED) return false;
    throw DamagedData("部件 '" + part_name_ + "' 不是有效的 XML（第 " +
                      std::to_string(XML_GetCurrentLineNumber(parser_)) + " 行：" +
                      XML_ErrorString(XML_GetErrorCode(parser_)) + "）");
  }
  return !stopped_;
}

bool ParseXml(const std::string& part_name, std::string_view content, XmlHandler& handler) {
  XmlParser parser(part_name, handler);
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0;; at += kPiece) {
    const bool last = content.size() - at <= kPiece;
    if (!parser.Feed(content.substr(at, kPiece), last) || last) return parser.utf8();
  }
}

}  // namespace everysheet::xlsx
