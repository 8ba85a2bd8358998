// Small BIFF8 workbooks and compound files built in memory, for the engine's tests and the
// fuzzer's seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace everysheet::xls::testing {

// One record: type, data.
std::string Rec(uint16_t type, const std::string& data);
std::string U16(uint32_t v);
std::string U32(uint32_t v);

// A compound file (version 3, 512-byte sectors) holding |streams| in its root storage; streams
// shorter than 4096 bytes go into the small-stream container.
std::string BuildCompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams);

// A BIFF8 Workbook stream: globals with the shared strings |sst| (compressed text), one
// BOUNDSHEET8 per sheet, and each sheet's cell records |sheets[i].second| between its BOF,
// DIMENSIONS and EOF.
std::string BuildWorkbookStream(const std::vector<std::string>& sst,
                                const std::vector<std::pair<std::string, std::string>>& sheets);
// The same with |sst_record| (the SST record and its CONTINUE records, headers included) as the
// shared string table.
std::string BuildWorkbookStreamWithSst(
    const std::string& sst_record, const std::vector<std::pair<std::string, std::string>>& sheets);

// Cell records.
std::string LabelSst(uint16_t row, uint16_t column, uint32_t index, uint16_t xf = 15);
std::string Number(uint16_t row, uint16_t column, double value, uint16_t xf = 15);
std::string Row(uint16_t row, uint16_t first_column, uint16_t end_column);

}  // namespace everysheet::xls::testing
