/*
 * Checks how SplitOpList turns a 360-byte operation-list field into sixteen 20-byte names. The
 * helper pads the field with NULs, or with 'z' when no terminator is wanted, and fills the names
 * with 0x55 so bytes never written stand out. It then drops trailing empty names before comparing.
 * The expected results put Auto first, followed by the list's comma-separated entries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/project_load.h"
#include "link/slots.h"

namespace {

std::vector<std::string> Split(const std::string& list, bool nul = true) {
    uint8_t field[360];
    // With nul false the 'z' padding leaves the field without a terminator, so the parser has to
    // stop at the field's end.
    std::memset(field, nul ? 0 : 'z', sizeof(field));
    std::memcpy(field, list.data(), std::min<size_t>(list.size(), sizeof(field)));
    char names[16][20];
    std::memset(names, 0x55, sizeof(names));
    tvk::link::SplitOpList(field, names);
    std::vector<std::string> out;
    // strnlen with 20 keeps a name that lacks a NUL from reading past its 20-byte row into the
    // next.
    for (auto& n : names) out.emplace_back(n, strnlen(n, 20));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

TEST(OpList, SplitsAtCommasBehindAuto) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("Read,Erase,,Verify"), (V{"Auto", "Read", "Erase", "", "Verify"}));
    EXPECT_EQ(Split(""), (V{"Auto"}));
    // An empty name before the first comma is kept, while the empty one after the last comma is
    // trimmed away by Split.
    EXPECT_EQ(Split(",x,"), (V{"Auto", "", "x"}));
    EXPECT_EQ(Split(" Blank Check "), (V{"Auto", " Blank Check "}));
    // Names are cut to 19 characters; names beyond the 15th are dropped.
    EXPECT_EQ(Split(std::string(30, 'L') + ",b"), (V{"Auto", std::string(19, 'L'), "b"}));
    std::string many;
    // Twenty names are written, but only n1 to n15 fit after Auto, so the result stops at 16
    // entries.
    for (int i = 1; i <= 20; ++i) many += "n" + std::to_string(i) + ",";
    const V split = Split(many);
    ASSERT_EQ(split.size(), 16u);
    EXPECT_EQ(split[15], "n15");
}

TEST(OpList, ListWithoutNulKeepsNamesBeforeItsLastComma) {
    std::string list = "a,b,";
    // "a,b," plus 356 'c's fills all 360 bytes, and the run of c has no comma after it, so only a
    // and b follow Auto.
    list += std::string(356, 'c');  // fills the field, no NUL
    const auto split = Split(list, false);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[2], "b");
}

}  // namespace
