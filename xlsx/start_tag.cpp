/*
 * Keeps a start tag as a name and two ordered lists, declarations and attributes, and turns it
 * back into text. A tag is built from parser data, changed by attribute name, then written. Values
 * are held unescaped and escaped in Write, so callers of Set pass plain text.
 */
#include "xlsx/start_tag.h"

#include <algorithm>

#include "xlsx/xml_text.h"

namespace everysheet::xlsx {

StartTag::StartTag(const XmlName& name, const XmlAttributes& attributes,
                   std::vector<std::pair<std::string, std::string>> namespaces)
    : name_(name.Qualified()), namespaces_(std::move(namespaces)) {
  // The raw list alternates names and values and ends with a null name.
  for (const char** a = attributes.raw(); *a != nullptr; a += 2) {
    attributes_.emplace_back(SplitXmlName(a[0]).Qualified(), a[1]);
  }
}

// The pointer is good until the next Set or Remove, which may move the stored pairs.
const std::string* StartTag::Get(std::string_view qualified) const {
  for (const auto& [key, value] : attributes_) {
    if (key == qualified) return &value;
  }
  return nullptr;
}

void StartTag::Set(std::string_view qualified, std::string value) {
  for (auto& [key, old] : attributes_) {
    if (key == qualified) {
      old = std::move(value);
      return;
    }
  }
  attributes_.emplace_back(std::string(qualified), std::move(value));
}

void StartTag::Remove(std::string_view qualified) {
  std::erase_if(attributes_, [&](const auto& a) { return a.first == qualified; });
}

std::string StartTag::Write(bool empty) const {
  std::string out = "<" + name_;
  for (const auto& [prefix, uri] : namespaces_) {
    out += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    out += EscapeAttribute(uri);
    out += '"';
  }
  for (const auto& [key, value] : attributes_) {
    out += ' ';
    out += key;
    out += "=\"";
    out += EscapeAttribute(value);
    out += '"';
  }
  out += empty ? "/>" : ">";
  return out;
}

}  // namespace everysheet::xlsx
