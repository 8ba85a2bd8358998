// The package conventions a workbook is built on: namespaces, relationships between parts and
// the content types of parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deflate/byte_edit.h"
#include "xlsx/xml_parser.h"

namespace everysheet::xlsx {

// SpreadsheetML, in its transitional and its strict namespace.
bool IsSpreadsheetNamespace(std::string_view uri);
bool IsStrictSpreadsheetNamespace(std::string_view uri);
std::string_view SpreadsheetNamespace(bool strict);
// The namespace of r:id attributes, transitional or strict.
bool IsRelationshipAttributeNamespace(std::string_view uri);
// Whether |type| is the relationship type named |kind| ("worksheet", "sharedStrings", …) in the
// transitional or the strict vocabulary.
bool IsRelationshipType(std::string_view type, std::string_view kind);
// The full type for |kind| in the vocabulary of a strict or a transitional package.
std::string RelationshipType(std::string_view kind, bool strict);

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml"; "_rels/.rels" for the package ("").
std::string RelationshipsPartOf(std::string_view part);
// The part a relationship of |source| with Target |target| points at (part name, no leading
// '/'), with ".." resolved and %XX decoded.
std::string ResolveTarget(std::string_view source, std::string_view target);
// The Target to write in a relationship of |source| pointing at |part|.
std::string RelativeTarget(std::string_view source, std::string_view part);

// Where an element lies: from its start tag to the end of its end tag.
struct ElementSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct Relationship {
  std::string id;
  std::string type;
  std::string target;  // resolved part name; empty for external targets
  bool external = false;
  ElementSpan span;
};

// A relationships part. end_tag is where new relationships go (the offset of the root's end
// tag); for an empty-element root, root_span covers it all and end_tag is unset.
struct Relationships {
  std::vector<Relationship> list;
  bool utf8 = true;
  std::string prefix;
  bool empty_root = false;
  ElementSpan root_span;
  uint64_t end_tag = 0;

  const Relationship* Find(std::string_view id) const;
  const Relationship* FindType(std::string_view kind) const;
  // An Id not yet in use.
  std::string UnusedId() const;
};

Relationships ParseRelationships(const std::string& part, std::string_view content,
                                 std::string_view source);

// What a save writes into a relationships part, as edits of the content |rels| was parsed from.
// A relationship of |type| to |target| (the Target as written) with an Id not yet in use, last in
// the part.
ByteEdits AddRelationship(const Relationships& rels, std::string_view type,
                          std::string_view target);
// Every relationship whose type is the one named |kind| ("calcChain", …) removed.
ByteEdits RemoveRelationships(const Relationships& rels, std::string_view kind);

struct ContentTypes {
  struct Entry {
    std::string key;  // extension or part name, lower case
    std::string type;
    ElementSpan span;
  };
  std::vector<Entry> defaults;
  std::vector<Entry> overrides;
  bool utf8 = true;
  std::string prefix;
  bool empty_root = false;
  ElementSpan root_span;
  uint64_t end_tag = 0;

  std::string TypeOf(std::string_view part) const;
  const Entry* FindOverride(std::string_view part) const;
};

ContentTypes ParseContentTypes(std::string_view content);

// What a save writes into [Content_Types].xml, as edits of the content |types| was parsed from.
// |part| gets the content type |type|: nothing to do when it has that type already, its Override
// rewritten when it has another, else a new Override last in the part.
ByteEdits SetContentType(const ContentTypes& types, std::string_view part, std::string_view type);
// The Override of |part| removed, if it has one.
ByteEdits RemoveOverride(const ContentTypes& types, std::string_view part);

// Content of a new element inserted into a part whose root element uses |prefix|.
std::string Prefixed(std::string_view prefix, std::string_view local);

}  // namespace everysheet::xlsx
