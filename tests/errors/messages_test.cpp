// The generated message tables against their source, tools/messages.txt: a text edited in one
// place only, a code renamed or renumbered in the header, or a row added without regenerating
// (tools/gen_messages.py) fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "errors/error_manager.h"

namespace tarnel {
namespace {

struct Row {
  std::string name, text;
};

// Uses EXPECT, as ASSERT cannot return from a function with a result. An unreadable file thus
// records a failure and yields an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// code -> name and text, as the generator reads the list.
std::map<int, Row> message_list() {
  std::map<int, Row> rows;
  std::istringstream in(read_text(std::filesystem::path(TARNEL_SOURCE_DIR) / "tools/messages.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first two tabs separate fields, so later ones stay in the text. Without any tab,
    // tab1 is npos and tab1 + 1 wraps to 0; the second search then fails too, and testing tab2
    // covers both cases.
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    EXPECT_NE(tab2, std::string::npos) << "malformed line: " << line;
    if (tab2 == std::string::npos) continue;
    int code = std::stoi(line.substr(0, tab1));
    EXPECT_EQ(rows.count(code), 0u) << "code " << code << " listed twice";
    rows[code] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
  }
  return rows;
}

TEST(MessageTables, TextsMatchTheList) {
  const std::map<int, Row> rows = message_list();
  ASSERT_FALSE(rows.empty());
  // A code without a row gives an empty string, the same as a null table entry below, so gaps have
  // to agree on both sides.
  auto listed = [&](int code) {
    auto it = rows.find(code);
    return it == rows.end() ? std::string() : it->second.text;
  };
  for (int code = 0; code < DECODER_MESSAGE_COUNT; ++code) {
    const char* table = decoder_messages[code];
    EXPECT_EQ(table == nullptr ? std::string() : std::string(table), listed(code))
        << "decoder message " << code;
    if (table != nullptr) {
      // An empty text would pass the comparison above as if it were null.
      EXPECT_NE(table[0], '\0') << code << ": empty text instead of null";
    }
  }
  // The table has one more element after its last code, and it must be null.
  EXPECT_EQ(decoder_messages[DECODER_MESSAGE_COUNT], nullptr);
  for (int code = FIRST_APPLICATION_MESSAGE; code <= LAST_APPLICATION_MESSAGE; ++code) {
    const char* table = application_messages[code - FIRST_APPLICATION_MESSAGE];
    EXPECT_EQ(table == nullptr ? std::string() : std::string(table), listed(code))
        << "application message " << code;
  }
  // The loops above visit only codes within the two ranges; a row outside them would otherwise go
  // unnoticed.
  for (const auto& [code, row] : rows) {
    EXPECT_TRUE((code >= 0 && code < DECODER_MESSAGE_COUNT) ||
                (code >= FIRST_APPLICATION_MESSAGE && code <= LAST_APPLICATION_MESSAGE))
        << "code " << code << " lies outside both tables";
  }
}

TEST(MessageTables, CodeNamesMatchTheList) {
  const std::map<int, Row> rows = message_list();
  const std::string header =
      read_text(std::filesystem::path(TARNEL_SOURCE_DIR) / "src/errors/message_codes.h");
  std::map<int, std::string> declared;
  // Sees an enumerator only if it starts its line and has a decimal value followed by a comma.
  const std::regex entry(R"(^\s*(\w+)\s*=\s*(\d+),)");
  std::istringstream in(header);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) {
      int code = std::stoi(m[2]);
      EXPECT_EQ(declared.count(code), 0u) << "code " << code << " declared twice";
      declared[code] = m[1];
    }
  }
  for (const auto& [code, row] : rows) {
    // The count is tested first because declared[code] would insert an empty name for a missing
    // code, which the next loop would then visit.
    EXPECT_EQ(declared.count(code) ? declared[code] : "(none)", row.name) << "code " << code;
  }
  // The opposite direction: names were compared above, so only codes absent from the list remain
  // to be found.
  for (const auto& [code, name] : declared) {
    EXPECT_EQ(rows.count(code), 1u) << name << " = " << code << " is not in the list";
  }
}

}  // namespace
}  // namespace tarnel
