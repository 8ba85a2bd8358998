// A start tag taken apart so that it can be written again with attributes changed: the
// element's name and its namespace declarations as written, its attributes in order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/xml_parser.h"

namespace everysheet::xlsx {

class StartTag {
 public:
  StartTag() = default;
  // |namespaces| are the declarations made on this element (prefix "" for the default).
  StartTag(const XmlName& name, const XmlAttributes& attributes,
           std::vector<std::pair<std::string, std::string>> namespaces);

  const std::string& name() const { return name_; }
  // The value of the attribute written as |qualified| ("s", "r:id"), or nullptr.
  const std::string* Get(std::string_view qualified) const;
  // Changes the attribute's value, or adds it at the end.
  void Set(std::string_view qualified, std::string value);
  void Remove(std::string_view qualified);

  // The tag as text: "<name …>", or "<name …/>" when |empty|.
  std::string Write(bool empty) const;

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> namespaces_;
  std::vector<std::pair<std::string, std::string>> attributes_;
};

}  // namespace everysheet::xlsx
