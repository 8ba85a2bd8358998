/*
 * Turns the styles part into a list of cell formats, indexed as in cellXfs, with a date flag and a
 * locked flag. The handler gathers number format ids and custom format codes while parsing; Finish
 * joins the two afterwards, and without that call the date flags stay false. The queries then just
 * index the list.
 */
#include "xlsx/styles.h"

#include <cstdlib>
#include <unordered_map>

#include "spreadsheet/number_format.h"
#include "util/text.h"
#include "xlsx/opc.h"
#include "xlsx/xml_parser.h"

namespace everysheet::xlsx {

class StylesHandler : public XmlHandler {
 public:
  explicit StylesHandler(Styles& styles) : styles_(styles) {}

  void StartElement(const XmlName& name, const XmlAttributes& attributes, XmlSpan) override {
    ++depth_;
    if (!IsSpreadsheetNamespace(name.uri)) return;
    if (depth_ == 2) {
      section_ = std::string(name.local);
    } else if (depth_ == 3 && section_ == "numFmts" && name.local == "numFmt") {
      const char* id = attributes.Get("numFmtId");
      const char* code = attributes.Get("formatCode");
      if (id && code) codes_[std::atoi(id)] = IsDateFormatCode(code);
    } else if (depth_ == 3 && section_ == "cellXfs" && name.local == "xf") {
      const char* id = attributes.Get("numFmtId");
      // Pushed together with the format below, so both lists keep the same indices. The id is
      // resolved in Finish, when the custom codes are known wherever numFmts stands.
      pending_ids_.push_back(id ? std::atoi(id) : 0);
      styles_.formats_.push_back({});
    } else if (depth_ == 4 && section_ == "cellXfs" && name.local == "protection") {
      const char* locked = attributes.Get("locked");
      // Formats start out locked, so it takes an explicit 0 or false to change the flag.
      if (locked && (std::string_view(locked) == "0" || std::string_view(locked) == "false")) {
        styles_.formats_.back().locked = false;
      }
    }
  }
  void EndElement(const XmlName&, XmlSpan) override {
    if (depth_ == 2) section_.clear();
    --depth_;
  }
  void Finish() {
    for (size_t i = 0; i < pending_ids_.size(); ++i) {
      const int id = pending_ids_[i];
      const auto custom = codes_.find(id);
      // A custom code wins over the built-in meaning of the same id.
      styles_.formats_[i].date = custom != codes_.end() ? custom->second : IsBuiltInDateFormat(id);
    }
  }

 private:
  Styles& styles_;
  int depth_ = 0;
  std::string section_;
  std::unordered_map<int, bool> codes_;
  std::vector<int> pending_ids_;
};

Styles Styles::Parse(const std::string& part, std::string_view content) {
  Styles styles;
  StylesHandler handler(styles);
  ParseXml(part, content, handler);
  handler.Finish();
  return styles;
}

bool Styles::IsDateFormat(int xf) const {
  if (xf < 0 || static_cast<size_t>(xf) >= formats_.size()) return false;
  return formats_[static_cast<size_t>(xf)].date;
}

bool Styles::IsLocked(int xf) const {
  // Unlike the date query, an index without a format answers true: locked is the default.
  if (xf < 0 || static_cast<size_t>(xf) >= formats_.size()) return true;
  return formats_[static_cast<size_t>(xf)].locked;
}

}  // namespace everysheet::xlsx
