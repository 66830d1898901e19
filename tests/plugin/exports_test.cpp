// The plugin as the host sees it: the built library, loaded into this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// What the host threads that called initialise at once got back.
struct Race {
    std::vector<reframework::PluginInitializeParam> params;  // one per thread
    int succeeded = 0;
    int refused = 0;                 // "API already initialized"
    std::vector<std::string> other;  // anything else
    std::size_t winner = 0;          // the thread that got true
};

// Calls initialise from that many threads at once, each with a parameter of
// its own, released together once all are running.
Race race_initialise(initialize_fn initialize, std::size_t threads) {
    Race race;
    race.params.resize(threads);
    std::vector<std::string> outcomes(threads);
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < threads; ++i) {
        race.params[i].sdk = reinterpret_cast<const reframework::SdkData*>(std::uintptr_t{0x1000} + i);
        callers.emplace_back([&, i] {
            ++ready;
            while (!go.load()) {
            }
            try {
                outcomes[i] = initialize(&race.params[i]) ? "true" : "false";
            } catch (const std::runtime_error& error) {
                outcomes[i] = error.what();
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    go = true;
    for (std::thread& caller : callers) caller.join();

    for (std::size_t i = 0; i < threads; ++i) {
        if (outcomes[i] == "true") {
            ++race.succeeded;
            race.winner = i;
        } else if (outcomes[i] == "API already initialized") {
            ++race.refused;
        } else {
            race.other.push_back(outcomes[i]);
        }
    }
    return race;
}

// One sequence, because the instance lives as long as the library.
TEST_F(Exports, InitialiseRefusesNullThenOfEightCallsAtOnceTakesOneAndRefusesTheRest) {
    ASSERT_NE(initialize, nullptr);
    EXPECT_EQ(message_of(initialize, nullptr), "param is null");

    const Race first = race_initialise(initialize, 8);
    EXPECT_EQ(first.succeeded, 1);
    EXPECT_EQ(first.refused, 7);
    EXPECT_TRUE(first.other.empty());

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

// Host threads calling at once, round after round: exactly one call of each
// round takes the instance, which then holds that call's parameter.
TEST(SdkAccess, OfInitialiseCallsMadeAtOnceExactlyOneSucceedsEveryRound) {
    const initialize_fn class_initialize = [](const reframework::PluginInitializeParam* param) {
        reframework::API::initialize(param);
        return true;
    };
    for (const std::size_t threads : {2u, 8u}) {
        for (int round = 0; round < 100; ++round) {
            sdk_access.reset();
            const Race race = race_initialise(class_initialize, threads);
            ASSERT_EQ(race.succeeded, 1) << threads << " threads, round " << round;
            ASSERT_EQ(race.refused, static_cast<int>(threads) - 1) << threads << " threads, round " << round;
            ASSERT_TRUE(race.other.empty()) << race.other.front();
            ASSERT_EQ(reframework::API::get()->sdk(), race.params[race.winner].sdk);
        }
    }
    sdk_access.reset();
}

}  // namespace
