// The POSIX stand-ins of the installation key, the profile calls and the
// ANSI code page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

namespace {

using namespace tvk::platform;

// TVKAPI_SETUPDIR stands for the installation key. When it is unset the result is kNoKey. When it
// is set, even to an empty value, the result is kOk and dir holds a copy of the value.
TEST(InstallDir, EnvironmentVariableStandsForTheKey) {
    // At 260 bytes, a 259-character value plus its terminator just fits, which makes the two long
    // values below fall on either side of the limit.
    char dir[260];
    ::unsetenv("TVKAPI_SETUPDIR");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kNoKey);
    ::setenv("TVKAPI_SETUPDIR", "", 1);
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "");
    ::setenv("TVKAPI_SETUPDIR", "C:\\Program Files\\tq58", 1);
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "C:\\Program Files\\tq58");
    ::setenv("TVKAPI_SETUPDIR", std::string(259, 'd').c_str(), 1);
    // 259 characters and the terminator fill all 260 bytes, so this is the longest value that is
    // still kOk.
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    ::setenv("TVKAPI_SETUPDIR", std::string(260, 'd').c_str(), 1);
    // One character more leaves no room for the terminator, so the result is kTooLong.
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kTooLong);
    // A kTooLong answer leaves dir empty rather than holding a cut-off prefix of the value.
    EXPECT_STREQ(dir, "");
    ::unsetenv("TVKAPI_SETUPDIR");
}

// The fixture writes p.ini on drive c of the test environment, and the calls reach it as
// "C:\\p.ini". Its CRLF lines hold a comment, an [Other] section and a spaced "[ number ]"
// heading. They also hold a second nAddress0, a line without '=', malformed numbers and a later
// [Number] section, so each rule of the reader is met once.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        // The key names use the case and spacing that the assertions below rely on. For example
        // "NADDRESS0 = 1F " must still match nAddress0 after trimming.
        tvktest::WriteFile(env_.drive('c') + "/p.ini",
                           "; comment\r\n"
                           "[Other]\r\n"
                           "nAddress0=99\r\n"
                           "  [ number ]  \r\n"
                           "NADDRESS0 = 1F \r\n"
                           "nAddress1=\"  quoted \"\r\n"
                           "nAddress2=123456789ABCDEF\r\n"
                           "nAddress3=\r\n"
                           "nAddress0=shadowed\r\n"
                           "noEquals\r\n"
                           "count=  -12abc\r\n"
                           "hex=0x1f\r\n"
                           "big=4294967297\r\n"
                           "junk=zz\r\n"
                           "[Number]\r\n"
                           "late=1\r\n");
    }
    // out is filled with '#' before the call, so a missing terminator would make strlen run past
    // the answer and the count check would fail. size is the buffer size that ReadProfileString is
    // told about, and it must stay at or below the real 64 bytes.
    std::string Str(const char* section, const char* key, uint32_t size = 10, const char* def = "0") {
        char out[64];
        std::memset(out, '#', sizeof(out));
        const uint32_t n = ReadProfileString(section, key, def, out, size, "C:\\p.ini");
        EXPECT_EQ(n, std::strlen(out)) << key;
        return out;
    }
    // Int always reads section "Number" with default 7. The result is unsigned, so negative values
    // are checked after a cast to int32_t.
    uint32_t Int(const char* key, int32_t def = 7) { return ReadProfileInt("Number", key, def, "C:\\p.ini"); }
    tvktest::Env env_;
};

TEST_F(Profile, StringsAsTheSystemReadsThem) {
    EXPECT_EQ(Str("Number", "nAddress0"), "1F");       // names ignore case, values are trimmed
    EXPECT_EQ(Str("NUMBER", "naddress1"), "  quoted ");  // matching quotes come off
    // A size of 10 leaves room for nine characters plus the terminator, so "123456789ABCDEF" comes
    // back as "123456789".
    EXPECT_EQ(Str("Number", "nAddress2"), "123456789");  // cut to the buffer
    EXPECT_EQ(Str("Number", "nAddress3"), "");
    // A line with no '=' defines no key, so the default "0" comes back.
    EXPECT_EQ(Str("Number", "noEquals"), "0");
    EXPECT_EQ(Str("Number", "late"), "0");               // only the first section of a name counts
    EXPECT_EQ(Str("Number", "missing", 10, "dflt"), "dflt");
    EXPECT_EQ(Str("Missing", "nAddress0"), "0");
    // The default is cut to the buffer too: size 3 turns "default" into "de".
    EXPECT_EQ(Str("Number", "missing", 3, "default"), "de");
    char out[4] = "xyz";
    // A file that does not exist gives the default. The return value 1 is the length of "0".
    EXPECT_EQ(ReadProfileString("Number", "nAddress0", "0", out, sizeof(out), "C:\\nofile.ini"), 1u);
    EXPECT_STREQ(out, "0");
}

TEST_F(Profile, IntegersAsTheSystemReadsThem) {
    // Leading spaces are skipped, the sign is taken, and reading stops at the first letter: "
    // -12abc" gives -12.
    EXPECT_EQ(static_cast<int32_t>(Int("count")), -12);
    // A 0x prefix is read as hexadecimal, so "0x1f" gives 31.
    EXPECT_EQ(Int("hex"), 0x1Fu);
    // 4294967297 is 2^32 + 1, and only its low 32 bits are kept.
    EXPECT_EQ(Int("big"), 1u);  // the low 32 bits
    // Text with no digits gives 0 and not the default. Only an empty or missing value falls back
    // to the default.
    EXPECT_EQ(Int("junk"), 0u);
    EXPECT_EQ(Int("nAddress3"), 7u);  // empty: the default
    EXPECT_EQ(Int("missing"), 7u);
    EXPECT_EQ(static_cast<int32_t>(Int("missing", -3)), -3);
    EXPECT_EQ(ReadProfileInt("Number", "count", 5, "C:\\nofile.ini"), 5u);
}

TEST(CodePage, Utf8StandsForTheAnsiCodePage) {
    std::wstring wide;
    // The narrow path is UTF-8 and includes a four-byte sequence. The round trip below must give
    // back exactly the same bytes.
    ASSERT_TRUE(AnsiToWide("C:\\d\xc3\xa9j\xc3\xa0\\\xf0\x9f\x93\x81.prj", &wide));
    EXPECT_EQ(wide, L"C:\\d\u00e9j\u00e0\\\U0001F4C1.prj");
    EXPECT_EQ(WideToAnsi(wide.c_str()), "C:\\d\xc3\xa9j\xc3\xa0\\\xf0\x9f\x93\x81.prj");
    // Each of these byte strings is refused. A refusal must also clear wide, which still holds the
    // path converted above.
    for (const char* bad : {"\xe9t\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(AnsiToWide(bad, &wide)) << bad;
        EXPECT_TRUE(wide.empty());
    }
}

}  // namespace
