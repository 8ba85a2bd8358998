// How a relationship's Target names a part: relative to its source, with "." and "..",
// backslashes, fragments and %XX escapes; and what a save writes into relationships and content
// types parts, compared whole.
#include "xlsx/opc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/xlsx/test_package.h"

namespace everysheet::xlsx {
namespace {

TEST(ResolveTargetTest, NamesThePartATargetPointsAt) {
  struct Case {
    const char* source;
    const char* target;
    const char* part;
  } cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "./worksheets/./sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "../tables/table1.xml", "xl/tables/table1.xml"},
      {"xl/workbook.xml", "../../../customXml/item1.xml", "customXml/item1.xml"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},  // the package's own relationships
      {"xl/workbook.xml", "worksheets\\sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "worksheets/sheet1.xml#A1", "xl/worksheets/sheet1.xml"},
      // %XX escapes, in either case, of ASCII and of UTF-8 bytes.
      {"xl/workbook.xml", "worksheets/sheet%201.xml", "xl/worksheets/sheet 1.xml"},
      {"xl/workbook.xml", "worksheets/%E7%AC%AC1%E5%91%A8.xml", "xl/worksheets/第1周.xml"},
      {"xl/workbook.xml", "worksheets/%e7%ac%ac1%e5%91%a8.xml", "xl/worksheets/第1周.xml"},
      // An escaped "#" is part of the name, not the start of a fragment.
      {"xl/workbook.xml", "worksheets/a%23b.xml", "xl/worksheets/a#b.xml"},
      // What is no escape stays as it is.
      {"xl/workbook.xml", "worksheets/100%.xml", "xl/worksheets/100%.xml"},
      {"xl/workbook.xml", "worksheets/a%4.xml", "xl/worksheets/a%4.xml"},
      {"xl/workbook.xml", "worksheets/a%G1.xml", "xl/worksheets/a%G1.xml"},
      {"xl/workbook.xml", "worksheets/a%4", "xl/worksheets/a%4"},
      {"xl/workbook.xml", "worksheets/a%41", "xl/worksheets/aA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveTarget(c.source, c.target), c.part) << c.source << " -> " << c.target;
  }
}

constexpr char kRels[] = R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr char kTypes[] = R"(xmlns="http://schemas.openxmlformats.org/package/2006/content-types")";
constexpr char kSst[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";

// The whole relationships part after the edit, against the part as it must read.
TEST(RelationshipsWrite, AddsAndRemovesRelationshipsLeavingTheRestAsItWas) {
  const std::string sheet = std::string(kRel) + "worksheet";
  const std::string strings = std::string(kRel) + "sharedStrings";
  const std::string chain = std::string(kRel) + "calcChain";
  const struct {
    const char* what;
    std::string before;
    std::function<ByteEdits(const Relationships&)> edit;
    std::string after;
  } cases[] = {
      {"added last, with an Id not in use",
       "<?xml version=\"1.0\"?>\r\n<Relationships " + std::string(kRels) +
           "><Relationship Id=\"rId1\" Type=\"" + sheet +
           "\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId3\" Type=\"" + sheet +
           "\" Target=\"worksheets/sheet2.xml\"/></Relationships>",
       [&](const Relationships& rels) {
         return AddRelationship(rels, strings, "strings & more.xml");
       },
       "<?xml version=\"1.0\"?>\r\n<Relationships " + std::string(kRels) +
           "><Relationship Id=\"rId1\" Type=\"" + sheet +
           "\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId3\" Type=\"" + sheet +
           "\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId4\" Type=\"" + strings +
           "\" Target=\"strings &amp; more.xml\"/></Relationships>"},
      {"added into an empty root, which keeps its own start tag",
       "<Relationships " + std::string(kRels) + " />",
       [&](const Relationships& rels) { return AddRelationship(rels, strings, "s.xml"); },
       "<Relationships " + std::string(kRels) + " ><Relationship Id=\"rId1\" Type=\"" + strings +
           "\" Target=\"s.xml\"/></Relationships>"},
      {"added with the root's prefix",
       "<p:Relationships xmlns:p=\"http://schemas.openxmlformats.org/package/2006/"
       "relationships\"/>",
       [&](const Relationships& rels) { return AddRelationship(rels, strings, "s.xml"); },
       "<p:Relationships xmlns:p=\"http://schemas.openxmlformats.org/package/2006/"
       "relationships\"><p:Relationship Id=\"rId1\" Type=\"" +
           strings + "\" Target=\"s.xml\"/></p:Relationships>"},
      {"every calcChain relationship removed, nothing else",
       "<Relationships " + std::string(kRels) + "><Relationship Id=\"a\" Type=\"" + chain +
           "\" Target=\"calcChain.xml\"/><Relationship Id=\"b\" Type=\"" + sheet +
           "\" Target=\"calcChain.xml\"/><Relationship Id=\"c\" Type=\"" + chain +
           "\" Target=\"c2.xml\"></Relationship></Relationships>",
       [](const Relationships& rels) { return RemoveRelationships(rels, "calcChain"); },
       "<Relationships " + std::string(kRels) + "><Relationship Id=\"b\" Type=\"" + sheet +
           "\" Target=\"calcChain.xml\"/></Relationships>"},
  };
  for (const auto& c : cases) {
    const Relationships rels =
        ParseRelationships("xl/_rels/workbook.xml.rels", c.before, "xl/workbook.xml");
    EXPECT_EQ(ApplyEdits(c.before, c.edit(rels)), c.after) << c.what;
  }
}

TEST(ContentTypesWrite, GivesAPartItsTypeOnceAndRemovesOverrides) {
  const std::string head = "<Types " + std::string(kTypes) +
                           "><Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  const std::string sst = std::string(kSst);
  const struct {
    const char* what;
    std::string before;
    std::function<ByteEdits(const ContentTypes&)> edit;
    std::string after;
  } cases[] = {
      {"a new Override last", head + "</Types>",
       [&](const ContentTypes& types) {
         return SetContentType(types, "xl/sharedStrings.xml", sst);
       },
       head + "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + sst + "\"/></Types>"},
      {"an Override of another type rewritten, not doubled",
       head +
           "<Override PartName=\"/XL/sharedStrings.xml\" ContentType=\"application/xml\"/></Types>",
       [&](const ContentTypes& types) {
         return SetContentType(types, "xl/sharedStrings.xml", sst);
       },
       head + "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + sst + "\"/></Types>"},
      {"nothing when the part has the type already, by its extension",
       "<Types " + std::string(kTypes) + "><Default Extension=\"sst\" ContentType=\"" + sst +
           "\"/></Types>",
       [&](const ContentTypes& types) { return SetContentType(types, "xl/strings.sst", sst); },
       "<Types " + std::string(kTypes) + "><Default Extension=\"sst\" ContentType=\"" + sst +
           "\"/></Types>"},
      {"an empty root with a prefix keeps its start tag",
       "<t:Types xmlns:t=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
       [&](const ContentTypes& types) { return SetContentType(types, "xl/s.xml", sst); },
       "<t:Types xmlns:t=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<t:Override PartName=\"/xl/s.xml\" ContentType=\"" +
           sst + "\"/></t:Types>"},
      {"the calculation chain's Override removed, matched as the part name is decoded",
       head + "<Override PartName=\"/xl/calc%43hain.xml\" ContentType=\"x\"/>"
              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"y\"/></Types>",
       [](const ContentTypes& types) { return RemoveOverride(types, "xl/calcChain.xml"); },
       head + "<Override PartName=\"/xl/workbook.xml\" ContentType=\"y\"/></Types>"},
      {"nothing to remove", head + "</Types>",
       [](const ContentTypes& types) { return RemoveOverride(types, "xl/calcChain.xml"); },
       head + "</Types>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyEdits(c.before, c.edit(ParseContentTypes(c.before))), c.after) << c.what;
  }
}

}  // namespace
}  // namespace everysheet::xlsx
