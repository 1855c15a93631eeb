#include "tests/support/data_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string TestDataPath(const std::string& name) {
  return std::string(VENDORIA_TEST_DATA_DIR) + "/" + name;
}

std::vector<TableRow> ReadTable(const std::string& path) {
  std::vector<TableRow> rows;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return rows;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    TableRow row;
    size_t start = 0;
    for (;;) {
      const size_t bar = line.find('|', start);
      row.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<uint8_t> ReadHexFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<uint8_t> bytes;
  int high = -1;
  bool comment = false;
  for (char c : text) {
    if (c == '#') comment = true;
    if (c == '\n') comment = false;
    if (comment) continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

std::string HexText(const std::vector<uint8_t>& bytes, size_t record_size) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const size_t in_record = record_size == 0 ? i : i % record_size;
    if (record_size != 0 && in_record == 0) {
      text += "# record " + std::to_string(i / record_size) + "\n";
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
    const bool line_end = in_record % 16 == 15 || i + 1 == bytes.size() ||
                          (record_size != 0 && in_record + 1 == record_size);
    text += line_end ? "\n" : " ";
  }
  return text;
}

}  // namespace testsupport
