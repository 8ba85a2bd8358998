#!/usr/bin/python3
"""The benchmark's job done with openpyxl: load the workbook, count up A10 on every worksheet
from 1 with the template 第%d周, save it in place."""

import sys

import openpyxl

path = sys.argv[1]
workbook = openpyxl.load_workbook(path)
for number, sheet in enumerate(workbook.worksheets, start=1):
    sheet['A10'] = f'第{number}周'
workbook.save(path)
