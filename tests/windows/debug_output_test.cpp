// Diagnostics reach the debugger output (OutputDebugStringA) while the host
// has set no handler: a game or editor without a console shows no standard
// output. OutputDebugStringA raises DBG_PRINTEXCEPTION_C, which a vectored
// exception handler sees before the system handles it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/diagnostics.h"

namespace {

DWORD testThread = 0;
std::vector<std::string> debuggerLines;  // written on the test's thread only

LONG CALLBACK watchDebuggerOutput(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& r = *exception->ExceptionRecord;
    if (r.ExceptionCode == DBG_PRINTEXCEPTION_C && r.NumberParameters >= 2 &&
        GetCurrentThreadId() == testThread)
        debuggerLines.emplace_back(reinterpret_cast<const char*>(r.ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_SEARCH;
}

std::vector<std::string> handledLines;
void keepLine(const char* line, void*) { handledLines.emplace_back(line); }

}  // namespace

TEST(DebuggerOutput, EachLineGoesThereWhileNoHandlerIsSet) {
    testThread = GetCurrentThreadId();
    PVOID watch = AddVectoredExceptionHandler(1, watchDebuggerOutput);
    ASSERT_NE(watch, nullptr);
    kx::diag("Y1\n");
    kx::setDiagnosticHandler(keepLine, nullptr);
    kx::diag("Y2: %u\n", 13u);  // the host's handler takes it alone
    kx::setDiagnosticHandler(nullptr, nullptr);
    kx::diag("Z3! %f\n", -1.0);
    RemoveVectoredExceptionHandler(watch);

    EXPECT_EQ(debuggerLines, (std::vector<std::string>{"Y1\n", "Z3! -1.000000\n"}));
    EXPECT_EQ(handledLines, (std::vector<std::string>{"Y2: 13\n"}));
}
