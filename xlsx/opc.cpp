#include "xlsx/opc.h"

#include <set>

#include "util/error.h"
#include "util/text.h"
#include "xlsx/xml_text.h"

namespace everysheet::xlsx {
namespace {

constexpr std::string_view kTransitionalMain =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kTransitionalRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationships =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
        HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view DirectoryOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// Collects the children of a root element whose start tags carry what the caller wants.
class RootChildren : public XmlHandler {
 public:
  struct Child {
    std::string local;
    std::vector<std::pair<std::string, std::string>> attributes;
    ElementSpan span;
  };
  RootChildren(std::string_view root_uri, std::string_view root_local)
      : root_uri_(root_uri), root_local_(root_local) {}

  void StartElement(const XmlName& name, const XmlAttributes& attributes, XmlSpan span) override {
    ++depth_;
    if (depth_ == 1) {
      if (name.local != root_local_ || name.uri != root_uri_) bad_root_ = true;
      prefix_ = name.prefix;
      root_start_ = span;
    } else if (depth_ == 2 && name.uri == root_uri_) {
      Child child;
      child.local = name.local;
      for (const char** a = attributes.raw(); *a != nullptr; a += 2) {
        child.attributes.emplace_back(SplitXmlName(a[0]).local, a[1]);
      }
      child.span.begin = span.offset;
      children_.push_back(std::move(child));
      open_child_ = true;
    }
  }
  void EndElement(const XmlName&, XmlSpan span) override {
    if (depth_ == 2 && open_child_) {
      children_.back().span.end = span.offset + span.length;
      open_child_ = false;
    }
    if (depth_ == 1) {
      end_tag_ = span.offset;
      empty_root_ = span.length == 0;
      root_end_ = span.offset + span.length;
    }
    --depth_;
  }

