"""Makes and reads the small workbooks of the window's whole-run test (openpyxl).

  workbook_tool.py make PATH [na]   three worksheets; A10 holds "a", "b", "c", B1 the number
                                    42 and B2 "keep"; with "na", worksheet 2's A10 holds #N/A
  workbook_tool.py dump PATH        prints each worksheet's A10, B1 and B2 as JSON lines
"""

import json
import sys

import openpyxl


def make(path, with_na):
    book = openpyxl.Workbook()
    for index, text in enumerate(["a", "b", "c"]):
        sheet = book.active if index == 0 else book.create_sheet()
        sheet.title = f"第{index + 1}周"
        sheet["A10"] = text
        sheet["B1"] = 42
        sheet["B2"] = "keep"
    if with_na:
        cell = book.worksheets[1]["A10"]
        cell.value = "#N/A"
        cell.data_type = "e"
    book.save(path)


def dump(path):
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        print(json.dumps([sheet["A10"].value, sheet["B1"].value, sheet["B2"].value],
                         ensure_ascii=False))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "na")
    else:
        dump(sys.argv[2])
