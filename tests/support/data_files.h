// Test support: the data files of tests/data, shared by the Linux tests and
// the Windows test host (tests/win32/door_host.c).
#ifndef VENDORIA_TESTS_SUPPORT_DATA_FILES_H_
#define VENDORIA_TESTS_SUPPORT_DATA_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The path of `name` in tests/data.
std::string TestDataPath(const std::string& name);

// A table file: one row per line, its fields joined by "|"; empty lines and
// lines that start with "#" are skipped. Adds a test failure when the file
// cannot be read.
using TableRow = std::vector<std::string>;
std::vector<TableRow> ReadTable(const std::string& path);

// A file of hex bytes ("#" starts a comment), as bytes.
std::vector<uint8_t> ReadHexFile(const std::string& path);

// `bytes` in the form ReadHexFile reads, 16 to a line, each record of
// `record_size` bytes under a "# record N" line.
std::string HexText(const std::vector<uint8_t>& bytes, size_t record_size);

}  // namespace testsupport

#endif  // VENDORIA_TESTS_SUPPORT_DATA_FILES_H_
