// The POSIX stand-ins of the installation key, the profile calls and the
// ANSI code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#endif

namespace {

using namespace tvk::platform;

TEST(InstallDir, EnvironmentVariableStandsForTheKey) {
    TVKTEST_POSIX_ONLY();
    char dir[260];
    tvktest::UnsetEnv("TVKAPI_SETUPDIR");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kNoKey);
    tvktest::SetEnv("TVKAPI_SETUPDIR", "");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "");
    tvktest::SetEnv("TVKAPI_SETUPDIR", "C:\\Program Files\\tq58");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "C:\\Program Files\\tq58");
    tvktest::SetEnv("TVKAPI_SETUPDIR", std::string(259, 'd'));
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    tvktest::SetEnv("TVKAPI_SETUPDIR", std::string(260, 'd'));
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kTooLong);
    EXPECT_STREQ(dir, "");
    tvktest::UnsetEnv("TVKAPI_SETUPDIR");
}

#ifdef _WIN32
// Gives a key of HKEY_CURRENT_USER the access list of an SDDL text.
void SetKeyAccess(const char* keyName, const char* sddl) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(key);
}

// Windows: the default value of the installation key in the registry.
TEST(InstallDir, RegistryValueOfTheKey) {
    const char kKey[] = "SOFTWARE\\travok\\tq58\\setup\\setupdir";
    char dir[260];
    std::memset(dir, '#', sizeof(dir));
    tvktest::RemoveInstallKey();
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kNoKey);
    EXPECT_STREQ(dir, "");
    tvktest::SetInstallKeyWithoutValue();
    std::memset(dir, '#', sizeof(dir));
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "");
    tvktest::SetInstallDir("C:\\Program Files\\tq58");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "C:\\Program Files\\tq58");
    tvktest::SetInstallDir(std::string(259, 'd'));
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_EQ(std::string(dir), std::string(259, 'd'));
    tvktest::SetInstallDir(std::string(260, 'd'));
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kTooLong);
    EXPECT_STREQ(dir, "");

    // Whatever the value's type: a text stored without its terminator
    // still reads as the directory.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("C:\\inst"), 7),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "C:\\inst");

    // A key that this user may read but not change cannot be opened with
    // all access rights: no key.
    tvktest::SetInstallDir("C:\\inst");
    SetKeyAccess(kKey, "D:P(A;;KR;;;WD)");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kNoKey);
    EXPECT_STREQ(dir, "");
    SetKeyAccess(kKey, "D:P(A;;KA;;;WD)");
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);

    // A named value is not the key's default value.
    tvktest::SetInstallKeyWithoutValue();
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "dir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x"), 5), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadInstallDir(dir, sizeof(dir)), InstallDirResult::kOk);
    EXPECT_STREQ(dir, "");
    tvktest::RemoveInstallKey();
}
#endif

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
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
    std::string Str(const char* section, const char* key, uint32_t size = 10, const char* def = "0") {
        char out[64];
        std::memset(out, '#', sizeof(out));
        const uint32_t n = ReadProfileString(section, key, def, out, size, "C:\\p.ini");
        EXPECT_EQ(n, std::strlen(out)) << key;
        return out;
    }
    uint32_t Int(const char* key, int32_t def = 7) { return ReadProfileInt("Number", key, def, "C:\\p.ini"); }
    tvktest::Env env_;
};

TEST_F(Profile, StringsAsTheSystemReadsThem) {
    EXPECT_EQ(Str("Number", "nAddress0"), "1F");             // names ignore case, values are trimmed
    EXPECT_EQ(Str("NUMBER", "naddress1", 20), "  quoted ");  // matching quotes come off
    EXPECT_EQ(Str("Number", "nAddress2"), "123456789");      // cut to the buffer
    EXPECT_EQ(Str("Number", "nAddress3"), "");
    EXPECT_EQ(Str("Number", "noEquals"), "0");
    EXPECT_EQ(Str("Number", "late"), "0");  // only the first section of a name counts
    EXPECT_EQ(Str("Number", "missing", 10, "dflt"), "dflt");
    EXPECT_EQ(Str("Missing", "nAddress0"), "0");
    EXPECT_EQ(Str("Number", "missing", 3, "default"), "de");
    char out[4] = "xyz";
    EXPECT_EQ(ReadProfileString("Number", "nAddress0", "0", out, sizeof(out), "C:\\nofile.ini"), 1u);
    EXPECT_STREQ(out, "0");
}

