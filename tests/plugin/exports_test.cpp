// The plugin as the host sees it: the built library, loaded into this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plugin/sdk_access.h"

namespace {

std::string dll_path() {
    const char* bin = std::getenv("BRAMBLECLOCK_BIN");
    return std::string(bin ? bin : ".") + "/plugin/Brambleclock.dll";
}

using version_fn = void (*)(reframework::PluginVersion*);
using initialize_fn = bool (*)(const reframework::PluginInitializeParam*);

class Exports : public testing::Test {
protected:
    static void SetUpTestSuite() {
        module = LoadLibraryA(dll_path().c_str());
        ASSERT_NE(module, nullptr) << dll_path() << " error " << GetLastError();
        version = reinterpret_cast<version_fn>(reinterpret_cast<void*>(GetProcAddress(module, "reframework_plugin_required_version")));
        initialize = reinterpret_cast<initialize_fn>(
            reinterpret_cast<void*>(GetProcAddress(module, "reframework_plugin_initialize")));
    }
    static HMODULE module;
    static version_fn version;
    static initialize_fn initialize;
};
HMODULE Exports::module = nullptr;
version_fn Exports::version = nullptr;
initialize_fn Exports::initialize = nullptr;

TEST_F(Exports, TheVersionRecordAsksFor140AndNothingPastItChanges) {
    ASSERT_NE(version, nullptr);
    std::int32_t record[5] = {7, 7, 7, 0x5A5A5A5A, -1};
    version(reinterpret_cast<reframework::PluginVersion*>(record));
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 4);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[3], 0x5A5A5A5A);
    EXPECT_EQ(record[4], -1);
}

std::string message_of(initialize_fn initialize, const reframework::PluginInitializeParam* param) {
    try {
        initialize(param);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

// One sequence, because the instance lives as long as the library.
TEST_F(Exports, InitialiseRefusesNullThenKeepsTheFirstParameterAndRefusesASecond) {
    ASSERT_NE(initialize, nullptr);
    EXPECT_EQ(message_of(initialize, nullptr), "param is null");

    reframework::PluginInitializeParam first{};
    first.sdk = reinterpret_cast<const reframework::SdkData*>(std::uintptr_t{0x1111});
    EXPECT_TRUE(initialize(&first));

    reframework::PluginInitializeParam second{};
    second.sdk = reinterpret_cast<const reframework::SdkData*>(std::uintptr_t{0x2222});
    EXPECT_EQ(message_of(initialize, &second), "API already initialized");
    EXPECT_EQ(message_of(initialize, nullptr), "param is null");
}

TEST_F(Exports, FreeingTheLibraryLeavesItLoaded) {
    // The host frees a plugin it rejects; the worker and hooks must not lose their code.
    HMODULE again = LoadLibraryA(dll_path().c_str());
    ASSERT_EQ(again, module);
    FreeLibrary(again);
    FreeLibrary(module);
    HMODULE still = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, "Brambleclock.dll", &still));
    EXPECT_EQ(still, module);
}

// The same class inside this test program, for the access the other parts use.
TEST(SdkAccess, InstanceAccessBeforeInitialiseRaisesThenGivesTheFirstParametersSdk) {
    try {
        reframework::API::get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "API not initialized");
    }
    EXPECT_THROW(reframework::API::initialize(nullptr), std::runtime_error);
    EXPECT_FALSE(sdk_access);

    reframework::PluginInitializeParam param{};
    param.sdk = reinterpret_cast<const reframework::SdkData*>(std::uintptr_t{0x3333});
    reframework::API::initialize(&param);
    EXPECT_EQ(reframework::API::get()->sdk(), param.sdk);
    EXPECT_EQ(reframework::API::get()->param(), &param);
    reframework::PluginInitializeParam other{};
    EXPECT_THROW(reframework::API::initialize(&other), std::runtime_error);
    EXPECT_EQ(reframework::API::get()->param(), &param);
}

}  // namespace
