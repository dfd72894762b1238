// Programmer discovery through SetupAPI, with a device interface of the
// programmers' class registered in Wine's registry (no driver behind it).
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>

#include <regex>
#include <string>

#include "platform/devices.h"
#include "support/test_env.h"

namespace {

const GUID kProgrammerClass = {0x7B68107E, 0x5CED, 0x4A55, {0xBF, 0xC3, 0x7E, 0xCD, 0xBC, 0xA3, 0xAD, 0xF9}};
// The interface key below uses this ID with each backslash written as '#'.
const char kInstanceId[] = "ROOT\\TVKTEST\\0000";
// The registry key of the single interface; the constructor adds its "#\Control" subkey, and the
// destructor deletes the whole tree.
const char kInterfaceKey[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{7b68107e-5ced-4a55-bfc3-7ecdbca3adf9}\\"
    "##?#ROOT#TVKTEST#0000#{7b68107e-5ced-4a55-bfc3-7ecdbca3adf9}";

// A registered device with one interface of the class, marked present
// ("Linked", as a driver would); removed again at the end.
class RegisteredProgrammer {
public:
    // Creates the device, or opens it when the create fails, registers it, adds one interface of
    // the class and sets Linked to 1; any failure throws.
    RegisteredProgrammer() {
        set_ = SetupDiCreateDeviceInfoList(&kProgrammerClass, nullptr);
        device_.cbSize = sizeof(device_);
        if (!SetupDiCreateDeviceInfoA(set_, kInstanceId, &kProgrammerClass, nullptr, nullptr, 0, &device_) &&
            !SetupDiOpenDeviceInfoA(set_, kInstanceId, nullptr, 0, &device_)) {
            throw std::runtime_error("SetupDiCreateDeviceInfo: " + std::to_string(GetLastError()));
        }
        SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr);
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        if (!SetupDiCreateDeviceInterfaceA(set_, &device_, &kProgrammerClass, nullptr, 0, &iface)) {
            throw std::runtime_error("SetupDiCreateDeviceInterface: " + std::to_string(GetLastError()));
        }
        HKEY control = nullptr;
        // The "Linked" DWORD goes under the "#\Control" subkey of the interface key.
        const std::string controlKey = std::string(kInterfaceKey) + "\\#\\Control";
        const DWORD linked = 1;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, controlKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &control,
                            nullptr) != ERROR_SUCCESS ||
            RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof(linked)) !=
                ERROR_SUCCESS) {
            throw std::runtime_error("mark the interface present");
        }
        RegCloseKey(control);
    }
    // Removes the device and the interface's registry tree, so the next test starts with no
    // programmer registered.
    ~RegisteredProgrammer() {
        SetupDiRemoveDevice(set_, &device_);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kInterfaceKey);
        SetupDiDestroyDeviceInfoList(set_);
    }
    // Copies are deleted so the device and key are removed only once.
    RegisteredProgrammer(const RegisteredProgrammer&) = delete;
    RegisteredProgrammer& operator=(const RegisteredProgrammer&) = delete;

private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
};

class SetupApi : public ::testing::Test {
protected:
    tvktest::Env env;
    // Each test runs with TVKAPI_DEVICE_PATHS unset, so lookups go through the SetupAPI
    // registration.
    void SetUp() override { tvktest::UnsetEnv("TVKAPI_DEVICE_PATHS"); }
};

TEST_F(SetupApi, EnumeratesTheInterfacesOfTheClass) {
    RegisteredProgrammer programmer;
    tvk::platform::DeviceList* list = tvk::platform::OpenDeviceList();
    ASSERT_NE(list, nullptr);
    char path[256] = {};
    // Index 0 is the one registered interface; its path must match \\?\root#tvktest#0000#{class}
    // ignoring case.
    ASSERT_EQ(tvk::platform::EnumDeviceInterface(list, 0, path, sizeof(path)), tvk::platform::EnumResult::kOk);
    EXPECT_TRUE(
        std::regex_match(path, std::regex(R"(\\\\\?\\root#tvktest#0000#\{7b68107e-5ced-4a55-bfc3-7ecdbca3adf9\})",
                                          std::regex::icase)))
        << path;
    char id[128] = {};
    ASSERT_TRUE(tvk::platform::GetDeviceInstanceId(list, 0, id, sizeof(id)));
    EXPECT_STREQ(id, kInstanceId);
    // The 17-character ID plus its terminator needs 18 bytes, so a 5-byte buffer fails rather than
    // taking a cut copy.
    EXPECT_FALSE(tvk::platform::GetDeviceInstanceId(list, 0, id, 5));  // does not fit
    // A path that does not fit is not cut.
    EXPECT_EQ(tvk::platform::EnumDeviceInterface(list, 0, path, 20), tvk::platform::EnumResult::kDetailFailed);
    // Index 1 is past the only interface, so enumeration reports no more items.
    EXPECT_EQ(tvk::platform::EnumDeviceInterface(list, 1, path, sizeof(path)), tvk::platform::EnumResult::kNoMoreItems);
    tvk::platform::CloseDeviceList(list);
}

// The interface is found, but nothing stands behind it, so Init returns 0.
TEST_F(SetupApi, FoundProgrammerWithoutItsPipesDoesNotOpen) {
    RegisteredProgrammer programmer;
    tvktest::Library lib;
    EXPECT_EQ(lib.Init(1, 0, "c:\\w"), 0);
    std::vector<std::string> lines;
    for (const auto& l : tvktest::Lines(env.mainLog())) lines.push_back(tvktest::StripTime(l));
    ASSERT_GE(lines.size(), 2u);
    // The second-to-last line is slot 1's E: line naming SetupDiEnumDeviceInterfaces, and the last
    // is its open failure with a nonzero device number.
    EXPECT_EQ(lines[lines.size() - 2], "[1] E:SetupDiEnumDeviceInterfaces");
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\[1\] E:open dev:[1-9]\d* )"))) << lines.back();
    char devPath[256];
    // GetDevPath answers -2 for a slot that never opened.
    EXPECT_EQ(lib.GetDevPath(1, devPath), -2);
}

}  // namespace