TEST_F(Profile, IntegersAsTheSystemReadsThem) {
    EXPECT_EQ(static_cast<int32_t>(Int("count")), -12);
    EXPECT_EQ(Int("big"), 1u);  // the low 32 bits
    EXPECT_EQ(Int("junk"), 0u);
    EXPECT_EQ(Int("nAddress3"), 7u);  // empty: the default
    EXPECT_EQ(Int("missing"), 7u);
    EXPECT_EQ(static_cast<int32_t>(Int("missing", -3)), -3);
    EXPECT_EQ(ReadProfileInt("Number", "count", 5, "C:\\nofile.ini"), 5u);
}

// As on Windows, numbers are decimal: "0x1f" is 0. (Wine reads it as 31,
// so this runs on POSIX only.)
TEST_F(Profile, IntegersAreDecimal) {
    TVKTEST_POSIX_ONLY();
    EXPECT_EQ(Int("hex"), 0u);
}

TEST(CodePage, Utf8StandsForTheAnsiCodePage) {
    TVKTEST_POSIX_ONLY();
    std::wstring wide;
    ASSERT_TRUE(AnsiToWide("C:\\d\xc3\xa9j\xc3\xa0\\\xf0\x9f\x93\x81.prj", &wide));
    EXPECT_EQ(wide, L"C:\\d\u00e9j\u00e0\\\U0001F4C1.prj");
    EXPECT_EQ(WideToAnsi(wide.c_str()), "C:\\d\xc3\xa9j\xc3\xa0\\\xf0\x9f\x93\x81.prj");
    bool exact = false;
    EXPECT_EQ(WideToAnsi(wide.c_str(), &exact), "C:\\d\xc3\xa9j\xc3\xa0\\\xf0\x9f\x93\x81.prj");
    EXPECT_TRUE(exact);
    // A code point without a UTF-8 form: '?', and not exact.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(WideToAnsi(lone, &exact), "a?b");
    EXPECT_FALSE(exact);
    for (const char* bad : {"\xe9t\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(AnsiToWide(bad, &wide)) << bad;
        EXPECT_TRUE(wide.empty());
    }
}

#ifdef _WIN32
// Windows: the system's ANSI code page, 1252 in the test prefix.
TEST(CodePage, TheSystemsAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    std::wstring wide;
    ASSERT_TRUE(AnsiToWide("C:\\d\xe9j\xe0\\\x80.prj", &wide));
    EXPECT_EQ(wide, L"C:\\d\u00e9j\u00e0\\\u20ac.prj");
    EXPECT_EQ(WideToAnsi(wide.c_str()), "C:\\d\xe9j\xe0\\\x80.prj");
    bool exact = false;
    EXPECT_EQ(WideToAnsi(wide.c_str(), &exact), "C:\\d\xe9j\xe0\\\x80.prj");
    EXPECT_TRUE(exact);
    // Characters that the code page lacks become '?', never a look-alike,
    // and the text is not exact.
    const struct {
        const wchar_t* wide;
        const char* ansi;
    } lacking[] = {{L"C:\\\u0416\u4e2d.prj", "C:\\??.prj"},
                   {L"\u0100bc", "?bc"},
                   {L"\u0131", "?"},
                   {L"\uff41", "?"},
                   {L"q\u2215p", "q?p"}};
    for (const auto& c : lacking) {
        exact = true;
        EXPECT_EQ(WideToAnsi(c.wide, &exact), c.ansi) << c.ansi;
        EXPECT_FALSE(exact) << c.ansi;
    }
    EXPECT_EQ(WideToAnsi(L""), "");
    ASSERT_TRUE(AnsiToWide("", &wide));
    EXPECT_TRUE(wide.empty());
}
#endif

}  // namespace
