// "Press Enter to close": the check waits only when it is alone on a console
// of its own with its output and input on it, as when Explorer starts it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "console_wait.h"
#include "programs.h"

namespace {

TEST(ConsoleRule, TheCheckWaitsOnlyAloneOnItsConsoleWithOutputAndInputOnIt) {
    struct Case {
        const char* situation;
        unsigned long processes;
        bool out_console, in_console;
        bool waits;
    };
    const Case cases[] = {
        {"double-clicked or a file dropped on it: a console of its own", 1, true, true, true},
        {"started from a command prompt: shares its console", 2, true, true, false},
        {"started by a script run from a prompt", 3, true, true, false},
        {"its own console, output redirected to a file", 1, false, true, false},
        {"its own console, input from a pipe", 1, true, false, false},
        {"no console at all (a service, a pipe from another program)", 0, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(should_wait_before_closing(c.processes, c.out_console, c.in_console), c.waits) << c.situation;
    }
}

// The check started as Explorer starts it, with a console of its own, and
// then the same with its output redirected and on a console it shares:
// only the first waits, until Enter is pressed on its console.
class ConsoleOfItsOwn : public ::testing::Test {
protected:
    static std::wstring command() { return L"\"" + built_check().wstring() + L"\" --version"; }

    // Starts the check; false when Wine cannot.
    bool start(DWORD flags, bool redirect_output, PROCESS_INFORMATION& info, HANDLE out_file = nullptr) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (redirect_output) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = out_file;
            startup.hStdError = out_file;
            startup.hStdInput = nullptr;
        }
        std::wstring line = command();
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirect_output, flags, nullptr, nullptr,
                              &startup, &info) != 0;
    }

    static bool ended(const PROCESS_INFORMATION& info, DWORD& code) {
        if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(info.hProcess, 99);
            WaitForSingleObject(info.hProcess, INFINITE);
            return false;
        }
        GetExitCodeProcess(info.hProcess, &code);
        return true;
    }

    // The text on the console this process is attached to.
    static std::wstring screen_text() {
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO buffer{};
        std::wstring text;
        if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &buffer)) {
            const DWORD cells = static_cast<DWORD>(buffer.dwSize.X) * static_cast<DWORD>(buffer.dwSize.Y);
            text.resize(cells);
            DWORD got = 0;
            ReadConsoleOutputCharacterW(out, text.data(), cells, COORD{0, 0}, &got);
            text.resize(got);
        }
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return text;
    }

    static void press_enter() {
        HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        INPUT_RECORD keys[2]{};
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
        }
        DWORD written = 0;
        WriteConsoleInputW(in, keys, 2, &written);
        CloseHandle(in);
    }
};

// The console this process is on answers GetConsoleMode, as every console
// on Windows does (Wine's console without a display may not).
bool console_answers_its_mode() {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    const bool answers = out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return answers;
}

TEST_F(ConsoleOfItsOwn, TheCheckNeverWaitsWhenItsOutputIsRedirectedOrItSharesItsConsole) {
    FreeConsole();
    // Its own console, but its output goes to a file: it ends without waiting.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(L"console_redirected.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    PROCESS_INFORMATION redirected{};
    ASSERT_TRUE(start(CREATE_NEW_CONSOLE, true, redirected, file));
    CloseHandle(file);
    DWORD code = 99;
    EXPECT_TRUE(ended(redirected, code)) << "the check with its output redirected waited";
    EXPECT_EQ(code, 0u);
    CloseHandle(redirected.hThread);
    CloseHandle(redirected.hProcess);
    const std::string written = file_bytes("console_redirected.txt");
    EXPECT_NE(written.find("brambleclock-check"), std::string::npos) << written;
    EXPECT_EQ(written.find("Press Enter"), std::string::npos) << written;

    // A console shared with this test, as with the command prompt that
    // started it, its output and input on that console.
    ASSERT_TRUE(AllocConsole());
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = in;
    std::wstring line = command();
    PROCESS_INFORMATION shared{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &shared));
    CloseHandle(out);
    CloseHandle(in);
    EXPECT_TRUE(ended(shared, code)) << "the check on a shared console waited";
    EXPECT_EQ(code, 0u);
    CloseHandle(shared.hThread);
    CloseHandle(shared.hProcess);
    FreeConsole();
}

TEST_F(ConsoleOfItsOwn, TheCheckAloneOnItsOwnConsoleWaitsForEnter) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    const bool answers = console_answers_its_mode();
    FreeConsole();
    if (!answers) GTEST_SKIP() << "this Wine's console answers no GetConsoleMode, so no program on it is told it has one";
    PROCESS_INFORMATION alone{};
    ASSERT_TRUE(start(CREATE_NEW_CONSOLE, false, alone));
    // Its console's text shows the prompt; attached to it, this test presses Enter there.
    bool prompted = false;
    for (int round = 0; round < 6000 && !prompted; ++round) {
        if (WaitForSingleObject(alone.hProcess, 10) == WAIT_OBJECT_0) break;
        if (!AttachConsole(alone.dwProcessId)) continue;
        prompted = screen_text().find(L"Press Enter to close") != std::wstring::npos;
        if (prompted) press_enter();
        FreeConsole();
    }
    EXPECT_TRUE(prompted) << "the check alone on its console did not ask for Enter";
    DWORD code = 99;
    EXPECT_TRUE(ended(alone, code));
    EXPECT_EQ(code, 0u);
    CloseHandle(alone.hThread);
    CloseHandle(alone.hProcess);
}

}  // namespace
