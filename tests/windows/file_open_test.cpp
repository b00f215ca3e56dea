// Firmware files named by UTF-8 paths outside the ANSI code page: the ANSI
// API cannot name them, the library opens them with the wide one.
#include "platform/file_open.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "KXPlugin.h"
#include "support/diagnostics_capture.h"
#include "support/fake_port_system.h"

namespace {

std::string toUtf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

// A folder named in Greek and Chinese, which no Western ANSI code page holds,
// with a small image file in it.
class NonAnsiFile : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"\u03A9\u03BC\u03AD\u03B3\u03B1-\u56FA\u4EF6";
        CreateDirectoryW(folder_.c_str(), nullptr);
        file_ = folder_ + L"\\image.bin";
        std::FILE* f = _wfopen(file_.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fputs("firmware", f);
        std::fclose(f);
        path = toUtf8(file_);
    }
    void TearDown() override {
        DeleteFileW(file_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    std::string path;  // UTF-8

private:
    std::wstring folder_;
    std::wstring file_;
};

}  // namespace

TEST_F(NonAnsiFile, ItsUtf8PathOpensWithTheWideApi) {
    if (GetACP() != CP_UTF8) {
        std::FILE* ansi = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(ansi, nullptr) << "the ANSI API opened it: this file shows nothing";
        if (ansi != nullptr) std::fclose(ansi);
    }
    std::FILE* f = kx::openFileForReading(path.c_str());
    ASSERT_NE(f, nullptr);
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 8u);
    EXPECT_STREQ(text, "firmware");
    std::fclose(f);

    EXPECT_EQ(kx::openFileForReading("\xC3("), nullptr);  // not UTF-8
}

TEST_F(NonAnsiFile, ReprogramBikeLoadsIt) {
    kx::test::ScopedFakePorts ports;
    kx::test::DiagnosticsCapture diagnostics;
    ports->devices = {kx::test::device("COM5", "Bluegiga Bluetooth Low Energy")};
    KXInit();
    BikeState state{};
    KXConnectBike(&state, nullptr, 1, 1, 1);
    ASSERT_EQ(state.linkKind, BleDongle);
    diagnostics.clear();
    KXReprogramBike(path.c_str());
    EXPECT_EQ(diagnostics.text(), "");
    KXReprogramBike((path + ".missing").c_str());
    EXPECT_EQ(diagnostics.text(), "Firmware not loaded: cannot open " + path + ".missing\n");
    KXCloseBike();
    KXInit();
}
