// docs/commands.md against the code: its command table lists the words of
// the command table in src/link/commands.cpp, in the same order and with the
// same checks, and every word there is the one the lookup finds.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/commands.h"
#include "common/log.h"

namespace {

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(TVKAPI_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CodeRow {
    std::string word;
    int number;
    std::string checks;
};

// The rows of kCommands, as the source spells them.
std::vector<CodeRow> CodeTable() {
    const std::string source = ReadSource("src/link/commands.cpp");
    const size_t begin = source.find("kCommands[] = {");
    const size_t end = source.find("};", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    const std::string table = source.substr(begin, end - begin);
    const std::regex row(R"re(\{"(\w+)",\s*(\d+),\s*Checks::k(\w+),)re");
    std::vector<CodeRow> rows;
    for (std::sregex_iterator m(table.begin(), table.end(), row), none; m != none; ++m) {
        rows.push_back({(*m)[1], std::stoi((*m)[2]), (*m)[3]});
    }
    return rows;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The cells of the rows of the table headed "| word | parameter |".
std::vector<std::vector<std::string>> DocTable() {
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
        std::istringstream cellText(line.substr(1));
        std::string cell;
        while (std::getline(cellText, cell, '|')) cells.push_back(Trim(cell));
        rows.push_back(cells);
    }
    return rows;
}

std::string NeedsText(const std::string& checks) {
    if (checks == "None") return "any slot";
    if (checks == "Own") return "open slot (own check)";
    if (checks == "Slot") return "open slot";
    if (checks == "SlotAndIdentity") return "open slot, identity";
    return "unknown checks " + checks;
}

TEST(CommandDocs, ListTheCommandTableOfTheCode) {
    const std::vector<CodeRow> code = CodeTable();
    ASSERT_EQ(code.size(), 31u) << "the rows of kCommands in src/link/commands.cpp did not parse";
    for (const CodeRow& row : code) EXPECT_EQ(tvk::link::LookupCommand(row.word.c_str()), row.number) << row.word;

    const auto doc = DocTable();
    ASSERT_EQ(doc.size(), code.size()) << "docs/commands.md lists another number of words";
    for (size_t i = 0; i < code.size(); ++i) {
        ASSERT_GE(doc[i].size(), 6u) << "row " << i << " of docs/commands.md";
        EXPECT_EQ(doc[i][0], "`" + code[i].word + "`") << "row " << i;
        EXPECT_EQ(doc[i][5], NeedsText(code[i].checks)) << code[i].word;
    }
}

TEST(CommandDocs, GiveTheVersionTextAsAnswered) {
    std::string escaped;
    for (const char* c = tvk::log::kVersionText; *c != '\0'; ++c) escaped += *c == '\t' ? "\\t" : std::string(1, *c);
    for (const auto& row : DocTable()) {
        if (row[0] == "`GetVersion`") {
            EXPECT_EQ(row[2], "`" + escaped + "`");
            return;
        }
    }
    FAIL() << "no GetVersion row";
}

}  // namespace
