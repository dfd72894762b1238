// docs/commands.md against the code: its command table lists the words of
// the command table in src/link/commands.cpp, in the same order and with the
// same checks, and every word there is the one the lookup finds. The
// examples the document gives read as it says, and the header names every
// out code it lists.
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "common/numbers.h"
#include "link/commands.h"
#include "link/setting_commands.h"
#include "link/slots.h"

namespace {

// The path is relative to TVKAPI_SOURCE_DIR. A file that cannot be opened gives an empty string
// instead of an error, so the callers find no rows and their count assertions report it.
std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(TVKAPI_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// checks holds the Checks enumerator without its "Checks::k" prefix. For example "Checks::kSlot"
// is stored as "Slot".
struct CodeRow {
    std::string word;
    int number;
    std::string checks;
};

// The rows of kCommands, as the source spells them.
std::vector<CodeRow> CodeTable() {
    // The table is the text from "kCommands[] = {" up to the next "};". If either marker is
    // missing the result is an empty list.
    const std::string source = ReadSource("src/link/commands.cpp");
    const size_t begin = source.find("kCommands[] = {");
    const size_t end = source.find("};", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    const std::string table = source.substr(begin, end - begin);
    // Only rows written as {"word", number, Checks::kName, are matched. A row spelled another way
    // is silently skipped, and the test's row count then catches it.
    const std::regex row(R"re(\{"(\w+)",\s*(\d+),\s*Checks::k(\w+),)re");
    std::vector<CodeRow> rows;
    for (std::sregex_iterator m(table.begin(), table.end(), row), none; m != none; ++m) {
        rows.push_back({(*m)[1], std::stoi((*m)[2]), (*m)[3]});
    }
    return rows;
}

// Only spaces are trimmed. A cell made only of spaces becomes empty.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The cells of the rows of the table headed "| word | parameter |".
std::vector<std::vector<std::string>> DocTable() {
    // Only the first table whose heading starts with "| word | parameter |" is read. Its separator
    // line is skipped, and reading stops at the first line that is empty or does not start with
    // '|'.
    std::istringstream doc(ReadSource("docs/commands.md"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(doc, line)) {
        if (line.rfind("| word | parameter |", 0) == 0) {
            inTable = true;
            std::getline(doc, line);  // the separator
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        // Dropping the leading '|' makes cell 0 the word column. getline yields no empty cell
        // after a trailing '|'.
        std::istringstream cellText(line.substr(1));
        std::string cell;
        while (std::getline(cellText, cell, '|')) cells.push_back(Trim(cell));
        rows.push_back(cells);
    }
    return rows;
}

// NeedsText gives the text the sixth doc column must hold for each checks name. An unknown name
// gives a text no cell holds, so the mismatch names it.
std::string NeedsText(const std::string& checks) {
    if (checks == "None") return "any slot";
    if (checks == "Own") return "open slot (own check)";
    if (checks == "Slot") return "open slot";
    if (checks == "SlotAndIdentity") return "open slot, identity";
    return "unknown checks " + checks;
}

TEST(CommandDocs, ListTheCommandTableOfTheCode) {
    const std::vector<CodeRow> code = CodeTable();
    // There should be 31 rows. A parse failure shows up here as a wrong count rather than as later
    // index errors.
    ASSERT_EQ(code.size(), 31u) << "the rows of kCommands in src/link/commands.cpp did not parse";
    // Each word's lookup must give the number in its own row.
    for (const CodeRow& row : code) EXPECT_EQ(tvk::link::LookupCommand(row.word.c_str()), row.number) << row.word;

    const auto doc = DocTable();
    ASSERT_EQ(doc.size(), code.size()) << "docs/commands.md lists another number of words";
    for (size_t i = 0; i < code.size(); ++i) {
        // At least six cells are needed because column 5, the needs column, is read.
        ASSERT_GE(doc[i].size(), 6u) << "row " << i << " of docs/commands.md";
        EXPECT_EQ(doc[i][0], "`" + code[i].word + "`") << "row " << i;
        EXPECT_EQ(doc[i][5], NeedsText(code[i].checks)) << code[i].word;
    }
}

TEST(CommandDocs, GiveTheVersionTextAsAnswered) {
    std::string escaped;
    // The doc shows tabs of kVersionText as the two characters \t, so the text is escaped the same
    // way before comparing.
    for (const char* c = tvk::log::kVersionText; *c != '\0'; ++c) escaped += *c == '\t' ? "\\t" : std::string(1, *c);
    for (const auto& row : DocTable()) {
        if (row[0] == "`GetVersion`") {
            // Column 2 holds the answer text between backticks.
            EXPECT_EQ(row[2], "`" + escaped + "`");
            return;
        }
    }
    FAIL() << "no GetVersion row";
}

// The cells of the command table's row of `word`.
std::vector<std::string> DocRow(const std::string& word) {
    for (const auto& row : DocTable()) {
        // Rows with fewer than six cells are passed over. An empty result means the word was not
        // found, and every caller asserts against that.
        if (row.size() >= 6 && row[0] == "`" + word + "`") return row;
    }
    return {};
}

TEST(CommandDocs, AddressExamplesReadAsTold) {
    const std::vector<std::string> row = DocRow("SetClientIP");
    ASSERT_FALSE(row.empty());
    // taken tells whether CheckIpText accepts the text, that is, whether it returns 0.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"0x7f.0.0.1", true}, {"010.0.0.1", true}, {"1.2.3.4 ", true},         {" 1.2.3.4", false},
        {"300.1.1.1", false}, {"a.b.c.d", false},  {"255.255.255.255", false},
    };
    for (const auto& c : cases) {
        EXPECT_NE(row[1].find(std::string(c.text[0] == ' ' || c.text[std::strlen(c.text) - 1] == ' ' ? "`" : "") +
                              c.text),
                  std::string::npos)
            << "the SetClientIP row does not give " << c.text;
        EXPECT_EQ(tvk::link::CheckIpText(c.text) == 0, c.taken) << "'" << c.text << "'";
    }
    // The row must also state the 19-character limit.
    EXPECT_NE(row[1].find("first 19 characters"), std::string::npos);
}

TEST(CommandDocs, GetOptReadsItsIndexAsTold) {
    const std::vector<std::string> row = DocRow("GetOpt");
    ASSERT_FALSE(row.empty());
    const struct {
        const char* text;
        int32_t index;
    } cases[] = {{" 1", 1}, {"1x", 1}, {"-1", -1}, {"x", 0}};
    for (const auto& c : cases) {
        // Strtol32 in base 10 skips leading spaces and stops at the first non-digit. So " 1" and
        // "1x" both give 1, and "x" gives 0.
        EXPECT_EQ(tvk::numbers::Strtol32(c.text, std::strlen(c.text), 10), c.index) << "'" << c.text << "'";
    }
    // Only the first three cases must be shown in the doc, each quoted inside backticks.
    for (const char* shown : {"`\" 1\"`", "`\"1x\"`", "`\"-1\"`"})
        EXPECT_NE(row[1].find(shown), std::string::npos) << shown;
    EXPECT_NE(row[1].find("0..15"), std::string::npos);
    // The doc's range 0..15 agrees with 16 operation names.
    EXPECT_EQ(tvk::link::kOpNameCount, 16);
}

TEST(CommandDocs, ReportedTextsAreCutAsTold) {
    // kShortTextSize counts the terminator, which leaves the 19 characters the rows promise.
    ASSERT_EQ(tvk::link::kShortTextSize - 1, 19);
    for (const char* word : {"GetClientIP", "GetServerIP", "GetDevSN"}) {
        const std::vector<std::string> row = DocRow(word);
        ASSERT_FALSE(row.empty()) << word;
        EXPECT_NE(row[2].find("cut to 19 characters"), std::string::npos) << word;
    }
}

// Every out code of the document's tables has a name in the header.
TEST(CommandDocs, TheHeaderNamesEveryOutCode) {
    const std::string header = ReadSource("include/tvkapi.h");
    std::set<int> named;
    // Only constants written as "TVKAPI_CODE_NAME = number" are collected.
    const std::regex constant(R"re(TVKAPI_CODE_\w+ = (-?\d+))re");
    for (std::sregex_iterator m(header.begin(), header.end(), constant), none; m != none; ++m) {
        named.insert(std::stoi((*m)[1]));
    }
    ASSERT_FALSE(named.empty()) << "no TVKAPI_CODE_ constants in include/tvkapi.h";

    // The out code column of each table: the command table's fourth, the
    // others' last; numbers other than 0 and report sub-types.
    std::istringstream doc(ReadSource("docs/commands.md"));
    std::set<int> listed;
    // A column of -1 means the next table line is a heading. Any line outside a table resets it,
    // so every table finds its own "out code" column.
    int column = -1;
    for (std::string line; std::getline(doc, line);) {
        if (line.empty() || line[0] != '|') {
            column = -1;
            continue;
        }
        std::vector<std::string> cells;
        std::istringstream cellText(line.substr(1));
        for (std::string cell; std::getline(cellText, cell, '|');) cells.push_back(Trim(cell));
        if (column < 0) {  // a heading
            for (size_t i = 0; i < cells.size(); ++i) {
                // If a heading repeats "out code", the last such cell wins.
                if (cells[i] == "out code") column = static_cast<int>(i);
            }
            continue;
        }
        // Separator rows, and rows too short to reach the column, give no codes.
        if (static_cast<size_t>(column) >= cells.size() || cells[0].rfind("---", 0) == 0) continue;
        // Numbers that stand as codes: not inside `...` and not "file 0".
        const std::string text = std::regex_replace(cells[column], std::regex("`[^`]*`|file \\d"), "");
        // A number counts only when it does not follow a letter, digit, underscore or dot. This
        // keeps digits inside words and the later parts of dotted texts out.
        const std::regex number(R"re((^|[^\w.])(-?\d+)\b)re");
        for (std::sregex_iterator m(text.begin(), text.end(), number), none; m != none; ++m) {
            const int value = std::stoi((*m)[2]);
            // 0 is left out because it needs no name.
            if (value != 0) listed.insert(value);
        }
    }
    // These codes must be found at all, which guards the parsing itself. Otherwise an empty listed
    // set would pass the loop below.
    for (const int expected : {128, 129, 130, 149, -2, -19, -20, -14}) {
        EXPECT_TRUE(listed.count(expected)) << expected << " was not found in docs/commands.md (the test's parsing)";
    }
    for (const int value : listed)
        EXPECT_TRUE(named.count(value)) << "out code " << value << " has no TVKAPI_CODE_ name";
}

}  // namespace
