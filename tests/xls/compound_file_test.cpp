#include "xls/compound_file.h"

#include <gtest/gtest.h>

namespace everysheet::xls {
namespace {}  // namespace
}  // namespace everysheet::xls
