#include "xlsx/shared_strings.h"

#include "xlsx/format_error.h"
#include "xlsx/opc.h"
#include "xlsx/xml_text.h"

namespace everysheet::xlsx {
namespace {

constexpr size_t kMaxText = 16u << 20;

}  // namespace

void SharedStringsScanner::NamespaceDeclaration(std::string_view prefix, std::string_view uri) {
  if (depth_ == 0) namespaces_.emplace_back(prefix, uri);
}

void SharedStringsScanner::StartElement(const XmlName& name, const XmlAttributes& attributes,
                                        XmlSpan span) {
  ++depth_;
  if (depth_ == 1) {
    if (name.local != "sst" || !IsSpreadsheetNamespace(name.uri)) {
      throw FormatError("共享字符串部件的内容不对");
    }
    root_tag_ = StartTag(name, attributes, std::move(namespaces_));
    root_start_ = span;
    prefix_ = name.prefix;
    return;
  }
  if (!IsSpreadsheetNamespace(name.uri)) return;
  if (depth_ == 2 && name.local == "si") {
    in_wanted_ = lookup_ && *lookup_ == count_;
    text_.clear();
  } else if (in_wanted_ && name.local == "rPh") {
    in_phonetic_ = true;
  } else if (in_wanted_ && name.local == "t" && !in_phonetic_ && (depth_ == 3 || depth_ == 4)) {
    collecting_ = true;
  }
}

void SharedStringsScanner::EndElement(const XmlName& name, XmlSpan span) {
  const int depth = depth_--;
  if (depth == 1) {
    end_tag_ = span.offset;
    empty_root_ = span.length == 0;
    return;
  }
  if (!IsSpreadsheetNamespace(name.uri)) return;
  if (depth == 2 && name.local == "si") {
    ++count_;
    if (in_wanted_) {
      found_ = DecodeCellText(text_);
      in_wanted_ = false;
      if (parser_ != nullptr) suspend_ ? parser_->Suspend() : parser_->Stop();
    }
  } else if (name.local == "rPh") {
    in_phonetic_ = false;
  } else if (name.local == "t") {
    collecting_ = false;
  }
}

void SharedStringsScanner::Text(std::string_view text) {
  if (!collecting_) return;
  if (text_.size() + text.size() > kMaxText) throw FormatError("共享字符串中的文本长得异常");
  text_.append(text);
}

std::string SharedStringItem(std::string_view prefix, std::string_view text) {
  const std::string si = Prefixed(prefix, "si");
  const std::string t = Prefixed(prefix, "t");
  std::string item = "<" + si + "><" + t;
  if (NeedsSpacePreserve(text)) item += " xml:space=\"preserve\"";
  item += ">" + EscapeCellText(text) + "</" + t + "></" + si + ">";
  return item;
}

}  // namespace everysheet::xlsx