  int depth_ = 0;
  std::string root_uri_;
  std::string root_local_;
  bool bad_root_ = false;
  bool open_child_ = false;
  std::string prefix_;
  XmlSpan root_start_;
  uint64_t end_tag_ = 0;
  uint64_t root_end_ = 0;
  bool empty_root_ = false;
  std::vector<Child> children_;
};

// The edit that puts |child| last inside the root element |root_local|: an empty-element root
// keeps its start tag as written, with "/>" turned into ">" and an end tag added.
ByteEdit AppendToRoot(bool empty_root, ElementSpan root_span, uint64_t end_tag,
                      std::string_view prefix, std::string_view root_local, std::string child) {
  if (empty_root) {
    return {root_span.end - 2, 2, ">" + child + "</" + Prefixed(prefix, root_local) + ">"};
  }
  return {end_tag, 0, std::move(child)};
}

std::string AttributeOf(const RootChildren::Child& child, std::string_view name) {
  for (const auto& [key, value] : child.attributes) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

bool IsSpreadsheetNamespace(std::string_view uri) {
  return uri == kTransitionalMain || uri == kStrictMain;
}

bool IsStrictSpreadsheetNamespace(std::string_view uri) { return uri == kStrictMain; }

std::string_view SpreadsheetNamespace(bool strict) {
  return strict ? kStrictMain : kTransitionalMain;
}

bool IsRelationshipAttributeNamespace(std::string_view uri) {
  return uri == kTransitionalRelationships || uri == kStrictRelationships;
}

bool IsRelationshipType(std::string_view type, std::string_view kind) {
  for (std::string_view base : {kTransitionalRelationships, kStrictRelationships}) {
    if (type.size() == base.size() + 1 + kind.size() && type.starts_with(base) &&
        type[base.size()] == '/' && type.ends_with(kind)) {
      return true;
    }
  }
  return false;
}

std::string RelationshipType(std::string_view kind, bool strict) {
  return std::string(strict ? kStrictRelationships : kTransitionalRelationships) + "/" +
         std::string(kind);
}

std::string RelationshipsPartOf(std::string_view part) {
  const std::string_view directory = DirectoryOf(part);
  const std::string_view name = directory.empty() ? part : part.substr(directory.size() + 1);
  std::string rels = directory.empty() ? std::string() : std::string(directory) + "/";
  return rels + "_rels/" + std::string(name) + ".rels";
}

std::string ResolveTarget(std::string_view source, std::string_view target) {
  // A fragment ends the name; an escaped "#" is part of it.
  std::string decoded = PercentDecoded(target.substr(0, target.find('#')));
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> segments;
  auto push_path = [&segments](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      const std::string_view segment = path.substr(start, slash - start);
      if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.emplace_back(segment);
      }
      start = slash + 1;
    }
  };
  if (decoded.empty() || decoded.front() != '/') push_path(DirectoryOf(source));
  push_path(decoded);
  std::string part;
  for (const std::string& segment : segments) {
    if (!part.empty()) part += '/';
    part += segment;
  }
  return part;
}

std::string RelativeTarget(std::string_view source, std::string_view part) {
  const std::string_view directory = DirectoryOf(source);
  if (!directory.empty() && part.starts_with(directory) && part.size() > directory.size() &&
      part[directory.size()] == '/') {
    return std::string(part.substr(directory.size() + 1));
  }
  return "/" + std::string(part);
}

const Relationship* Relationships::Find(std::string_view id) const {
  for (const Relationship& r : list) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

const Relationship* Relationships::FindType(std::string_view kind) const {
  for (const Relationship& r : list) {
    if (IsRelationshipType(r.type, kind)) return &r;
  }
  return nullptr;
}

std::string Relationships::UnusedId() const {
  std::set<std::string> used;
  for (const Relationship& r : list) used.insert(r.id);
  for (size_t n = list.size() + 1;; ++n) {
    std::string id = "rId" + std::to_string(n);
    if (!used.count(id)) return id;
  }
}

Relationships ParseRelationships(const std::string& part, std::string_view content,
                                 std::string_view source) {
  RootChildren children(kPackageRelationships, "Relationships");
  const bool utf8 = ParseXml(part, content, children);
  if (children.bad_root_) throw DamagedData("部件 '" + part + "' 不是关系部件");
  Relationships rels;
  rels.utf8 = utf8;
  rels.prefix = children.prefix_;
  rels.empty_root = children.empty_root_;
  rels.root_span = {children.root_start_.offset, children.root_end_};
  rels.end_tag = children.end_tag_;
  for (const RootChildren::Child& child : children.children_) {
    if (child.local != "Relationship") continue;
    Relationship r;
    r.id = AttributeOf(child, "Id");
    r.type = AttributeOf(child, "Type");
    r.external = AttributeOf(child, "TargetMode") == "External";
    if (!r.external) r.target = ResolveTarget(source, AttributeOf(child, "Target"));
    r.span = child.span;
    rels.list.push_back(std::move(r));
  }
  return rels;
}

ByteEdits AddRelationship(const Relationships& rels, std::string_view type,
                          std::string_view target) {
  return {AppendToRoot(rels.empty_root, rels.root_span, rels.end_tag, rels.prefix, "Relationships",
                       "<" + Prefixed(rels.prefix, "Relationship") + " Id=\"" + rels.UnusedId() +
                           "\" Type=\"" + EscapeAttribute(type) + "\" Target=\"" +
                           EscapeAttribute(target) + "\"/>")};
}

ByteEdits RemoveRelationships(const Relationships& rels, std::string_view kind) {
  ByteEdits edits;
  for (const Relationship& rel : rels.list) {
    if (IsRelationshipType(rel.type, kind)) {
      edits.push_back({rel.span.begin, rel.span.end - rel.span.begin, ""});
    }
  }
  return edits;
}

std::string ContentTypes::TypeOf(std::string_view part) const {
  if (const Entry* entry = FindOverride(part)) return entry->type;
  const size_t dot = part.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string extension = AsciiLower(part.substr(dot + 1));
  for (const Entry& entry : defaults) {
    if (entry.key == extension) return entry.type;
  }
  return {};
}

const ContentTypes::Entry* ContentTypes::FindOverride(std::string_view part) const {
  const std::string key = AsciiLower(part);
  for (const Entry& entry : overrides) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

ContentTypes ParseContentTypes(std::string_view content) {
  RootChildren children(kContentTypesNamespace, "Types");
  const bool utf8 = ParseXml("[Content_Types].xml", content, children);
  if (children.bad_root_) throw DamagedData("部件 '[Content_Types].xml' 的内容不对");
  ContentTypes types;
  types.utf8 = utf8;
  types.prefix = children.prefix_;
  types.empty_root = children.empty_root_;
  types.root_span = {children.root_start_.offset, children.root_end_};
  types.end_tag = children.end_tag_;
  for (const RootChildren::Child& child : children.children_) {
    if (child.local == "Default") {
      types.defaults.push_back({AsciiLower(AttributeOf(child, "Extension")),
                                AttributeOf(child, "ContentType"), child.span});
    } else if (child.local == "Override") {
      types.overrides.push_back(
          {AsciiLower(PercentDecoded(AttributeOf(child, "PartName"))
                          .substr(AttributeOf(child, "PartName").starts_with("/") ? 1 : 0)),
           AttributeOf(child, "ContentType"), child.span});
    }
  }
  return types;
}

ByteEdits SetContentType(const ContentTypes& types, std::string_view part, std::string_view type) {
  if (types.TypeOf(part) == type) return {};
  std::string override_element = "<" + Prefixed(types.prefix, "Override") + " PartName=\"/" +
                                 EscapeAttribute(part) + "\" ContentType=\"" +
                                 EscapeAttribute(type) + "\"/>";
  if (const ContentTypes::Entry* old = types.FindOverride(part)) {
    return {{old->span.begin, old->span.end - old->span.begin, std::move(override_element)}};
  }
  return {AppendToRoot(types.empty_root, types.root_span, types.end_tag, types.prefix, "Types",
                       std::move(override_element))};
}

ByteEdits RemoveOverride(const ContentTypes& types, std::string_view part) {
  const ContentTypes::Entry* entry = types.FindOverride(part);
  if (entry == nullptr) return {};
  return {{entry->span.begin, entry->span.end - entry->span.begin, ""}};
}

std::string Prefixed(std::string_view prefix, std::string_view local) {
  if (prefix.empty()) return std::string(local);
  return std::string(prefix) + ":" + std::string(local);
}

}  // namespace everysheet::xlsx
